#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "platform/tcp_socket.h"

namespace quillon::test {

// A connection whose far end the test plays: `incoming` is what the server has sent,
// `sent` what reached it. `onSend` answers (a serial server's replies).
class FakeTcpSocket : public TcpSocket {
 public:
  explicit FakeTcpSocket(FakeClock* clock = nullptr) : clock_(clock) {}

  bool connect(const std::string& h, uint16_t p, uint32_t timeoutMs) override {
    host = h;
    port = p;
    connectTimeout = timeoutMs;
    ++connects;
    if (!refuse.empty()) {
      error = refuse;
      return false;
    }
    open = true;
    peerClosed = false;
    return true;
  }
  void close() override {
    if (open && clock_) closedAt = clock_->now();
    open = false;
  }
  bool isOpen() const override { return open; }
  long send(const uint8_t* bytes, size_t n) override {
    if (!open || peerClosed) {
      error = "connection reset by peer";
      return -1;
    }
    const size_t take = sendLimit >= 0 ? std::min(n, static_cast<size_t>(sendLimit)) : n;
    const size_t before = sent.size();
    sent.insert(sent.end(), bytes, bytes + take);
    if (onSend) onSend(std::vector<uint8_t>(sent.begin() + static_cast<long>(before), sent.end()));
    return static_cast<long>(take);
  }
  long receive(uint8_t* bytes, size_t n) override {
    if (!open) return -1;
    if (incoming.empty()) {
      if (peerClosed) {
        error = "the server closed the connection";
        return -1;
      }
      return 0;
    }
    size_t c = 0;
    while (c < n && !incoming.empty()) {
      bytes[c++] = incoming.front();
      incoming.pop_front();
    }
    return static_cast<long>(c);
  }
  bool waitReadable(uint32_t ms) override {
    ++waits;
    if (!incoming.empty() || peerClosed) return true;
    if (clock_) clock_->advance(ms);
    return false;
  }
  bool waitWritable(uint32_t ms) override {
    if (clock_) clock_->advance(ms);
    return sendLimit != 0;
  }
  std::string lastError() const override { return error; }
  long queued() const override { return queueReport ? queueReport() : -1; }

  void serverSends(const std::vector<uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  std::string host;
  uint16_t port = 0;
  uint32_t connectTimeout = 0;
  int connects = 0;
  int waits = 0;
  bool open = false;
  bool peerClosed = false;
  long sendLimit = -1;  // >= 0: at most this many bytes per send
  std::string refuse;   // non-empty: connect fails with this reason
  std::string error;
  std::deque<uint8_t> incoming;
  std::vector<uint8_t> sent;
  std::function<void(const std::vector<uint8_t>&)> onSend;
  // What the system's send queue holds (the server has not taken); none: unknown.
  std::function<long()> queueReport;
  uint32_t closedAt = 0;  // the clock when the connection was last closed

 private:
  FakeClock* clock_;
};

}  // namespace quillon::test
