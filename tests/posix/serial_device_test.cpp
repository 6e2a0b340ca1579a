// The termios device against real pseudo-terminal pairs, and against a call table
// that fails the way unplugged and busy devices do.
#include <fcntl.h>
#include <linux/serial.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/platform.h"
#include "platform/posix/serial_device_posix.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// One pseudo-terminal pair; the test plays the module on the master side.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    // If no pair can be had, path stays empty, and the tests assert on that.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    termios t{};
    tcgetattr(master, &t);
    // Raw mode on the master turns off line processing of the bytes the test sends and receives.
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    // The device opens the slave by its path; the test's own slave descriptor would
    // keep the pair alive after the device closes, so it goes.
    ::close(slave);
    slave = -1;
  }
  // Closing the master is what the device sees as the module going away.
  ~Pty() { closeMaster(); }
  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void send(const std::vector<uint8_t>& bytes) const {
    // Since ASSERT only returns from this helper, a short write fails the test without stopping
    // the caller.
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads n bytes from the master, waiting up to 2 s.
  std::vector<uint8_t> receive(size_t n) const {
    std::vector<uint8_t> got;
    // That is 200 polls of 10 ms each, and the loop stops early once n bytes have arrived.
    for (int i = 0; i < 200 && got.size() < n; ++i) {
      pollfd p{master, POLLIN, 10};
      if (::poll(&p, 1, 10) > 0) {
        uint8_t buf[256];
        // Each read asks for no more than is still missing, so bytes past n stay in the pty for
        // the next call.
        const ssize_t r = ::read(master, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0) got.insert(got.end(), buf, buf + r);
      }
    }
    return got;
  }
};

struct PtyLink : ::testing::Test {
  TerminalState state;
  std::unique_ptr<SerialDevice> device = makeSerialDevice();
  std::unique_ptr<Clock> clock = makeSystemClock();
  // Link keeps references to state, device and clock, so those members must be declared, and
  // therefore built, before it.
  Link link{state, *device, *clock};
  Pty pty;
  fs::path dir = fs::temp_directory_path() / ("quillon-serial-" + std::to_string(getpid()));
  fs::path symlink = dir / "module";

  void SetUp() override {
    ASSERT_FALSE(pty.path.empty());
    fs::create_directories(dir);
    pointAt(pty.path);
    // Only port 5 resolves, to the symlink; every other number gets an empty path.
    link.setPathResolver([this](int port) { return port == 5 ? symlink.string() : ""; });
    // The handshake starts off; the test that needs it turns it on itself.
    state.rtsCts = 0;
  }
  void TearDown() override {
    link.closePort();
    fs::remove_all(dir);
  }
  // Replacing the symlink lets the same port number lead to another pty, as when a module comes
  // back on a new node.
  void pointAt(const std::string& target) {
    fs::remove(symlink);
    fs::create_symlink(target, symlink);
  }
};

TEST_F(PtyLink, BytesTravelBothWaysAtEachRate) {
  for (const int32_t baud : {115200, 921600}) {
    SCOPED_TRACE(baud);
    // Each pass opens and closes the port, so every rate is set on a fresh open.
    ASSERT_EQ(link.openPort(5, baud), 1) << link.lastError();
    EXPECT_EQ(link.queryBaudRate(), static_cast<uint32_t>(baud));

    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(link.writeBlock(all.data(), 256), 1);
    EXPECT_EQ(pty.receive(256), all);  // raw: no CR/LF or other translation
    ASSERT_EQ(link.writeByte(0xFF), 1);
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0xFF});

    // CR, 0x11, 0x13 and 0x03 are the ASCII CR, XON, XOFF and Ctrl-C codes, and they must arrive
    // as plain data.
    pty.send({0xFF, 0x00, '\r', 0x11, 0x13, 0x03});
    EXPECT_EQ(link.readByteTimed(100), 255);
    uint8_t block[5] = {};
    EXPECT_EQ(link.readBlockTimed(block, 5, 100), 5);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 5),
              (std::vector<uint8_t>{0x00, '\r', 0x11, 0x13, 0x03}));
    EXPECT_EQ(link.readByteTimed(0), -1);
    EXPECT_EQ(link.inputCount(), 0);
    link.closePort();
  }
}

TEST_F(PtyLink, InputCountAndPurgeSeeWhatArrived) {
  ASSERT_EQ(link.openPort(5, 9600), 1);
  pty.send({'a', 'b', 'c'});
  // Bytes take a moment to cross the pty, so this polls for up to 100 × 5 ms.
  for (int i = 0; i < 100 && link.inputCount() < 3; ++i) clock->sleep(5);
  EXPECT_EQ(link.inputCount(), 3);
  link.purgeInput();
  EXPECT_EQ(link.inputCount(), 0);
}

TEST_F(PtyLink, APseudoTerminalCountsAsCtsOnWithTheHandshake) {
  state.rtsCts = 1;
  // Although a pty has no CTS line, with the handshake on it still counts as clear to send.
  ASSERT_EQ(link.openPort(5, 115200), 1);
  EXPECT_EQ(link.ctsBlocked(), 0);
  EXPECT_EQ(link.writeByte('k'), 1);
  EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{'k'});
  link.setHandshake(0);
  // setHandshake writes through to the shared TerminalState.
  EXPECT_EQ(state.rtsCts, 0);
}

TEST_F(PtyLink, LossIsSeenAndTheNextDeviceAtThePathOpens) {
  ASSERT_EQ(link.openPort(5, 115200), 1);
  EXPECT_EQ(link.portLost(), 0);
  pty.closeMaster();
  // portLost reports the loss and also leaves the port closed, as the next two lines check.
  EXPECT_EQ(link.portLost(), 1);
  EXPECT_FALSE(link.comOpen());
  EXPECT_EQ(link.readByteTimed(0), -1);

  Pty replacement;
  pointAt(replacement.path);
  // The same port number opens again, now following the symlink to the new pty.
  ASSERT_EQ(link.openPort(5, 115200), 1) << link.lastError();
  EXPECT_EQ(link.portLost(), 0);
  replacement.send({'Q'});
  EXPECT_EQ(link.readByteTimed(100), 'Q');
}

TEST_F(PtyLink, ALostPtyIsNotReopenedOntoTheNextPtyGivenItsNumber) {
  // By its own name, and through a link left in place (as a killed program leaves it).
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "through the old link" : "by its number");
    Pty lost;
    ASSERT_FALSE(lost.path.empty());
    pointAt(lost.path);
    const std::string name = throughLink ? symlink.string() : lost.path;
    // A different number on each pass keeps the first pass's lost port from affecting the second.
    const int number = throughLink ? 6 : 5;  // a port of its own each time
    link.setPathResolver([name](int) { return name; });
    ASSERT_EQ(link.openPort(number, 115200), 1) << link.lastError();
    lost.closeMaster();
    ASSERT_EQ(link.portLost(), 1);

    // The number goes to the next program that asks for a pty.
    std::vector<std::unique_ptr<Pty>> others;
    // New pairs are opened, and kept open so that their numbers are not handed out again, until
    // the kernel reuses the lost path or 32 pairs exist.
    while (others.size() < 32 && (others.empty() || others.back()->path != lost.path))
      others.push_back(std::make_unique<Pty>());
    if (others.back()->path != lost.path) GTEST_SKIP() << "another program took " << lost.path;
    const Pty& stranger = *others.back();

    // The same name now leads to another program's pty, so the open must fail with a message
    // naming why, and no byte may reach that pty.
    EXPECT_EQ(link.openPort(number, 115200), 0);
    EXPECT_NE(link.lastError().find("cannot come back"), std::string::npos) << link.lastError();
    EXPECT_FALSE(link.comOpen());
    EXPECT_EQ(link.writeByte('S'), 0);
    EXPECT_TRUE(stranger.receive(1).empty());
  }
}

TEST_F(PtyLink, ASecondOpenOfTheSameDeviceIsRefused) {
  ASSERT_EQ(link.openPort(5, 9600), 1);
  auto other = makeSerialDevice();
  // While the link holds the device, a second device object opening the same path is refused with
  // this message; once the port is closed, the open succeeds.
  EXPECT_FALSE(other->open(symlink.string()));
  EXPECT_FALSE(other->isOpen());
  EXPECT_EQ(other->lastError(), "the device is in use by another program");
  link.closePort();
  EXPECT_TRUE(other->open(symlink.string())) << other->lastError();
}

TEST(SerialDeviceIdentity, NamesAreToldApartWithoutOpeningThem) {
  using Kind = DeviceIdentity::Kind;
  const fs::path dir = fs::temp_directory_path() / ("quillon-identity-" + std::to_string(getpid()));
  fs::create_directories(dir);
  PosixSerialDevice device;
  // Pointing sysfs at a folder that does not exist keeps the host's real tree out of the first
  // checks.
  device.setSysfsRoot((dir / "no-sysfs").string());
  Pty pty;
  ASSERT_FALSE(pty.path.empty());

  EXPECT_EQ(device.identify((dir / "absent").string()).kind, Kind::Missing);
  { std::ofstream((dir / "file").string()) << "x"; }
  // A regular file exists but is neither a pty nor a device node, so it is Unknown.
  EXPECT_EQ(device.identify((dir / "file").string()).kind, Kind::Unknown);
  const DeviceIdentity direct = device.identify(pty.path);
  EXPECT_EQ(direct.kind, Kind::PseudoTerminal);
  // link stays empty when the name is the device itself and no symlink is involved.
  EXPECT_EQ(direct.link, "");

  // A link keeps its stamp while it stays, and a link made anew gets another.
  fs::create_symlink(pty.path, dir / "module");
  const DeviceIdentity linked = device.identify((dir / "module").string());
  EXPECT_EQ(linked.kind, Kind::PseudoTerminal);
  EXPECT_NE(linked.link, "");
  // Equality covers the link stamp, so the same link read twice compares equal.
  EXPECT_EQ(device.identify((dir / "module").string()), linked);
  fs::remove(dir / "module");
  fs::create_symlink(pty.path, dir / "module");
  // Removing the link and making it again yields a different stamp, even though the target is the
  // same.
  EXPECT_NE(device.identify((dir / "module").string()).link, linked.link);
  EXPECT_FALSE(device.isOpen());

  // /dev/null (1:3) stands in for a converter's node; the tree below is what sysfs
  // shows for one: the tty's device, its driver, and the USB device two levels up.
  const DeviceIdentity bare = device.identify("/dev/null");
  EXPECT_EQ(bare.kind, Kind::Device);
  // /dev/null is character device 1:3, so major is 1.
  EXPECT_EQ(bare.major, 1u);
  EXPECT_EQ(bare.driver, "");
  EXPECT_EQ(bare.usb, "");
  const fs::path sys = dir / "sys";
  const fs::path usb = sys / "devices" / "usb1" / "1-2";
  const fs::path port = usb / "1-2:1.0" / "ttyUSB0";
  fs::create_directories(port);
  fs::create_directories(sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
  fs::create_symlink(sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio", port / "driver");
  // The USB attributes sit in 1-2, two levels above ttyUSB0.
  for (const auto& [name, value] : {std::pair{"idVendor", "0403"}, {"idProduct", "6001"}, {"serial", "A50285BI"}})
    std::ofstream((usb / name).string()) << value << "\n";
  fs::create_directories(sys / "dev" / "char" / "1:3");
  // sys/dev/char/1:3/device is how the lookup gets from the node's major:minor to the tty's
  // folder, then to its driver link and its USB parent.
  fs::create_symlink(port, sys / "dev" / "char" / "1:3" / "device");
  device.setSysfsRoot(sys.string());
  const DeviceIdentity converter = device.identify("/dev/null");
  EXPECT_EQ(converter.kind, Kind::Device);
  EXPECT_EQ(converter.driver, "ftdi_sio");
  // The usb field joins idVendor, idProduct and serial with ':'.
  EXPECT_EQ(converter.usb, "0403:6001:A50285BI");
  fs::remove_all(dir);
}

TEST(SerialDevice, OpenFailuresSayWhy) {
  auto d = makeSerialDevice();
  EXPECT_FALSE(d->open("/nonexistent/ttyQ9"));
  // A missing path gives the system's error text.
  EXPECT_EQ(d->lastError(), "No such file or directory");
  EXPECT_FALSE(d->open("/dev/null"));
  // /dev/null opens but is not a serial device, and it is closed again.
  EXPECT_EQ(d->lastError(), "not a serial device");
  EXPECT_FALSE(d->isOpen());
}

TEST(SystemClock, SleepsAtLeastAsAskedAndNeverRunsBackwards) {
  auto clock = makeSystemClock();
  const uint32_t a = clock->milliseconds();
  clock->sleep(20);
  const uint32_t b = clock->milliseconds();
  clock->yield();
  clock->sleep(0);
  const uint32_t c = clock->milliseconds();
  EXPECT_GE(b - a, 20u);  // unsigned differences: right across the wrap as well
  // An unsigned difference below 2^31 means the clock did not run backwards, even across a wrap.
  EXPECT_LT(b - a, 0x80000000u);
  EXPECT_LT(c - b, 0x80000000u);
}

TEST(SerialDevice, RatesMapBothWays) {
  for (uint32_t rate : {1200u, 9600u, 115200u, 230400u, 460800u, 921600u}) {
    // speedFor gives the termios speed constant for a rate, and rateFor maps that constant back.
    const speed_t s = PosixSerialDevice::speedFor(rate);
    EXPECT_NE(s, 0u) << rate;
    EXPECT_EQ(PosixSerialDevice::rateFor(s), rate);
  }
  // A rate with no termios constant maps to 0.
  EXPECT_EQ(PosixSerialDevice::speedFor(14400), 0u);
}

// ---- injected faults ----

// A device whose calls are all scripted: reads and writes come from queues of results.
struct Scripted {
  struct Result {
    ssize_t value;  // >= 0: bytes; -1: fail with err
    int err = 0;
  };
  std::deque<Result> reads, writes;
  // Records the size asked for in each write call, failed ones included, so the tests can see how
  // retries shrink.
  std::vector<size_t> writeRequests;
  std::deque<uint8_t> data;  // what successful reads hand out
  int modemErr = 0;          // TIOCMGET fails with this, 0 = works
  int modemLines = TIOCM_CTS;
  short pollEvents = 0;      // revents of a poll (0 = nothing ready, times out)
  int polls = 0;
  uint64_t now = 0;
  int frameCount = 0;
  bool counters = true;
  int outq = 0;  // bytes the driver still has to send
  std::vector<int> flushes;

  SerialCalls calls() {
    SerialCalls c;
    // open always succeeds, with descriptor 42.
    c.open = [](const char*, int) { return 42; };
    c.close = [](int) { return 0; };
    c.read = [this](int, void* b, size_t n) -> ssize_t {
      // An empty read queue behaves like a device with nothing to read.
      if (reads.empty()) {
        errno = EAGAIN;
        return -1;
      }
      Result r = reads.front();
      reads.pop_front();
      if (r.value < 0) {
        errno = r.err;
        return -1;
      }
      // Each read hands out the smallest of the scripted count, the size asked for and the bytes
      // left in data.
      size_t k = std::min({static_cast<size_t>(r.value), n, data.size()});
      for (size_t i = 0; i < k; ++i) {
        static_cast<uint8_t*>(b)[i] = data.front();
        data.pop_front();
      }
      return static_cast<ssize_t>(k);
    };
    c.write = [this](int, const void*, size_t n) -> ssize_t {
      writeRequests.push_back(n);
      // An empty write queue means every write goes out whole.
      if (writes.empty()) return static_cast<ssize_t>(n);
      Result r = writes.front();
      writes.pop_front();
      if (r.value < 0) errno = r.err;
      // A scripted success is capped at the size asked for.
      return r.value < 0 ? -1 : std::min(static_cast<ssize_t>(n), r.value);
    };
    c.ioctl = [this](int, unsigned long request, void* arg) {
      if (request == TIOCMGET) {
        if (modemErr) {
          errno = modemErr;
          return -1;
        }
        *static_cast<int*>(arg) = modemLines;
      } else if (request == TIOCOUTQ) {
        *static_cast<int*>(arg) = outq;
      } else if (request == FIONREAD) {
        *static_cast<int*>(arg) = static_cast<int>(data.size());
      } else if (request == TIOCGICOUNT) {
        // Setting counters to false makes the counter ioctl fail, as on drivers without it.
        if (!counters) {
          errno = EINVAL;
          return -1;
        }
        auto* ic = static_cast<serial_icounter_struct*>(arg);
        *ic = {};
        // Only the frame-error counter is ever non-zero.
        ic->frame = frameCount;
      }
      return 0;
    };
    c.tcgetattr = [](int, termios* t) {
      *t = {};
      return 0;
    };
    c.tcsetattr = [](int, const termios*) { return 0; };
    // Fake time moves by the timeout only when nothing is ready, so waits and timeouts take no
    // real time.
    c.poll = [this](pollfd* fds, nfds_t, int timeoutMs) {
      ++polls;
      fds[0].revents = pollEvents;
      if (pollEvents == 0) now += static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
      return pollEvents ? 1 : 0;
    };
    c.flock = [](int, int) { return 0; };
    // Keeps which queue each tcflush named.
    c.tcflush = [this](int, int queue) { return flushes.push_back(queue), 0; };
    c.nowMs = [this] { return now; };
    return c;
  }
};

struct ScriptedDevice : ::testing::Test {
  Scripted s;
  PosixSerialDevice device{s.calls()};
  // Every test starts from a successful open through the scripted calls.
  void SetUp() override { ASSERT_TRUE(device.open("/dev/ttyFAKE")); }
};

TEST_F(ScriptedDevice, ReadsRetryAfterInterruptsAndTellNothingFromFailure) {
  uint8_t b[4];
  s.data = {'x', 'y'};
  // Two EINTR failures are retried inside one read, which then returns the 2 bytes.
  s.reads = {{-1, EINTR}, {-1, EINTR}, {2}};
  EXPECT_EQ(device.read(b, 4), 2);
  EXPECT_EQ(device.read(b, 4), 0);  // EAGAIN: nothing there
  s.reads = {{-1, EIO}};
  // A real error gives -1, with the system's text in lastError.
  EXPECT_EQ(device.read(b, 4), -1);
  EXPECT_NE(device.lastError().find("Input/output error"), std::string::npos);
}

TEST_F(ScriptedDevice, WritesFinishThroughShortWritesAndFullBuffers) {
  const uint8_t data[10] = {};
  s.writes = {{3}, {-1, EINTR}, {-1, EAGAIN}, {4}, {-1, EAGAIN}, {3}};
  s.pollEvents = POLLOUT;
  EXPECT_EQ(device.write(data, 10), 10);
  // Trace: 10 asked, 3 sent; 7 asked and retried after EINTR; 7 hits EAGAIN, so the device polls
  // (POLLOUT); 4 of 7 sent; 3 hits EAGAIN and polls again; 3 sent. That is 10 bytes in all, after
  // 2 polls.
  EXPECT_EQ(s.writeRequests, (std::vector<size_t>{10, 7, 7, 7, 3, 3}));
  EXPECT_EQ(s.polls, 2);
}

TEST_F(ScriptedDevice, AStalledWriteGivesUpAtOneSecondPlusOneMillisecondPerByte) {
  const uint8_t data[200] = {};
  s.writes = {{50}, {-1, EAGAIN}, {-1, EAGAIN}, {-1, EAGAIN}};
  // Enough EAGAINs to outlast the deadline.
  for (int i = 0; i < 100; ++i) s.writes.push_back({-1, EAGAIN});
  EXPECT_EQ(device.write(data, 200), 50);  // what went out is reported, no more
  // The deadline comes from the whole request: 1000 + 200 × 1 ms = 1200 ms of fake time.
  EXPECT_EQ(s.now, 1200u);
  EXPECT_EQ(device.lastError(), "write timed out");
}

TEST_F(ScriptedDevice, AWriteToAVanishedDeviceFails) {
  const uint8_t data[4] = {};
  s.writes = {{-1, EIO}};
  EXPECT_EQ(device.write(data, 4), -1);
  s.writes = {{-1, EAGAIN}};
  s.pollEvents = POLLHUP;
  // EAGAIN followed by a poll that reports POLLHUP also counts as a failure.
  EXPECT_EQ(device.write(data, 4), -1);
}

TEST_F(ScriptedDevice, ModemStatusTellsNoLinesFromGone) {
  uint32_t bits = 0;
  EXPECT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, kModemCtsOn);
  s.modemLines = 0;
  EXPECT_TRUE(device.modemStatus(bits));
  EXPECT_EQ(bits, 0u);
  s.modemErr = ENOTTY;  // no modem lines at all
  EXPECT_TRUE(device.modemStatus(bits));
  // ENOTTY, meaning no modem lines exist, still succeeds and reports CTS on, so writes are not
  // held back.
  EXPECT_EQ(bits, kModemCtsOn);
  s.modemErr = EIO;  // unplugged
  EXPECT_FALSE(device.modemStatus(bits));
  s.modemErr = 0;
  s.pollEvents = POLLHUP;  // the other side of a pseudo-terminal closed
  EXPECT_FALSE(device.modemStatus(bits));
  uint32_t errors, queued;
  // status fails on a hangup too.
  EXPECT_FALSE(device.status(errors, queued));
}

TEST_F(ScriptedDevice, LineErrorCountersBecomeErrorBitsOnce) {
  uint32_t errors = 0, queued = 0;
  s.data = {1, 2, 3};
  s.frameCount = 7;  // errors from before the open are not reported
  ASSERT_TRUE(device.status(errors, queued));
  EXPECT_EQ(errors, 0u);
  // queued is the FIONREAD count: 3 bytes in data.
  EXPECT_EQ(queued, 3u);
  s.frameCount = 8;
  ASSERT_TRUE(device.status(errors, queued));
  // The count rose from 7 to 8, and that single new frame error becomes commerr::Frame.
  EXPECT_EQ(errors, commerr::Frame);
  ASSERT_TRUE(device.status(errors, queued));
  // The count has not changed since the last call, so the bit is not reported again.
  EXPECT_EQ(errors, 0u);
  s.counters = false;
  ASSERT_TRUE(device.status(errors, queued));
  // When the counters cannot be read, status still succeeds, with no error bits.
  EXPECT_EQ(errors, 0u);
}

TEST_F(ScriptedDevice, CloseWaitsForPendingOutputAtMostASecond) {
  s.outq = 5;  // CTS held off: the bytes never leave
  device.close();
  EXPECT_FALSE(device.isOpen());
  EXPECT_GE(s.now, 1000u);
  // The wait ends about one second of fake time after close starts, whatever is still queued.
  EXPECT_LE(s.now, 1010u);
  // Output still queued at that point is dropped with one TCOFLUSH.
  EXPECT_EQ(s.flushes, std::vector<int>{TCOFLUSH});
  ASSERT_TRUE(device.open("/dev/ttyFAKE"));
  s.outq = 0;
  device.close();
  EXPECT_EQ(s.flushes.size(), 1u);  // nothing pending: nothing dropped
}

TEST(ScriptedOpen, ABusyDeviceIsClosedAgainAndSaysSo) {
  Scripted s;
  SerialCalls c = s.calls();
  int closes = 0;
  c.flock = [](int, int) {
    errno = EWOULDBLOCK;
    return -1;
  };
  // Counts closes, so the test can check that the descriptor opened before the lock failed is
  // closed exactly once.
  c.close = [&](int) { return ++closes, 0; };
  PosixSerialDevice d{c};
  EXPECT_FALSE(d.open("/dev/ttyFAKE"));
  EXPECT_FALSE(d.isOpen());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(d.lastError(), "the device is in use by another program");
}

// ---- low latency on USB converters ----

// /dev/null (1:3) stands in for the converter's node, with a sysfs tree that names its
// driver and holds its latency timer; the serial ioctls are recorded and scripted.
struct LatencyRig {
  fs::path sys = fs::temp_directory_path() / ("quillon-latency-" + std::to_string(getpid()));
  // The folders follow the sysfs layout used for the identity test: the tty, its interface and the
  // USB device.
  fs::path port = sys / "devices" / "usb1" / "1-2" / "1-2:1.0" / "ttyUSB0";
  Scripted s;
  int flags = 0;         // the driver's serial flags
  int getErr = 0;        // TIOCGSERIAL fails with this
  int setErr = 0;        // TIOCSSERIAL fails with this
  // When false, TIOCSSERIAL accepts the call but drops the low-latency bit, so the flag never
  // takes.
  bool flagSticks = true;
  std::vector<int> setFlags;  // every TIOCSSERIAL, by its flags

  explicit LatencyRig(const std::string& driver, const char* timer) {
    fs::remove_all(sys);
    fs::create_directories(port);
    fs::create_directories(sys / "bus" / "usb-serial" / "drivers" / driver);
    fs::create_symlink(sys / "bus" / "usb-serial" / "drivers" / driver, port / "driver");
    fs::create_directories(sys / "dev" / "char" / "1:3");
    fs::create_symlink(port, sys / "dev" / "char" / "1:3" / "device");
    // With timer null, the tree has no latency_timer file.
    if (timer) std::ofstream((port / "latency_timer").string()) << timer << "\n";
  }
  ~LatencyRig() { fs::remove_all(sys); }
  std::string timer() const { return sysfs_read(port / "latency_timer"); }
  static std::string sysfs_read(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
  }
  SerialCalls calls() {
    SerialCalls c = s.calls();
    auto inner = c.ioctl;
    // Only the two serial-struct ioctls are handled here; every other request goes to the scripted
    // table.
    c.ioctl = [this, inner](int fd, unsigned long request, void* arg) {
      auto* ss = static_cast<serial_struct*>(arg);
      if (request == TIOCGSERIAL) {
        if (getErr) return errno = getErr, -1;
        *ss = {};
        ss->flags = flags;
        return 0;
      }
      if (request == TIOCSSERIAL) {
        setFlags.push_back(ss->flags);
        if (setErr) return errno = setErr, -1;
        // A set without the low-latency bit always sticks, so restoring the old flags works even
        // when flagSticks is false.
        if (flagSticks || !(ss->flags & ASYNC_LOW_LATENCY)) flags = ss->flags;
        return 0;
      }
      return inner(fd, request, arg);
    };
    return c;
  }
};

TEST(LowLatency, AnFtdiPortIsAskedForLowLatencyAndGetsItsSettingBack) {
  const int spd = ASYNC_SPD_HI;  // another flag of the port, kept as it was
  const struct {
    const char* what;
    int getErr, setErr;
    bool sticks;
    const char* timerFile;    // nullptr: the tree has none; "dir": not writable
    const char* timerWhileOpen;
    bool noted;
  } cases[] = {
      {"flag taken", 0, 0, true, "16", "16", false},
      {"flag refused, timer written", 0, EPERM, true, "16", "1", false},
      {"flag ignored, timer written", 0, 0, false, "16", "1", false},
      {"no serial ioctls, timer written", ENOTTY, 0, true, "16", "1", false},
      {"flag refused, no timer", 0, EPERM, true, nullptr, "", true},
      {"flag refused, timer not writable", 0, EPERM, true, "dir", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool dir = c.timerFile && std::string(c.timerFile) == "dir";
    LatencyRig rig("ftdi_sio", dir ? nullptr : c.timerFile);
    // A folder in place of the timer file makes the write fail.
    if (dir) fs::create_directories(rig.port / "latency_timer");
    rig.flags = spd;
    rig.getErr = c.getErr;
    rig.setErr = c.setErr;
    rig.flagSticks = c.sticks;
    PosixSerialDevice device(rig.calls());
    device.setSysfsRoot(rig.sys.string());
    ASSERT_TRUE(device.open("/dev/null")) << device.lastError();
    if (c.getErr == 0) {
      ASSERT_FALSE(rig.setFlags.empty());
      // The first set keeps the port's other flags and adds low latency.
      EXPECT_EQ(rig.setFlags[0], spd | ASYNC_LOW_LATENCY);
    }
    if (!dir) {
      EXPECT_EQ(rig.timer(), c.timerWhileOpen);
    }
    if (c.noted) {
      EXPECT_NE(device.latencyNote().find("latency stays as it is"), std::string::npos) << device.latencyNote();
      // The note is a single line.
      EXPECT_EQ(device.latencyNote().find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(device.latencyNote(), "");
    }
    device.close();
    // What the port had before the open is what it has after the close.
    EXPECT_EQ(rig.flags, spd);
    if (c.timerFile && !dir) {
      EXPECT_EQ(rig.timer(), c.timerFile);
    }
  }
}

TEST(LowLatency, OtherDriversAndPortsAlreadyLowAreLeftAlone) {
  // cdc_acm ports are not touched, and neither is an ftdi_sio port already in low latency: no flag
  // set, no timer write, no note.
  for (const auto& [driver, flags] : {std::pair{"cdc_acm", 0}, {"ftdi_sio", ASYNC_LOW_LATENCY}}) {
    SCOPED_TRACE(driver);
    LatencyRig rig(driver, "16");
    rig.flags = flags;
    PosixSerialDevice device(rig.calls());
    device.setSysfsRoot(rig.sys.string());
    ASSERT_TRUE(device.open("/dev/null"));
    device.close();
    EXPECT_TRUE(rig.setFlags.empty());
    EXPECT_EQ(rig.timer(), "16");
    EXPECT_EQ(device.latencyNote(), "");
  }
}

}  // namespace
}  // namespace quillon
