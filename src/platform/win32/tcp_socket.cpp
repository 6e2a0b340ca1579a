#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/bounded_call.h"
#include "platform/platform.h"
#include "platform/tcp_socket.h"
#include "platform/text_format.h"
#include "platform/win32/tcp_socket_win32.h"

namespace quillon {
namespace {

// The reason as users read it in "cannot reach host:port: ...".
std::string reason(int err) {
  switch (err) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAETIMEDOUT: return "timed out";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAENETUNREACH: return "network unreachable";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAHOST_NOT_FOUND: return "host not found";
    case WSATRY_AGAIN: return "the host name could not be looked up now";
    default: return formatText("Winsock error %d", err);
  }
}

#ifndef TCP_MAXRT
#define TCP_MAXRT 5  // ws2ipdef.h's value; mingw-w64's headers leave it out
#endif

// A peer that has gone silent (a cable pulled, a server switched off, an interface
// down) sends no reset; without these the connection would look open for hours and
// typed bytes would be taken as sent. Probes after 2 s of silence, 0.8 s apart (Windows
// sends ten), and sent data unacknowledged for 8 s end the connection within about
// 10 s, and the reconnect takes over. A setting the system refuses leaves its default.
void noticeDeadPeers(SOCKET s) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = 2000;
  values.keepaliveinterval = 800;
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
  const DWORD maxRetransmitS = 8;
  ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRetransmitS),
               sizeof maxRetransmitS);
}

// What a lookup gives back; the list is freed with it, also when it came too late and
// nobody took it.
struct Lookup {
  int code = 0;
  std::unique_ptr<addrinfo, void(WSAAPI*)(addrinfo*)> found{nullptr, ::freeaddrinfo};
};

uint32_t msUntil(uint64_t deadline) {
  const uint64_t now = monotonicMs();
  return now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
}

// Winsock is started once for the process and left running to its end.
bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

class Win32TcpSocket final : public TcpSocket, public Win32SocketWait {
 public:
  ~Win32TcpSocket() override { close(); }

  bool connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override {
    close();
    error_.clear();
    if (!winsockReady()) {
      error_ = "Winsock is not available";
      return false;
    }
    const uint64_t deadline = monotonicMs() + timeoutMs;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string service = std::to_string(port);
    // getaddrinfo has no time-out and may wait far longer than the connection's bound
    // for a name server that does not answer; a lookup left running is waited for, not
    // joined by another.
    // Never destroyed: a lookup still running at exit leaves it after main has returned.
    static OneAtATime& lookups = *new OneAtATime;
    std::optional<Lookup> lookup;
    if (lookups.enter(timeoutMs))
      lookup = callWithin<Lookup>(msUntil(deadline), [host, service, hints] {
        Lookup l;
        addrinfo* found = nullptr;
        l.code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        l.found.reset(l.code == 0 ? found : nullptr);
        lookups.leave();
        return l;
      });
    if (!lookup) {
      error_ = formatText("the name lookup did not finish within %g s", timeoutMs / 1000.0);
      return false;
    }
    if (lookup->code != 0) {
      error_ = reason(lookup->code);
      return false;
    }
    addrinfo* const found = lookup->found.get();
    int lastErr = WSAETIMEDOUT;
    // Each address gets a share of the time left, so that one that never answers (an
    // IPv6 address without a route to it) leaves time for the next (its IPv4 one).
    size_t addresses = 0;
    for (addrinfo* a = found; a; a = a->ai_next) ++addresses;
    for (addrinfo* a = found; a; a = a->ai_next, --addresses) {
      const uint64_t begun = monotonicMs();
      if (begun >= deadline) break;
      const uint64_t shareEnd = begun + (deadline - begun) / addresses;
      SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) {
        lastErr = WSAGetLastError();
        continue;
      }
      u_long nonBlocking = 1;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
      bool ok = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
      if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
        const uint64_t now = monotonicMs();
        const uint64_t left = now >= shareEnd ? 0 : shareEnd - now;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        const int r = ::select(0, nullptr, &writable, &failed, &tv);
        if (r > 0 && FD_ISSET(s, &writable)) {
          ok = true;
        } else if (r > 0) {
          int err = 0;
          int len = sizeof err;
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
          lastErr = err != 0 ? err : WSAECONNREFUSED;
        } else {
          lastErr = r == 0 ? WSAETIMEDOUT : WSAGetLastError();
        }
      } else if (!ok) {
        lastErr = WSAGetLastError();
      }
      if (!ok) {
        ::closesocket(s);
        continue;
      }
      BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      noticeDeadPeers(s);
      socket_ = s;
      eventRefused_ = false;
      return true;
    }
    error_ = reason(lastErr);
    return false;
  }

  void close() override {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
    if (event_ != WSA_INVALID_EVENT) ::WSACloseEvent(event_);
    event_ = WSA_INVALID_EVENT;
  }

  HANDLE arrivalEvent(bool& ready) override {
    ready = false;
    if (!isOpen()) return nullptr;
    if (event_ == WSA_INVALID_EVENT) {
      event_ = ::WSACreateEvent();
      // This leaves the socket non-blocking, as connect made it; reads and writes are
      // written for that.
      if (event_ != WSA_INVALID_EVENT && ::WSAEventSelect(socket_, event_, FD_READ | FD_CLOSE) != 0) {
        ::WSACloseEvent(event_);
        event_ = WSA_INVALID_EVENT;
      }
      if (event_ == WSA_INVALID_EVENT) {
        eventRefused_ = true;
        return nullptr;
      }
    }
    // The event stays set once an arrival set it: it is taken down before the look at
    // what is waiting, so bytes that come after the look set it again.
    WSANETWORKEVENTS happened{};
    if (::WSAEnumNetworkEvents(socket_, event_, &happened) != 0) return nullptr;
    u_long waiting = 0;
    ready = (happened.lNetworkEvents & FD_CLOSE) != 0 ||
            (::ioctlsocket(socket_, FIONREAD, &waiting) == 0 && waiting > 0);
    return event_;
  }
  bool canWaitForArrival() const override { return isOpen() && !eventRefused_; }
  bool isOpen() const override { return socket_ != INVALID_SOCKET; }

  long send(const uint8_t* bytes, size_t n) override {
    if (!isOpen()) return -1;
    const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
    const int w = ::send(socket_, reinterpret_cast<const char*>(bytes), chunk, 0);
    if (w >= 0) return w;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return 0;
    error_ = reason(err);
    return -1;
  }

  long receive(uint8_t* bytes, size_t n) override {
    if (!isOpen()) return -1;
    const int chunk = n > 65536 ? 65536 : static_cast<int>(n);
    const int r = ::recv(socket_, reinterpret_cast<char*>(bytes), chunk, 0);
    if (r > 0) return r;
    if (r == 0) {
      error_ = "the server closed the connection";
      return -1;
    }
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return 0;
    error_ = reason(err);
    return -1;
  }

  bool waitReadable(uint32_t ms) override { return waitFor(true, ms); }
  bool waitWritable(uint32_t ms) override { return waitFor(false, ms); }
  std::string lastError() const override { return error_; }

 private:
  bool waitFor(bool readable, uint32_t ms) {
    if (!isOpen()) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket_, &set);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    return ::select(0, readable ? &set : nullptr, readable ? nullptr : &set, nullptr, &tv) > 0;
  }

  SOCKET socket_ = INVALID_SOCKET;
  WSAEVENT event_ = WSA_INVALID_EVENT;
  bool eventRefused_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<TcpSocket> makeTcpSocket() { return std::make_unique<Win32TcpSocket>(); }

}  // namespace quillon
