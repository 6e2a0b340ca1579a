#include <winsock2.h>
#include <ws2tcpip.h>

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

// What a lookup gives back; the list is freed with it, also when it came too late and
// nobody took it.
struct Lookup {
  int code = 0;
  std::unique_ptr<addrinfo, void(WSAAPI*)(addrinfo*)> found{nullptr, ::freeaddrinfo};
};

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
    // for a name server that does not answer.
    const std::optional<Lookup> lookup = callWithin<Lookup>(timeoutMs, [host, service, hints] {
      Lookup l;
      addrinfo* found = nullptr;
      l.code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      l.found.reset(l.code == 0 ? found : nullptr);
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
    for (addrinfo* a = found; a; a = a->ai_next) {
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
        const uint64_t left = now >= deadline ? 0 : deadline - now;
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
        if (lastErr == WSAETIMEDOUT) break;  // the time is used up for every address
        continue;
      }
      BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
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
