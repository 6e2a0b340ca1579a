// The POSIX socket against real listeners on the loopback: both address families, the
// reasons a connection fails, no Nagle delay, and the end of a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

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
