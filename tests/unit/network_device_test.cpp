#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_serial_device.h"
#include "fakes/fake_tcp_socket.h"
#include "link/link.h"
#include "link/network_device.h"
#include "link/network_ports.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;
using test::FakeClock;
using test::FakeTcpSocket;

TEST(PortUrl, ReadsHostsPortsAndSchemes) {
  const struct {
    const char* text;
    bool ok;
    PortUrl::Scheme scheme;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"rfc2217://bench-pi:7001", true, PortUrl::Scheme::Rfc2217, "bench-pi", 7001},
      {"RFC2217://10.0.0.5:2217/", true, PortUrl::Scheme::Rfc2217, "10.0.0.5", 2217},
      {"rfc2217://[::1]:7001", true, PortUrl::Scheme::Rfc2217, "::1", 7001},
      {"socket://host:65535?logging=debug", true, PortUrl::Scheme::Socket, "host", 65535},
      {"rfc2217://host", false, {}, "", 0},
      {"rfc2217://host:0", false, {}, "", 0},
      {"rfc2217://host:65536", false, {}, "", 0},
      {"rfc2217://host:70x", false, {}, "", 0},
      {"rfc2217://:7001", false, {}, "", 0},
      {"rfc2217://::1:7001", false, {}, "", 0},
      {"rfc2217://[::1]7001", false, {}, "", 0},
      {"telnet://host:23", false, {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PortUrl url;
    std::string why;
    ASSERT_EQ(parsePortUrl(c.text, url, why), c.ok);
    if (!c.ok) {
      EXPECT_NE(why, "");
      continue;
    }
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
  }
}

// A serial server as ser2net is on a pseudo-terminal: it takes the serial option,
// answers the settings with their values, and lets the control settings pass.
struct Server {
  explicit Server(FakeTcpSocket& s) : socket(s) {
    socket.onSend = [this](const Bytes& b) { take(b); };
  }
  void take(const Bytes& b) {
    for (uint8_t x : b) {
      if (inSub) {
        if (sawIac && x == SE) {
          inSub = false;
          sub.pop_back();
          answer();
        } else if (sawIac && x == IAC) {
          sawIac = false;
          continue;
        } else {
          sub.push_back(x);
        }
        sawIac = x == IAC;
        continue;
      }
      pending.push_back(x);
      if (pending.size() >= 3 && pending[pending.size() - 3] == IAC) {
        const uint8_t verb = pending[pending.size() - 2], opt = pending.back();
        if (verb == SB) {
          inSub = true;
          sub.assign(1, opt);
          sawIac = false;
          pending.clear();
          continue;
        }
        if (verb == WILL && opt == COM_PORT && acceptComPort) socket.serverSends({IAC, DO, COM_PORT});
        if (verb == WILL && opt == COM_PORT && !acceptComPort) socket.serverSends({IAC, DONT, COM_PORT});
        pending.clear();
      } else if (pending.size() == 1 && pending[0] != IAC) {
        data.push_back(pending[0]);
        pending.clear();
      } else if (pending.size() == 2 && pending[0] == IAC && pending[1] == IAC) {
        data.push_back(IAC);
        pending.clear();
      }
    }
  }
  void answer() {
    if (sub.size() < 2 || sub[0] != COM_PORT) return;
    commands.push_back(Bytes(sub.begin() + 1, sub.end()));
    const uint8_t cmd = sub[1];
    if (silent.count(cmd)) return;
    Bytes reply{IAC, SB, COM_PORT, static_cast<uint8_t>(cmd + com::kAnswer)};
    for (size_t i = 2; i < sub.size(); ++i) {
      reply.push_back(sub[i]);
      if (sub[i] == IAC) reply.push_back(IAC);
    }
    reply.insert(reply.end(), {IAC, SE});
    if (!dataBeforeAnswer.empty()) {
      socket.serverSends(dataBeforeAnswer);
      dataBeforeAnswer.clear();
    }
    socket.serverSends(reply);
  }
  // The commands with this number the client sent, each as its value bytes.
  std::vector<Bytes> sentValues(uint8_t cmd) const {
    std::vector<Bytes> out;
    for (const Bytes& c : commands)
      if (c[0] == cmd) out.push_back(Bytes(c.begin() + 1, c.end()));
    return out;
  }

  FakeTcpSocket& socket;
  bool acceptComPort = true;
  std::set<uint8_t> silent{com::SET_CONTROL};
  Bytes dataBeforeAnswer;
  Bytes pending, sub, data;
  bool inSub = false, sawIac = false;
  std::vector<Bytes> commands;
};

struct NetworkFixture : ::testing::Test {
  FakeClock clock;
  FakeTcpSocket* socket = new FakeTcpSocket(&clock);
  NetworkSerialDevice device{std::unique_ptr<TcpSocket>(socket), clock};
  Server server{*socket};

  void open(const std::string& url = "rfc2217://bench-pi:7001") {
    ASSERT_TRUE(device.open(url)) << device.lastError();
  }
  Bytes readAll() {
    Bytes out;
    uint8_t b[64];
    for (long r; (r = device.read(b, sizeof b)) > 0;) out.insert(out.end(), b, b + r);
    return out;
  }
};

TEST_F(NetworkFixture, SettingsTravelAndTheRateIsReadBack) {
  open();
  EXPECT_EQ(socket->host, "bench-pi");
  EXPECT_EQ(socket->port, 7001);
  EXPECT_EQ(socket->connectTimeout, NetworkSerialDevice::kConnectMs);
  EXPECT_EQ(server.sentValues(com::SET_MODEMSTATE_MASK), (std::vector<Bytes>{{0x11}}));
  ASSERT_TRUE(device.configure(230400, true));
  ASSERT_TRUE(device.raiseDtrRts());
  EXPECT_EQ(server.sentValues(com::SET_BAUDRATE), (std::vector<Bytes>{{0x00, 0x03, 0x84, 0x00}}));
  EXPECT_EQ(server.sentValues(com::SET_DATASIZE), (std::vector<Bytes>{{8}}));
  EXPECT_EQ(server.sentValues(com::SET_PARITY), (std::vector<Bytes>{{1}}));
  EXPECT_EQ(server.sentValues(com::SET_STOPSIZE), (std::vector<Bytes>{{1}}));
  EXPECT_EQ(server.sentValues(com::SET_CONTROL), (std::vector<Bytes>{{3}, {8}, {11}}));
  EXPECT_EQ(device.queryBaud(), 230400u);
  ASSERT_TRUE(device.setFlowControl(false));
  EXPECT_EQ(server.sentValues(com::SET_CONTROL).back(), Bytes{1});
}

TEST_F(NetworkFixture, AnUnansweredSettingIsWaitedForOnceOnly) {
  open();
  const uint32_t t0 = clock.now();
  ASSERT_TRUE(device.configure(115200, false));
  const uint32_t first = clock.now() - t0;
  EXPECT_GE(first, NetworkSerialDevice::kAnswerMs);
  EXPECT_TRUE(device.silentOn(com::SET_CONTROL));
  EXPECT_FALSE(device.silentOn(com::SET_BAUDRATE));
  const uint32_t t1 = clock.now();
  ASSERT_TRUE(device.configure(9600, false));
  EXPECT_LT(clock.now() - t1, NetworkSerialDevice::kAnswerMs);
  EXPECT_EQ(device.queryBaud(), 9600u);
}

TEST_F(NetworkFixture, ARateTheServerChangesIsARefusal) {
  open();
  socket->onSend = [this](const Bytes& b) {
    server.take(b);
    // The server's answer says 9600 whatever was asked for.
    if (!server.commands.empty() && server.commands.back()[0] == com::SET_BAUDRATE) {
      server.commands.back()[0] = 0;
      socket->incoming.clear();
      socket->serverSends({IAC, SB, COM_PORT, 101, 0, 0, 0x25, 0x80, IAC, SE});
    }
  };
  EXPECT_FALSE(device.configure(921600, false));
  EXPECT_NE(device.lastError().find("9600"), std::string::npos);
}

TEST_F(NetworkFixture, DataTravelsUnchangedBothWaysAndIsNotLostDuringAWait) {
  open();
  server.dataBeforeAnswer = {'o', 'k', IAC, IAC};
  ASSERT_TRUE(device.configure(115200, false));
  socket->serverSends({IAC, IAC, '\r', 0x00, 'z'});
  EXPECT_EQ(readAll(), (Bytes{'o', 'k', 0xFF, 0xFF, '\r', 0x00, 'z'}));
  const Bytes out{'\r', 0xFF, 'a', 0xFF};
  EXPECT_EQ(device.write(out.data(), out.size()), 4);
  EXPECT_EQ(server.data, out);
}

TEST_F(NetworkFixture, CtsFollowsTheServersModemState) {
  open();
  uint32_t bits = 0;
  ASSERT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, kModemCtsOn);  // nothing reported yet
  // A line that never had CTS on has no modem lines (a pty behind the server).
  socket->serverSends({IAC, SB, COM_PORT, 107, 0x00, IAC, SE});
  ASSERT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, kModemCtsOn);
  socket->serverSends({IAC, SB, COM_PORT, 107, 0x11, IAC, SE});
  ASSERT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, kModemCtsOn);
  socket->serverSends({IAC, SB, COM_PORT, 107, 0x01, IAC, SE});
  ASSERT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, 0u);
  socket->serverSends({IAC, SB, COM_PORT, 106, 0x08, IAC, SE, 'q'});
  uint32_t errors = 0, queued = 0;
  ASSERT_TRUE(device.status(errors, queued));
  EXPECT_EQ(errors, commerr::Frame);
  EXPECT_EQ(queued, 1u);
}

TEST_F(NetworkFixture, ADroppedConnectionIsALostPortAfterItsLastBytes) {
  open();
  socket->serverSends({'l', 'a', 's', 't'});
  socket->peerClosed = true;
  uint32_t errors = 0, queued = 0, bits = 0;
  ASSERT_TRUE(device.status(errors, queued));
  EXPECT_EQ(queued, 4u);
  EXPECT_EQ(readAll(), (Bytes{'l', 'a', 's', 't'}));
  EXPECT_FALSE(device.status(errors, queued));
  EXPECT_FALSE(device.modemStatus(bits));
  EXPECT_EQ(device.lastError(), "the server closed the connection");
  const uint8_t b = 'x';
  EXPECT_EQ(device.write(&b, 1), -1);
  // The waits of a lost port sleep their time instead of returning at once.
  const uint32_t t0 = clock.now();
  device.waitReadable(30);
  EXPECT_GE(clock.now() - t0, 30u);
}

TEST_F(NetworkFixture, AHostileServerLosesThePort) {
  open();
  Bytes endless{IAC, SB, COM_PORT, 107};
  endless.resize(8192, 'x');
  socket->serverSends(endless);
  uint32_t bits = 0;
  EXPECT_FALSE(device.modemStatus(bits));
  EXPECT_NE(device.lastError(), "");
}

TEST_F(NetworkFixture, ConnectionFailuresNameTheHost) {
  socket->refuse = "connection refused";
  EXPECT_FALSE(device.open("rfc2217://bench-pi:7001"));
  EXPECT_EQ(device.lastError(), "cannot reach bench-pi:7001: connection refused");
  EXPECT_FALSE(device.open("rfc2217://[fe80::1]:7001"));
  EXPECT_EQ(device.lastError(), "cannot reach [fe80::1]:7001: connection refused");
  EXPECT_FALSE(device.open("rfc2217://bench-pi"));
  EXPECT_NE(device.lastError().find("port number"), std::string::npos);
  EXPECT_FALSE(device.isOpen());
}

TEST_F(NetworkFixture, APlainSocketCarriesDataOnly) {
  open("socket://127.0.0.1:4000");
  ASSERT_TRUE(device.configure(921600, true));
  EXPECT_TRUE(device.setFlowControl(false));
  device.purgeInput();
  const Bytes out{0xFF, 'a'};
  EXPECT_EQ(device.write(out.data(), out.size()), 2);
  EXPECT_EQ(socket->sent, out);
  socket->serverSends({0xFF, 0xFB, 0x01});
  EXPECT_EQ(readAll(), (Bytes{0xFF, 0xFB, 0x01}));
  EXPECT_EQ(device.queryBaud(), 921600u);
}

TEST_F(NetworkFixture, AServerWithoutTheSerialOptionStillCarriesData) {
  server.acceptComPort = false;
  open();
  const size_t before = server.commands.size();
  ASSERT_TRUE(device.configure(57600, false));
  EXPECT_EQ(server.commands.size(), before);
  const Bytes out{0xFF};
  EXPECT_EQ(device.write(out.data(), out.size()), 1);
  EXPECT_EQ(server.data, out);
}

TEST_F(NetworkFixture, TheLinkPurgesTheServersBufferToo) {
  test::FakeSerialDevice local;
  PortDevice port(local, device);
  TerminalState state;
  Link link(state, port, clock);
  link.setPathResolver([](int n) { return n == 7 ? std::string("rfc2217://bench-pi:7001") : std::string("COM3"); });
  ASSERT_EQ(link.openPort(7, 115200), 1) << link.lastError();
  EXPECT_TRUE(device.isOpen());
  EXPECT_FALSE(local.isOpen());
  socket->serverSends({'o', 'l', 'd'});
  link.purgeInput();
  EXPECT_EQ(link.inputCount(), 0);
  EXPECT_EQ(server.sentValues(com::PURGE_DATA), (std::vector<Bytes>{{1}}));
  // The same device opens a local port by its path.
  ASSERT_EQ(link.openPort(3, 115200), 1);
  EXPECT_TRUE(local.isOpen());
  EXPECT_FALSE(device.isOpen());
}

// A server that asks for data to stop (its own buffer toward the line is full) holds
// the writes up as a local line's CTS does, until it asks for more.
TEST_F(NetworkFixture, TheServersSuspendHoldsSendingLikeCts) {
  open();
  uint32_t bits = 0;
  socket->serverSends({IAC, SB, COM_PORT, 108, IAC, SE});
  ASSERT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, 0u);
  socket->serverSends({IAC, SB, COM_PORT, 109, IAC, SE});
  ASSERT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, kModemCtsOn);
}

// rfc2217:// given for a raw TCP server: it answers no telnet at all, so nothing after
// the opening request goes out as commands and the module's 0xFF travel single.
TEST_F(NetworkFixture, ARawServerBehindAnRfc2217UrlGetsOnlyData) {
  socket->onSend = nullptr;
  const uint32_t t0 = clock.now();
  open();
  EXPECT_LE(clock.now() - t0, NetworkSerialDevice::kNegotiationMs);
  const size_t opening = socket->sent.size();
  EXPECT_NE(device.latencyNote().find("plain TCP"), std::string::npos) << device.latencyNote();
  ASSERT_TRUE(device.configure(115200, true));
  device.raiseDtrRts();
  device.purgeInput();
  EXPECT_EQ(socket->sent.size(), opening) << "option bytes sent to the module";
  const Bytes out{0xFF, '\r', 0x00};
  EXPECT_EQ(device.write(out.data(), out.size()), 3);
  EXPECT_EQ(Bytes(socket->sent.begin() + static_cast<long>(opening), socket->sent.end()), out);
  socket->serverSends({0xFF, 0xFF, 0xFB});
  EXPECT_EQ(readAll(), (Bytes{0xFF, 0xFF, 0xFB}));
}

// A server that will not take binary reads our data as NVT text: a CR goes as CR NUL,
// else it would take the CR and the byte after it as one line end. A server that takes
// binary gets the CR alone.
TEST_F(NetworkFixture, ACrGoesAsCrNulToAServerThatRefusedBinary) {
  open();
  const Bytes out{'a', '\r', 'b', '\r'};
  ASSERT_EQ(device.write(out.data(), out.size()), 4);
  EXPECT_EQ(server.data, out);
  server.data.clear();
  socket->serverSends({IAC, DONT, telnet::BINARY});
  readAll();
  ASSERT_EQ(device.write(out.data(), out.size()), 4) << "the NUL counts as no byte of the module's";
  EXPECT_EQ(server.data, (Bytes{'a', '\r', 0, 'b', '\r', 0}));
}

// A server behind a slow path: everything it sends arrives lateMs after the request
// that caused it.
struct LateSocket : FakeTcpSocket {
  explicit LateSocket(FakeClock& c) : FakeTcpSocket(&c), clk(c) {}
  void release() {
    while (!due.empty() && due.front().first <= clk.now()) {
      incoming.insert(incoming.end(), due.front().second.begin(), due.front().second.end());
      due.pop_front();
    }
  }
  long receive(uint8_t* bytes, size_t n) override {
    release();
    return FakeTcpSocket::receive(bytes, n);
  }
  bool waitReadable(uint32_t ms) override {
    release();
    if (!incoming.empty()) return true;
    if (due.empty() || due.front().first > clk.now() + ms) {
      clk.advance(ms);
      return false;
    }
    clk.advance(due.front().first - clk.now());
    release();
    return true;
  }
  FakeClock& clk;
  uint32_t lateMs = 700;
  std::deque<std::pair<uint32_t, Bytes>> due;
};

struct LateFixture : ::testing::Test {
  FakeClock clock;
  LateSocket* socket = new LateSocket(clock);
  NetworkSerialDevice device{std::unique_ptr<TcpSocket>(socket), clock};
  Server server{*socket};
  // The baud rate the server answers with: the one asked for unless set.
  uint32_t answerBaud = 0;

  LateFixture() {
    socket->onSend = [this](const Bytes& b) {
      const size_t before = socket->incoming.size();
      server.take(b);
      Bytes reply(socket->incoming.begin() + static_cast<long>(before), socket->incoming.end());
      socket->incoming.resize(before);
      if (answerBaud != 0 && reply.size() == 10 && reply[3] == com::kAnswer + com::SET_BAUDRATE)
        for (int i = 0; i < 4; ++i) reply[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(answerBaud >> (24 - 8 * i));
      if (!reply.empty()) socket->due.emplace_back(clock.now() + socket->lateMs, reply);
    };
  }
};

TEST_F(LateFixture, ALateAnswerIsStillTheAnswerToItsOwnRequest) {
  const uint32_t t0 = clock.now();
  ASSERT_TRUE(device.open("rfc2217://slow-rack:7001")) << device.lastError();
  ASSERT_TRUE(device.configure(9600, false)) << device.lastError();
  device.raiseDtrRts();
  // The opening is bounded as a whole, however late each answer is (the fake clock
  // moves a step at each reading, hence the few milliseconds over).
  EXPECT_LE(clock.now() - t0, NetworkSerialDevice::kNegotiationMs + 10);
  // Each change is confirmed by its own answer, not compared with an earlier one.
  for (uint32_t baud : {115200u, 19200u, 115200u}) {
    SCOPED_TRACE(baud);
    EXPECT_TRUE(device.configure(baud, false)) << device.lastError();
    EXPECT_EQ(device.queryBaud(), baud);
  }
  // A refusal that comes late is a refusal all the same.
  answerBaud = 9600;
  EXPECT_FALSE(device.configure(57600, false));
  EXPECT_NE(device.lastError().find("9600"), std::string::npos) << device.lastError();
  // And the next setting after it is judged by its own answer again.
  answerBaud = 0;
  EXPECT_TRUE(device.configure(38400, false)) << device.lastError();
  EXPECT_EQ(device.queryBaud(), 38400u);
}

// A server takes whatever it is given at once; the module gets it at the line's rate.
// Written data may run ahead of that pace by a few hundred milliseconds of line time
// only, or progress and the CTS time-out would mean nothing and the server would hold
// the tail when the connection closes.
TEST_F(NetworkFixture, WritesKeepToTheLinesPace) {
  const struct {
    const char* url;
    uint8_t fill;
  } cases[] = {{"socket://bench-pi:7001", 'a'}, {"rfc2217://bench-pi:7001", 'a'}, {"rfc2217://bench-pi:7001", 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " fill " + std::to_string(c.fill));
    open(c.url);
    ASSERT_TRUE(device.configure(9600, false));
    server.data.clear();
    socket->sent.clear();
    const bool plain = std::string(c.url).rfind("socket", 0) == 0;
    const uint32_t t0 = clock.now();
    // Line bytes the server has at each send, against what the line could have sent
    // since t0 plus the allowed lead (960 bytes a second at 9600 baud).
    size_t worstLead = 0;
    auto watch = socket->onSend;
    socket->onSend = [&](const Bytes& b) {
      if (watch) watch(b);
      const size_t have = plain ? socket->sent.size() : server.data.size();
      const size_t lineCould = static_cast<size_t>(clock.now() - t0) * 960 / 1000;
      if (have > lineCould) worstLead = std::max(worstLead, have - lineCould);
    };
    const Bytes out(2400, c.fill);  // 2.5 s of line time
    for (size_t off = 0; off < out.size(); off += 3) ASSERT_EQ(device.write(out.data() + off, 3), 3);
    EXPECT_EQ(plain ? socket->sent : server.data, out);
    EXPECT_LE(worstLead, size_t{NetworkSerialDevice::kAheadMs * 960 / 1000 + 3});
    EXPECT_GE(clock.now() - t0, 2500u - NetworkSerialDevice::kAheadMs);
    socket->onSend = watch;
    device.close();
  }
}

// A far end that stops taking (its handshake holds the line) leaves the bytes in this
// end's queue: the write stops there and times out, as a held CTS makes a local write.
TEST_F(NetworkFixture, AServerThatTakesNothingStopsTheWrite) {
  open("socket://bench-pi:7001");
  ASSERT_TRUE(device.configure(9600, false));
  socket->queueReport = [this] { return static_cast<long>(socket->sent.size()); };
  const Bytes out(2000, 'q');
  const long written = device.write(out.data(), out.size());
  EXPECT_LT(written, 2000);
  EXPECT_LE(socket->sent.size(), size_t{NetworkSerialDevice::kQueuedMs * 960 / 1000});
  EXPECT_EQ(device.lastError(), "write timed out");
}

// Closing gives the server the time to send what it holds (its queue taken, the line
// time passed), within the transfer time-out; a server that never takes is not waited
// for beyond it, and not twice.
TEST_F(NetworkFixture, ClosingWaitsForTheLineWithinTheTransferTimeOut) {
  test::FakeSerialDevice local;
  PortDevice port(local, device);
  TerminalState state;
  state.transferTimeout = 300;  // ticks of 10 ms
  Link link(state, port, clock);
  link.setPathResolver([](int) { return std::string("rfc2217://bench-pi:7001"); });
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "server takes the bytes" : "server takes nothing");
    ASSERT_EQ(link.openPort(7, 9600), 1) << link.lastError();
    // The server takes the data a second after the write, or never.
    const uint32_t takenAt = clock.now() + 1000;
    socket->queueReport = [&] { return takes && clock.now() >= takenAt ? 0L : 200L; };
    const Bytes out(192, 'z');  // 200 ms of line time
    ASSERT_EQ(link.writeBlock(out.data(), static_cast<long>(out.size())), 1);
    const uint32_t closing = clock.now();
    // The end of an unattended run asks first, then closes: one wait, not two.
    if (!takes) {
      EXPECT_FALSE(link.drainOutput());
    }
    link.closePort();
    EXPECT_FALSE(socket->open);
    if (takes) {
      EXPECT_GE(socket->closedAt, takenAt);
      EXPECT_LT(socket->closedAt, closing + 3000);
    } else {
      EXPECT_GE(socket->closedAt, closing + 3000);
      EXPECT_LT(socket->closedAt, closing + 3500);
    }
    socket->queueReport = nullptr;
  }
}

// A write cut after the first half of a doubled 0xFF: the second half goes before
// anything else (new data, replies to the server), or the server takes the next byte
// as a command.
TEST_F(NetworkFixture, ADoubledFfCutByATimeOutIsFinishedFirst) {
  open();
  ASSERT_TRUE(device.configure(115200, false));
  server.data.clear();
  // The server takes 61 FF, then nothing until the write has given up.
  socket->sendLimit = 2;
  auto take = socket->onSend;
  socket->onSend = [&](const Bytes& b) {
    take(b);
    socket->sendLimit = 0;
  };
  const Bytes out{0x61, 0xFF, 0x62};
  const long first = device.write(out.data(), out.size());
  ASSERT_GE(first, 1);
  socket->onSend = take;
  socket->sendLimit = -1;
  // The server asks something meanwhile; the reply must not split the pair either.
  socket->serverSends({IAC, DO, 24});
  uint32_t bits = 0;
  ASSERT_TRUE(device.modemStatus(bits));
  for (size_t off = static_cast<size_t>(first); off < out.size();) {
    const long w = device.write(out.data() + off, out.size() - off);
    ASSERT_GT(w, 0);
    off += static_cast<size_t>(w);
  }
  EXPECT_EQ(server.data, out);
}

TEST(NetworkPorts, SettingsEntriesWithUrlsBecomeNetworkPorts) {
  std::map<int, std::string> pins{{5, "/dev/ttyUSB0"},
                                  {7, "rfc2217://bench-pi:7001   Climate chamber"},
                                  {8, "socket://[::1]:4000"}};
  const std::vector<NetworkPort> net = takeNetworkPins(pins);
  EXPECT_EQ(pins, (std::map<int, std::string>{{5, "/dev/ttyUSB0"}}));
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(net[0].url, "rfc2217://bench-pi:7001");
  EXPECT_EQ(net[0].name, "Climate chamber");
  EXPECT_EQ(net[1].url, "socket://[::1]:4000");
  EXPECT_EQ(net[1].name, "");

  struct Local : PortSource {
    std::vector<PortInfo> listPorts() override {
      PortInfo a, b;
      a.number = 1, a.path = "/dev/ttyS0", a.friendlyName = "ttyS0 (COM1)";
      b.number = 7, b.path = "/dev/ttyS6", b.friendlyName = "ttyS6 (COM7)";
      return {a, b};
    }
    std::string devicePath(int n) override { return "/dev/ttyS" + std::to_string(n - 1); }
    int numberForPath(const std::string&) override { return 3; }
  } local;
  NetworkPortSource source(local, net);
  const std::vector<PortInfo> list = source.listPorts();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "/dev/ttyS0");
  EXPECT_EQ(list[1].path, "rfc2217://bench-pi:7001");
  EXPECT_EQ(list[1].friendlyName, "Climate chamber (rfc2217://bench-pi:7001) (COM7)");
  EXPECT_EQ(list[2].friendlyName, "Network port (socket://[::1]:4000) (COM8)");
  EXPECT_EQ(source.devicePath(7), "rfc2217://bench-pi:7001");
  EXPECT_EQ(source.devicePath(2), "/dev/ttyS1");
  EXPECT_EQ(source.numberForPath("RFC2217://bench-pi:7001"), 7);
  EXPECT_EQ(source.numberForPath("rfc2217://elsewhere:1"), -1);
  EXPECT_EQ(source.numberForPath("/dev/ttyS2"), 3);
}

}  // namespace
}  // namespace quillon
