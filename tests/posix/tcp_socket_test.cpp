// The POSIX socket against real listeners on the loopback: both address families, the
// reasons a connection fails, no Nagle delay, and the end of a connection.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/posix_io.h"
#include "platform/posix/tcp_socket_posix.h"

namespace quillon {
namespace {

// A listener on a free loopback port of the family; invalid where the family is missing.
struct Listener {
  explicit Listener(int family) {
    fd.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return;
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* six = reinterpret_cast<sockaddr_in6*>(&a);
      six->sin6_family = AF_INET6;
      six->sin6_addr = in6addr_loopback;
      len = sizeof *six;
    } else {
      auto* four = reinterpret_cast<sockaddr_in*>(&a);
      four->sin_family = AF_INET;
      four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *four;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd.get(), 4) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      fd.reset();
      return;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  posix::UniqueFd fd;
  uint16_t port = 0;
};

TEST(TcpSocket, ConnectsByNameAndLiteralsAndTalksBothWays) {
  const struct {
    int family;
    const char* host;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "localhost"}, {AF_INET6, "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Listener l(c.family);
    if (!l.fd.valid()) {
      if (c.family == AF_INET6) continue;  // a machine without IPv6 on the loopback
      FAIL() << "no listener";
    }
    PosixTcpSocket s;
    ASSERT_TRUE(s.connect(c.host, l.port, 3000)) << s.lastError();
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
    posix::UniqueFd peer(::accept(l.fd.get(), nullptr, nullptr));
    ASSERT_TRUE(peer.valid());
    uint8_t buf[8] = {};
    EXPECT_EQ(s.receive(buf, sizeof buf), 0);  // nothing yet: no wait
    ASSERT_EQ(::write(peer.get(), "\xff\x01", 2), 2);
    ASSERT_TRUE(s.waitReadable(3000));
    EXPECT_EQ(s.receive(buf, sizeof buf), 2);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(s.send(reinterpret_cast<const uint8_t*>("ok"), 2), 2);
    ASSERT_EQ(::read(peer.get(), buf, sizeof buf), 2);
    peer.reset();
    ASSERT_TRUE(s.waitReadable(3000));
    EXPECT_EQ(s.receive(buf, sizeof buf), -1);
    EXPECT_EQ(s.lastError(), "the server closed the connection");
  }
}

TEST(TcpSocket, FailuresSayWhy) {
  uint16_t closedPort = 0;
  {
    Listener l(AF_INET);
    ASSERT_TRUE(l.fd.valid());
    closedPort = l.port;
  }  // closed again: nobody listens there now
  PosixTcpSocket s;
  EXPECT_FALSE(s.connect("127.0.0.1", closedPort, 3000));
  EXPECT_EQ(s.lastError(), "connection refused");
  EXPECT_FALSE(s.isOpen());
  EXPECT_FALSE(s.connect("no-such-host.invalid", 7001, 3000));
  EXPECT_NE(s.lastError(), "");
  EXPECT_EQ(s.send(reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

// A name server that does not answer: the lookup is given up within the connection's
// bound, and the late answer, when it comes, is freed by the thread that waited for it.
TEST(TcpSocket, AnUnansweredNameLookupEndsWithTheConnectionsBound) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  PosixTcpSocket s([released](const char*, const char* service, const addrinfo* hints,
                              addrinfo** found) {
    released.wait();
    return ::getaddrinfo("127.0.0.1", service, hints, found);
  });
  EXPECT_FALSE(s.connect("bench-pi", 7001, 100));
  EXPECT_EQ(s.lastError(), "the name lookup did not finish within 0.1 s");
  EXPECT_FALSE(s.isOpen());
  release->set_value();
}

// A resolver whose first address never answers (a listener with its queue full drops
// each new SYN without a word) and whose second one takes the connection.
TEST(TcpSocket, AnAddressThatNeverAnswersLeavesTimeForTheNext) {
  Listener silent(AF_INET), good(AF_INET);
  ASSERT_TRUE(silent.fd.valid() && good.fd.valid());
  ASSERT_EQ(::listen(silent.fd.get(), 0), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(silent.port);
  std::vector<posix::UniqueFd> filling;
  for (int i = 0; i < 4; ++i) {
    filling.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(filling.back().get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  const std::string ports[2] = {std::to_string(silent.port), std::to_string(good.port)};
  PosixTcpSocket s([ports](const char*, const char*, const addrinfo* hints, addrinfo** found) {
    addrinfo* second = nullptr;
    if (int r = ::getaddrinfo("127.0.0.1", ports[1].c_str(), hints, &second); r != 0) return r;
    if (int r = ::getaddrinfo("127.0.0.1", ports[0].c_str(), hints, found); r != 0) {
      ::freeaddrinfo(second);
      return r;
    }
    addrinfo* last = *found;
    while (last->ai_next) last = last->ai_next;
    last->ai_next = second;
    return 0;
  });
  ASSERT_TRUE(s.connect("dual-stack-host", 7001, 2000)) << s.lastError();
  posix::UniqueFd peer(::accept4(good.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  EXPECT_TRUE(peer.valid()) << "connected to the silent address";
}

// A reconnect every few seconds to a host whose name server never answers: one lookup
// thread waits in the system, not one more per try.
TEST(TcpSocket, OneNameLookupAtATime) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto calls = std::make_shared<std::atomic<int>>(0);
  PosixTcpSocket s([released, calls](const char*, const char* service, const addrinfo* hints,
                                     addrinfo** found) {
    ++*calls;
    released.wait();
    return ::getaddrinfo("127.0.0.1", service, hints, found);
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(s.connect("bench-pi", 7001, 50));
    EXPECT_EQ(s.lastError(), "the name lookup did not finish within 0.05 s");
  }
  EXPECT_EQ(calls->load(), 1);
  release->set_value();
  // Once the stuck one has ended, the next lookup runs again.
  Listener l(AF_INET);
  ASSERT_TRUE(l.fd.valid());
  EXPECT_TRUE(s.connect("bench-pi", l.port, 3000)) << s.lastError();
  EXPECT_EQ(calls->load(), 2);
}

// Sets the loopback interface of this process's network namespace up or down.
bool setLoopback(bool up) {
  posix::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  if (!s.valid() || ::ioctl(s.get(), SIOCGIFFLAGS, &r) != 0) return false;
  if (up)
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
  else
    r.ifr_flags = static_cast<short>(r.ifr_flags & ~IFF_UP);
  return ::ioctl(s.get(), SIOCSIFFLAGS, &r) == 0;
}

// The peer's network vanishes (its interface goes down, no reset is ever sent): the
// connection must end by itself so that the reconnect takes over, instead of staying
// "open" while typed bytes go nowhere. Run in a private network namespace, in a child
// process so that the test's own network stays as it is.
TEST(TcpSocket, APeerWhoseNetworkVanishedEndsTheConnection) {
  enum : int { kLost = 0, kStillOpen = 1, kSetupFailed = 2, kNoNamespace = 77 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoNamespace);
    if (!setLoopback(true)) ::_exit(kSetupFailed);
    Listener l(AF_INET);
    PosixTcpSocket s;
    if (!l.fd.valid() || !s.connect("127.0.0.1", l.port, 3000)) ::_exit(kSetupFailed);
    posix::UniqueFd peer(::accept(l.fd.get(), nullptr, nullptr));
    if (!peer.valid() || !setLoopback(false)) ::_exit(kSetupFailed);
    // A key typed into the dead connection, then silence. Far beyond the ten seconds
    // or so the connection is given: a connection nobody watches stays open for hours.
    const uint8_t key = 'k';
    s.send(&key, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint8_t buf[16];
    while (std::chrono::steady_clock::now() < deadline) {
      s.waitReadable(1000);
      if (s.receive(buf, sizeof buf) < 0) ::_exit(kLost);
    }
    ::_exit(kStillOpen);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private network namespace (unshare -n needs root)";
  ASSERT_NE(WEXITSTATUS(status), kSetupFailed) << "the namespace's loopback could not be set up";
  EXPECT_EQ(WEXITSTATUS(status), kLost) << "the connection to a vanished peer stayed open";
}

// The pacing of a network port reads how much the server has not taken yet: bytes a
// peer leaves unread stay counted, and the count falls to 0 once it has read them.
TEST(TcpSocket, QueuedCountsWhatThePeerHasNotTaken) {
  PosixTcpSocket s;
  EXPECT_EQ(s.queued(), -1);
  Listener l(AF_INET);
  ASSERT_TRUE(l.fd.valid());
  ASSERT_TRUE(s.connect("127.0.0.1", l.port, 3000)) << s.lastError();
  posix::UniqueFd peer(::accept(l.fd.get(), nullptr, nullptr));
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(s.queued(), 0);
  const std::string chunk(4096, 'x');
  size_t sent = 0;
  for (long w; (w = s.send(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size())) > 0;)
    sent += static_cast<size_t>(w);
  ASSERT_GT(sent, 0u);
  EXPECT_GT(s.queued(), 0);
  char buf[65536];
  size_t got = 0;
  while (got < sent) {
    const ssize_t r = ::read(peer.get(), buf, sizeof buf);
    ASSERT_GT(r, 0);
    got += static_cast<size_t>(r);
  }
  // The last acknowledgement may still be on its way.
  for (int i = 0; i < 300 && s.queued() != 0; ++i) ::usleep(10000);
  EXPECT_EQ(s.queued(), 0);
}

}  // namespace
}  // namespace quillon
