#pragma once
#include <netdb.h>

#include <functional>

#include "platform/posix/posix_io.h"
#include "platform/tcp_socket.h"

namespace quillon {

class PosixTcpSocket final : public TcpSocket {
 public:
  // getaddrinfo's signature: tests put a resolver in its place that answers late.
  using Resolver = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                     addrinfo** found)>;
  PosixTcpSocket() = default;
  explicit PosixTcpSocket(Resolver resolver) : resolve_(std::move(resolver)) {}

  bool connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override;
  void close() override { fd_.reset(); }
  bool isOpen() const override { return fd_.valid(); }
  long send(const uint8_t* bytes, size_t n) override;
  long receive(uint8_t* bytes, size_t n) override;
  bool waitReadable(uint32_t ms) override;
  bool waitWritable(uint32_t ms) override;
  long queued() const override;
  std::string lastError() const override { return error_; }
  // The connected descriptor, -1 when none: what the main loop's wait sleeps on.
  int fd() const { return fd_.get(); }

 private:
  bool waitFor(short events, uint32_t ms);
  Resolver resolve_ = ::getaddrinfo;
  posix::UniqueFd fd_;
  std::string error_;
};

}  // namespace quillon
