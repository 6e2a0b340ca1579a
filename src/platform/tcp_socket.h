#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quillon {

// One TCP connection to a serial server. No call blocks longer than stated.
class TcpSocket {
 public:
  virtual ~TcpSocket() = default;

  // Connects to host (a name, an IPv4 literal or an IPv6 literal without brackets) at
  // port, trying each address the name has, within timeoutMs in all. Small writes leave
  // at once (no Nagle delay): the module's protocol waits for each short reply. false
  // with lastError() saying why ("connection refused", "timed out").
  virtual bool connect(const std::string& host, uint16_t port, uint32_t timeoutMs) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;

  // Sends what the system takes now, without waiting: the count (0 when its buffer is
  // full), -1 when the connection is gone.
  virtual long send(const uint8_t* bytes, size_t n) = 0;
  // Takes what has arrived, without waiting: the count, 0 when nothing is there, -1
  // when the connection is gone or the other side closed it (lastError says which).
  virtual long receive(uint8_t* bytes, size_t n) = 0;
  // Waits at most ms until bytes (or the end of the connection) arrive / until send
  // would take bytes. true when that happened, false when the time ran out.
  virtual bool waitReadable(uint32_t ms) = 0;
  virtual bool waitWritable(uint32_t ms) = 0;
  // Bytes sent that the server has not taken yet (still in this system's send queue),
  // -1 when the system cannot tell. Winsock has no such count (its send buffer is
  // filled and emptied out of sight, and SIO_TCP_INFO is missing from older systems and
  // wine): callers then pace by the line's time alone.
  virtual long queued() const { return -1; }

  virtual std::string lastError() const = 0;
};

// This platform's sockets.
std::unique_ptr<TcpSocket> makeTcpSocket();

}  // namespace quillon
