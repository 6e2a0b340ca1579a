#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bounded_call.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "platform/posix/tcp_socket_posix.h"

namespace quillon {

namespace {

// The reason as users read it in "cannot reach host:port: ...".
std::string reason(int err) {
  switch (err) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "timed out";
    case EHOSTUNREACH: return "no route to host";
    case ENETUNREACH: return "network unreachable";
    default: return std::strerror(err);
  }
}

// What a lookup gives back; the list is freed with it, also when it came too late and
// nobody took it.
struct Lookup {
  int code = 0;
  int err = 0;  // errno, for EAI_SYSTEM
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> found{nullptr, ::freeaddrinfo};
};

// A peer that has gone silent (a cable pulled, a server switched off, an interface
// down) sends no reset; without these the connection would look open for hours and
// typed bytes would be taken as sent. Probes after 2 s of silence, 1 s apart, 5 of them,
// and sent data unacknowledged for 8 s end the connection within about 10 s, and the
// reconnect takes over. A setting the system refuses leaves its default.
void noticeDeadPeers(int fd) {
  const int on = 1, idleS = 2, intervalS = 1, probes = 5;
  const unsigned userTimeoutMs = 8000;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

uint32_t msUntil(uint64_t deadline) {
  const uint64_t now = monotonicMs();
  return now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
}

}  // namespace

bool PosixTcpSocket::connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  close();
  error_.clear();
  const uint64_t deadline = monotonicMs() + timeoutMs;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  const std::string service = std::to_string(port);
  // getaddrinfo has no time-out and may wait far longer than the connection's bound for
  // a name server that does not answer; a lookup left running is waited for, not
  // joined by another.
  // Never destroyed: a lookup still running at exit leaves it after main has returned.
  static OneAtATime& lookups = *new OneAtATime;
  std::optional<Lookup> lookup;
  if (lookups.enter(timeoutMs))
    lookup = callWithin<Lookup>(msUntil(deadline), [resolve = resolve_, host, service, hints] {
      Lookup l;
      addrinfo* found = nullptr;
      l.code = resolve(host.c_str(), service.c_str(), &hints, &found);
      l.err = errno;
      l.found.reset(l.code == 0 ? found : nullptr);
      lookups.leave();
      return l;
    });
  if (!lookup) {
    error_ = formatText("the name lookup did not finish within %g s", timeoutMs / 1000.0);
    return false;
  }
  if (lookup->code != 0) {
    error_ = lookup->code == EAI_SYSTEM ? std::strerror(lookup->err) : ::gai_strerror(lookup->code);
    return false;
  }
  addrinfo* const found = lookup->found.get();
  int lastErr = ETIMEDOUT;
  // Each address gets a share of the time left, so that one that never answers (an
  // IPv6 address without a route to it) leaves time for the next (its IPv4 one).
  size_t addresses = 0;
  for (addrinfo* a = found; a; a = a->ai_next) ++addresses;
  for (addrinfo* a = found; a; a = a->ai_next, --addresses) {
    const uint64_t begun = monotonicMs();
    if (begun >= deadline) break;
    const uint64_t shareEnd = begun + (deadline - begun) / addresses;
    posix::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                a->ai_protocol));
    if (!fd.valid()) {
      lastErr = errno;
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastErr = errno;
        continue;
      }
      int r = 0;
      for (;;) {
        const uint64_t now = monotonicMs();
        const int left = now >= shareEnd ? 0 : static_cast<int>(shareEnd - now);
        pollfd p{fd.get(), POLLOUT, 0};
        r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        break;
      }
      if (r <= 0) {
        lastErr = r == 0 ? ETIMEDOUT : errno;
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        lastErr = err;
        continue;
      }
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    noticeDeadPeers(fd.get());
    fd_ = std::move(fd);
    return true;
  }
  error_ = reason(lastErr);
  return false;
}

long PosixTcpSocket::send(const uint8_t* bytes, size_t n) {
  if (!fd_.valid()) return -1;
  const ssize_t w = posix::retryOnEintr([&] { return ::send(fd_.get(), bytes, n, MSG_NOSIGNAL); });
  if (w >= 0) return static_cast<long>(w);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  error_ = reason(errno);
  return -1;
}

long PosixTcpSocket::receive(uint8_t* bytes, size_t n) {
  if (!fd_.valid()) return -1;
  const ssize_t r = posix::retryOnEintr([&] { return ::recv(fd_.get(), bytes, n, 0); });
  if (r > 0) return static_cast<long>(r);
  if (r == 0) {
    error_ = "the server closed the connection";
    return -1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  error_ = reason(errno);
  return -1;
}

bool PosixTcpSocket::waitFor(short events, uint32_t ms) {
  if (!fd_.valid()) return false;
  const uint64_t deadline = monotonicMs() + ms;
  for (;;) {
    const uint64_t now = monotonicMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    pollfd p{fd_.get(), events, 0};
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

long PosixTcpSocket::queued() const {
  if (!fd_.valid()) return -1;
  int pending = 0;
  if (::ioctl(fd_.get(), SIOCOUTQ, &pending) != 0) return -1;
  return pending;
}

bool PosixTcpSocket::waitReadable(uint32_t ms) { return waitFor(POLLIN, ms); }

bool PosixTcpSocket::waitWritable(uint32_t ms) { return waitFor(POLLOUT, ms); }

std::unique_ptr<TcpSocket> makeTcpSocket() { return std::make_unique<PosixTcpSocket>(); }

}  // namespace quillon
