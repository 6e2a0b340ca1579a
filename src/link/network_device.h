#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "link/telnet.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/tcp_socket.h"

namespace quillon {

// A port named by a URL: rfc2217://HOST:PORT (a serial server that takes the line's
// settings) or socket://HOST:PORT (a plain TCP pipe to the line).
struct PortUrl {
  enum class Scheme { Rfc2217, Socket };
  Scheme scheme = Scheme::Rfc2217;
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 0;
};

// true when text starts like a URL of a network port ("scheme://").
bool looksLikePortUrl(const std::string& text);
// Reads a network port URL; false with `why` set when it is none.
bool parsePortUrl(const std::string& text, PortUrl& url, std::string& why);

// The serial device at the far end of a TCP connection. The line's settings travel
// as serial-server commands (rfc2217://) or stay here (socket://); the times the
// interface promises hold over the network as they do for a local port.
class NetworkSerialDevice final : public SerialDevice {
 public:
  // How long one connection attempt may take.
  static constexpr uint32_t kConnectMs = 3000;
  // How long the server is given to answer a setting; a server that lets it pass is
  // not waited for again on that setting until it has once answered it.
  static constexpr uint32_t kAnswerMs = 500;
  // How long a setting the server has answered before is waited for: such a server
  // answers, if slowly, and its late answer is the answer.
  static constexpr uint32_t kLateAnswerMs = 2000;
  // How long a server is given to show it speaks telnet at all before the connection
  // is taken as a plain TCP one.
  static constexpr uint32_t kAgreeMs = 1000;
  // The opening as a whole (the server's agreement and the answers to the first
  // settings) takes no longer than this, however slow the server's answers are.
  static constexpr uint32_t kNegotiationMs = 1500;
  // How far the data written may run ahead of the line's own pace, in line time. A
  // server takes far more than that at once and would let the sender believe the module
  // has it (progress, ESC and the CTS time-out would mean nothing), then drop its hold
  // when the connection closes.
  static constexpr uint32_t kAheadMs = 250;
  // The line time of the bytes the server may leave untaken in this end's queue before
  // writes stop: a far end slower than its rate (held by its handshake) stops them as a
  // local port's CTS does. Above kAheadMs, so that a round trip does not slow the line.
  static constexpr uint32_t kQueuedMs = 500;

  NetworkSerialDevice(std::unique_ptr<TcpSocket> socket, Clock& clock);
  ~NetworkSerialDevice() override;

  bool open(const std::string& url) override;
  void close() override;
  bool isOpen() const override { return open_; }
  bool configure(uint32_t baud, bool rtsCts) override;
  bool setFlowControl(bool rtsCts) override;
  uint32_t queryBaud() override;
  bool raiseDtrRts() override;
  bool status(uint32_t& errors, uint32_t& queued) override;
  bool modemStatus(uint32_t& bits) override;
  void purgeInput() override;
  long read(uint8_t* buffer, size_t n) override;
  bool waitReadable(uint32_t ms) override;
  // Paced to the line's rate (see kAheadMs), so the bound of a write is a local port's
  // plus the line time of its bytes.
  long write(const uint8_t* buffer, size_t n) override;
  bool drainOutput(uint32_t ms) override;
  std::string lastError() const override { return error_; }
  std::string latencyNote() const override { return note_; }
  TcpSocket* socket() override { return open_ ? socket_.get() : nullptr; }

  // Settings the server let pass without an answer (command numbers), for tests and
  // the connection's report.
  bool silentOn(uint8_t command) const { return silent_[command]; }

 private:
  // Takes in what has arrived and sends replies owed; false once the connection is
  // gone (the data already taken stays readable).
  bool pump();
  bool sendAll(const std::vector<uint8_t>& bytes, uint32_t ms);
  // Sends a serial-server command without waiting for its answer.
  bool ask(uint8_t command, const std::vector<uint8_t>& bytes);
  // Waits until each of these commands has the answer to its last request, each
  // within its own bound (none for one the server has only ever let pass).
  bool awaitAnswers(std::initializer_list<uint8_t> commands);
  // Sends a command and waits for its answer.
  bool command(uint8_t command, const std::vector<uint8_t>& bytes) {
    return ask(command, bytes) && awaitAnswers({command});
  }
  bool rfc2217() const { return url_.scheme == PortUrl::Scheme::Rfc2217 && !plain_; }
  // Sends what goes before start + ms has passed: the count sent.
  size_t sendWithin(const uint8_t* bytes, size_t n, uint32_t start, uint32_t ms);
  // The line's pace: the line time still ahead of the data written, brought up to now.
  void settleLine();
  // Line bytes that may be handed to the server now (SIZE_MAX without a known rate).
  size_t lineAllowance();
  // How long until `need` more line bytes may go, in ms (at least 1, at most cap).
  uint32_t lineWaitMs(size_t need, uint32_t cap);
  void lose(const std::string& why);

  std::unique_ptr<TcpSocket> socket_;
  Clock& clock_;
  PortUrl url_;
  std::string name_;  // host:port, for messages
  bool open_ = false;
  bool gone_ = false;
  bool ctsSeen_ = false;  // the server has reported CTS on at least once
  TelnetCodec codec_;
  std::deque<uint8_t> input_;
  std::vector<uint8_t> scratch_;
  std::array<bool, 256> silent_{};
  std::array<uint32_t, 256> asked_{};  // requests sent per command since the opening
  bool negotiating_ = false;           // the opening's first settings are not done
  uint32_t negotiationStart_ = 0;
  bool plain_ = false;  // an rfc2217:// server that never spoke telnet
  std::string note_;
  uint32_t baud_ = 0;
  // Line time (µs) of data handed to the server and not yet sent on the line by the
  // line's pace, as of aheadAt_.
  uint64_t aheadUs_ = 0;
  uint32_t aheadAt_ = 0;
  // The rest of a doubled 0xFF whose first half has left: it goes before anything else,
  // or the server would take the next byte as a command.
  std::vector<uint8_t> tail_;
  // A wait for the server gave up and nothing was written since: the next wait (the
  // close after a failed end of a run) only looks once.
  bool drainGaveUp_ = false;
  std::string error_;
};

// The device behind a COM number: a local serial device, or a network one when the
// path is a URL. Only one is open at a time.
class PortDevice final : public SerialDevice {
 public:
  PortDevice(SerialDevice& local, SerialDevice& network) : local_(local), network_(network) {}

  bool open(const std::string& path) override;
  void close() override { active().close(); }
  bool isOpen() const override { return active_->isOpen(); }
  bool configure(uint32_t baud, bool rtsCts) override { return active().configure(baud, rtsCts); }
  bool setFlowControl(bool rtsCts) override { return active().setFlowControl(rtsCts); }
  uint32_t queryBaud() override { return active().queryBaud(); }
  bool raiseDtrRts() override { return active().raiseDtrRts(); }
  bool setModemLines(int rts, int dtr) override { return active().setModemLines(rts, dtr); }
  bool status(uint32_t& errors, uint32_t& queued) override { return active().status(errors, queued); }
  bool modemStatus(uint32_t& bits) override { return active().modemStatus(bits); }
  void purgeInput() override { active().purgeInput(); }
  long read(uint8_t* buffer, size_t n) override { return active().read(buffer, n); }
  bool waitReadable(uint32_t ms) override { return active().waitReadable(ms); }
  long write(const uint8_t* buffer, size_t n) override { return active().write(buffer, n); }
  bool drainOutput(uint32_t ms) override { return active().drainOutput(ms); }
  DeviceIdentity identify(const std::string& path) const override {
    return looksLikePortUrl(path) ? DeviceIdentity{} : local_.identify(path);
  }
  std::string lastError() const override { return active_->lastError(); }
  std::string latencyNote() const override { return active_->latencyNote(); }
  SerialDevice* waitTarget() override { return active().waitTarget(); }
  TcpSocket* socket() override { return active().socket(); }

 private:
  SerialDevice& active() { return *active_; }
  SerialDevice& local_;
  SerialDevice& network_;
  SerialDevice* active_ = &local_;
};

}  // namespace quillon
