#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_clock.h"
#include "fakes/fake_serial_device.h"
#include "fakes/fake_wait_control.h"
#include "link/link.h"

namespace quillon {
namespace {

using test::FakeClock;
using test::FakeSerialDevice;
using test::FakeWaitControl;

struct LinkFixture : ::testing::Test {
  TerminalState state;
  FakeSerialDevice device;
  FakeClock clock;
  Link link{state, device, clock};

  void open(int port = 3, int32_t baud = 115200) { ASSERT_EQ(link.openPort(port, baud), 1); }
};

// ---- opening and closing ----

TEST_F(LinkFixture, OpensTheWindowsDeviceNameOfEachPortNumber) {
  device.existing.insert("\\\\.\\COM10");
  const struct {
    int port;
    const char* name;
  } cases[] = {{1, "COM1"}, {9, "COM9"}, {10, "\\\\.\\COM10"}, {12, "\\\\.\\COM12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(Link::comDeviceName(c.port), c.name);
    device.openedPaths.clear();
    link.openPort(c.port, 9600);
    ASSERT_EQ(device.openedPaths.size(), 1u);
    EXPECT_EQ(device.openedPaths[0], c.name);
    link.closePort();
  }
}

TEST_F(LinkFixture, OpenUsesTheResolverAndFailsWhenItKnowsNoPath) {
  device.existing.insert("/dev/ttyUSB0");
  link.setPathResolver([](int port) { return port == 33 ? std::string("/dev/ttyUSB0") : ""; });
  EXPECT_EQ(link.openPort(33, 9600), 1);
  EXPECT_EQ(device.openedPath, "/dev/ttyUSB0");
  link.closePort();
  device.openedPaths.clear();
  EXPECT_EQ(link.openPort(34, 9600), 0);
  EXPECT_TRUE(device.openedPaths.empty());
  EXPECT_FALSE(link.comOpen());
  EXPECT_NE(link.lastError().find("COM34"), std::string::npos);
}

TEST_F(LinkFixture, OpenConfiguresRateAndHandshakeAndRaisesTheLines) {
  state.rtsCts = 1;
  open(3, 57600);
  EXPECT_EQ(device.baud, 57600u);
  EXPECT_TRUE(device.flowControl);
  EXPECT_EQ(device.dtrRtsRaises, 1);
  EXPECT_EQ(link.currentBaud(), 57600u);
  link.closePort();
  state.rtsCts = 0;
  open(3, 9600);
  EXPECT_FALSE(device.flowControl);
}

TEST_F(LinkFixture, FailedOpenLeavesNothingOpen) {
  EXPECT_EQ(link.openPort(7, 9600), 0);  // no such device
  EXPECT_FALSE(link.anyOpen());
  EXPECT_EQ(link.lastError(), "COM7: No such file or directory");
  device.refuseSettings = true;
  EXPECT_EQ(link.openPort(3, 9600), 0);
  EXPECT_FALSE(device.opened);
  EXPECT_FALSE(link.anyOpen());
}

TEST_F(LinkFixture, ADeviceWithoutModemLinesStillOpens) {
  device.noModemLines = true;
  EXPECT_EQ(link.openPort(3, 9600), 1);
}

TEST_F(LinkFixture, OpeningAgainReleasesTheEarlierDevice) {
  open(3);
  open(2);
  EXPECT_EQ(device.closes, 1);
  EXPECT_EQ(device.openedPath, "COM2");
}

TEST_F(LinkFixture, CloseWaitsFirstAndDropsWaitingInput) {
  link.closePort();  // nothing open: only the wait
  EXPECT_EQ(clock.slept, 50u);
  open();
  device.deliver("abc");
  link.closePort();
  EXPECT_EQ(clock.slept, 100u);
  EXPECT_TRUE(device.input.empty());
  EXPECT_FALSE(link.comOpen());
}

TEST_F(LinkFixture, PortLostClosesAVanishedPortAndEverythingTakesTheNoLinkBranch) {
  EXPECT_EQ(link.portLost(), 0);  // no link
  open();
  EXPECT_EQ(link.portLost(), 0);
  device.lost = true;
  EXPECT_EQ(link.portLost(), 1);
  EXPECT_FALSE(link.comOpen());
  EXPECT_EQ(link.portLost(), 0);
  uint8_t buf[2];
  EXPECT_EQ(link.readByteTimed(5), -1);
  EXPECT_EQ(link.readBlockTimed(buf, 2, 5), -1);
  EXPECT_EQ(link.writeByte('x'), 0);
  EXPECT_EQ(link.writeBlock(buf, 2), 0);
  EXPECT_EQ(link.writeBlock(buf, 0), 1);
  EXPECT_EQ(link.inputCount(), -1);
  EXPECT_EQ(link.queryBaudRate(), 0u);
}

// ---- reopening a lost port onto the same device only ----

DeviceIdentity pty(std::string link = "") {
  DeviceIdentity id;
  id.kind = DeviceIdentity::Kind::PseudoTerminal;
  id.major = 136;
  id.link = std::move(link);
  return id;
}

DeviceIdentity ofDriver(uint32_t major, std::string driver, std::string usb = "") {
  DeviceIdentity id;
  id.kind = DeviceIdentity::Kind::Device;
  id.major = major;
  id.driver = std::move(driver);
  id.usb = std::move(usb);
  return id;
}

TEST(SameDevice, OnlyTheDeviceThatWentAwayCountsAsComingBack) {
  DeviceIdentity missing;
  missing.kind = DeviceIdentity::Kind::Missing;
  const struct {
    const char* name;
    DeviceIdentity was, now;
    bool same;
  } cases[] = {
      {"a name the backend cannot look behind", {}, pty(), true},
      {"a pty number taken by another program", pty(), pty(), false},
      {"the old link leads to the reused number", pty("5:77:100.1"), pty("5:77:100.1"), false},
      {"a link made anew for a new pty", pty("5:77:100.1"), pty("5:78:120.5"), true},
      {"a pty where a device was", ofDriver(188, "ftdi_sio"), pty(), false},
      {"a device where a pty was", pty("5:77:100.1"), ofDriver(188, "ftdi_sio"), false},
      {"the converter plugged in again", ofDriver(188, "ftdi_sio", "0403:6001:A1"),
       ofDriver(188, "ftdi_sio", "0403:6001:A1"), true},
      {"another converter of the same kind", ofDriver(188, "ftdi_sio", "0403:6001:A1"),
       ofDriver(188, "ftdi_sio", "0403:6001:B7"), false},
      {"a converter of another driver", ofDriver(188, "ftdi_sio"), ofDriver(188, "pl2303"), false},
      {"another driver's number", ofDriver(166, "cdc_acm"), ofDriver(188, "cdc_acm"), false},
      {"a UART with no USB behind it", ofDriver(4, "serial8250"), ofDriver(4, "serial8250"), true},
      {"driver unknown when opened", ofDriver(188, ""), ofDriver(188, "ch341"), true},
      {"nothing there", ofDriver(188, "ftdi_sio"), missing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameDevice(c.was, c.now), c.same);
  }
}

struct LostPortFixture : LinkFixture {
  const std::string path = "/dev/pts/7";
  LostPortFixture() {
    device.existing.insert(path);
    link.setPathResolver([this](int) { return path; });
  }
  // Opens the port on `was`, loses it, and gives the path to `now`.
  void loseTo(const DeviceIdentity& was, const DeviceIdentity& now, int port = 3) {
    device.identities[path] = was;
    open(port);
    device.lost = true;
    ASSERT_EQ(link.portLost(), 1);
    device.lost = false;
    device.identities[path] = now;
    device.openedPaths.clear();
  }
};

TEST_F(LostPortFixture, AnotherDeviceUnderTheNameIsNotOpenedAtAll) {
  const struct {
    const char* name;
    int port;
    DeviceIdentity was, now;
    const char* why;
  } cases[] = {
      {"pty", 3, pty(), pty(), "cannot come back"},
      {"converter", 4, ofDriver(188, "ftdi_sio", "0403:6001:A1"),
       ofDriver(188, "ftdi_sio", "0403:6001:B7"), "another device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loseTo(c.was, c.now, c.port);
    EXPECT_EQ(link.openPort(c.port, 115200), 0);
    EXPECT_EQ(link.openPort(c.port, 115200), 0);  // and on every later try
    // Not even a brief open: that would take the other program's terminal away.
    EXPECT_TRUE(device.openedPaths.empty());
    EXPECT_FALSE(link.comOpen());
    EXPECT_NE(link.lastError().find(path), std::string::npos);
    EXPECT_NE(link.lastError().find(c.why), std::string::npos) << link.lastError();
  }
}

TEST_F(LostPortFixture, TheSameDeviceComesBackAndAnotherPortIsNotHeldBack) {
  loseTo(ofDriver(188, "ftdi_sio", "0403:6001:A1"), ofDriver(188, "ftdi_sio", "0403:6001:A1"));
  EXPECT_EQ(link.openPort(3, 115200), 1);
  EXPECT_EQ(device.openedPaths, std::vector<std::string>{path});

  // A pty lost for good: the user may still take another port, and the pty's number,
  // once opened by choice, is a port like any other again.
  loseTo(pty(), pty());
  EXPECT_EQ(link.openPort(3, 115200), 0);
  link.setPathResolver([this](int port) { return port == 4 ? std::string("COM1") : path; });
  EXPECT_EQ(link.openPort(4, 115200), 1);
  EXPECT_EQ(device.openedPath, "COM1");
  EXPECT_EQ(link.openPort(3, 115200), 1);
  EXPECT_EQ(device.openedPath, path);
}

TEST_F(LostPortFixture, AClosedPortIsNotALostOne) {
  // Released to another tool and taken back: the name is opened as it is.
  device.identities[path] = pty();
  open();
  link.closePort();
  EXPECT_EQ(link.openPort(3, 115200), 1);
}

TEST_F(LinkFixture, HandshakeAndRateChangeOnlyTouchAnOpenPort) {
  state.rtsCts = 1;
  link.setHandshake(0);  // no link: nothing changes
  EXPECT_EQ(state.rtsCts, 1);
  EXPECT_EQ(link.setBaudRate(19200), 1);  // no link: 1

  open(3, 9600);
  link.setHandshake(0);
  EXPECT_EQ(state.rtsCts, 0);
  EXPECT_FALSE(device.flowControl);
  EXPECT_EQ(link.setBaudRate(460800), 1);
  EXPECT_EQ(device.baud, 460800u);
  EXPECT_EQ(link.queryBaudRate(), 460800u);
  EXPECT_FALSE(device.flowControl);  // the rate change keeps the handshake as set

  device.refuseSettings = true;
  EXPECT_EQ(link.setBaudRate(921600), 0);
  EXPECT_EQ(link.currentBaud(), 460800u);
}

// ---- input count and purge ----

TEST_F(LinkFixture, LineErrorsAreReportedOnceAsANegatedMask) {
  open();
  device.deliver("xy");
  device.pendingErrors = commerr::Frame;
  EXPECT_EQ(link.inputCount(), -8);
  EXPECT_EQ(link.inputCount(), 2);
  device.pendingErrors = commerr::Overrun | commerr::Parity;
  EXPECT_EQ(link.inputCount(), -6);
  EXPECT_EQ(device.input.size(), 2u);  // nothing discarded
}

TEST_F(LinkFixture, PurgeReadsOneMoreTimeThanBytesWaiting) {
  open();
  device.deliver("12345");
  device.pendingErrors = commerr::Break;  // cleared by the first query, then 5 counted
  device.readCalls = 0;
  link.purgeInput();
  EXPECT_EQ(device.readCalls, 6);
  EXPECT_TRUE(device.input.empty());
}

TEST_F(LinkFixture, PurgeGivesUpWhenTheStatusKeepsFailing) {
  open();
  device.lost = true;
  device.statusCalls = 0;
  link.purgeInput();
  EXPECT_EQ(device.statusCalls, Link::kPurgeStatusTries);
  EXPECT_EQ(device.readCalls, 0);
}

TEST_F(LinkFixture, PurgeWithoutLinkDoesNothing) {
  link.purgeInput();
  EXPECT_EQ(device.statusCalls, 0);
  EXPECT_EQ(device.readCalls, 0);
}

// ---- timed reads ----

TEST_F(LinkFixture, ReadByteTimedTellsEveryByteFromNothing) {
  open();
  EXPECT_EQ(link.readByteTimed(0), -1);
  EXPECT_EQ(device.readCalls, 1);
  device.deliver(std::vector<uint8_t>{0x00, 0xFF, 'A'});
  EXPECT_EQ(link.readByteTimed(0), 0);
  EXPECT_EQ(link.readByteTimed(0), 255);
  EXPECT_EQ(link.readByteTimed(10), 'A');
  EXPECT_EQ(clock.yields, 0u);  // a byte that is there costs no waiting
}

TEST_F(LinkFixture, ReadByteTimedGivesUpAtTheBudgetsTickChange) {
  open();
  const uint32_t start = clock.now();
  EXPECT_EQ(link.readByteTimed(50), -1);
  const uint32_t elapsed = clock.now() - start;
  EXPECT_EQ(clock.yields, 50u);  // one yield per tick change, none in between
  EXPECT_GT(elapsed, 490u);
  EXPECT_LE(elapsed, 502u);
  // It looks at the port at least once per tick and sleeps in between instead of
  // spinning (this device cannot wait for input, so the clock does the sleeping).
  EXPECT_GE(device.readCalls, 50);
  EXPECT_LE(device.readCalls, 52);
  EXPECT_GE(clock.slept, 400u);  // the fake clock also moves 1 ms per reading
}

TEST_F(LinkFixture, ReadByteTimedTakesAByteThatArrivesWhileWaiting) {
  open();
  clock.onYield = [&] {
    if (clock.yields == 7) device.deliver("Z");
  };
  EXPECT_EQ(link.readByteTimed(50), 'Z');
  EXPECT_EQ(clock.yields, 7u);
}

TEST_F(LinkFixture, TickCountIsTenMillisecondsAndSurvivesTheWrap) {
  FakeClock late(0xFFFFFFFFu - 200, 1);
  Link l{state, device, late};
  EXPECT_EQ(l.tickCount(), (0xFFFFFFFFu - 200) / 10);
  ASSERT_EQ(l.openPort(3, 9600), 1);
  const uint32_t start = late.now();
  EXPECT_EQ(l.readByteTimed(50), -1);
  const uint32_t elapsed = late.now() - start;  // across the wrap
  EXPECT_LT(late.now(), start);                 // it did wrap
  EXPECT_EQ(late.yields, 50u);
  EXPECT_GT(elapsed, 480u);
  EXPECT_LE(elapsed, 502u);
}

TEST_F(LinkFixture, ReadBlockTimedIsAllOrNothing) {
  open();
  uint8_t buf[8] = {};
  device.deliver("ab");
  EXPECT_EQ(link.readBlockTimed(buf, 3, 0), 0);
  EXPECT_EQ(device.input.size(), 2u);  // left queued
  EXPECT_EQ(device.readCalls, 0);
  EXPECT_EQ(link.readBlockTimed(buf, 3, 20), 0);
  EXPECT_EQ(clock.yields, 20u);
  EXPECT_EQ(device.input.size(), 2u);

  device.deliver("c");
  EXPECT_EQ(link.readBlockTimed(buf, 3, 0), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_EQ(link.readBlockTimed(buf, 0, 5), 0);
}

TEST_F(LinkFixture, ReadBlockTimedWaitsForTheRestAndCollectsPieces) {
  open();
  device.readLimit = 2;  // the driver hands bytes over two at a time
  device.deliver("12");
  clock.onYield = [&] {
    if (clock.yields == 4) device.deliver("345");
  };
  uint8_t buf[5] = {};
  EXPECT_EQ(link.readBlockTimed(buf, 5, 50), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "12345");
  EXPECT_TRUE(device.input.empty());
}

TEST_F(LinkFixture, ReadBlockTimedCountsALineErrorAsTooFew) {
  open();
  device.deliver("abcd");
  device.pendingErrors = commerr::Frame;
  uint8_t buf[4];
  EXPECT_EQ(link.readBlockTimed(buf, 4, 0), 0);
  EXPECT_EQ(link.readBlockTimed(buf, 4, 0), 4);
}

// ---- CTS and writes ----

TEST_F(LinkFixture, CtsBlockedByHandshakeAndModemStatus) {
  const struct {
    int rtsCts;
    bool open;
    bool cts;
    bool lost;
    int expected;
  } cases[] = {
      {1, true, true, false, 0},  {1, true, false, false, 1}, {1, true, true, true, -1},
      {0, true, false, false, 0}, {0, true, true, true, 0},   {1, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rtsCts << c.open << c.cts << c.lost);
    device.lost = false;
    link.closePort();
    if (c.open) open();
    state.rtsCts = c.rtsCts;
    device.cts = c.cts;
    device.lost = c.lost;
    EXPECT_EQ(link.ctsBlocked(), c.expected);
  }
}

TEST_F(LinkFixture, WriteWithCtsOffGivesUpAfterTheTimeoutAndSendsNothing) {
  state.rtsCts = 1;
  state.transferTimeout = 30;
  open();
  device.cts = false;
  const uint32_t start = clock.now();
  EXPECT_EQ(link.writeByte('x'), 0);
  EXPECT_EQ(clock.yields, 31u);  // waits until more than 30 ticks have passed
  EXPECT_GE(clock.now() - start, 300u);
  EXPECT_LE(clock.now() - start, 312u);
  const uint8_t block[3] = {1, 2, 3};
  EXPECT_EQ(link.writeBlock(block, 3), 0);
  EXPECT_TRUE(device.written.empty());

  device.lost = true;  // modem status unreadable counts as blocked too
  device.cts = true;
  EXPECT_EQ(link.writeByte('y'), 0);
  EXPECT_TRUE(device.written.empty());
}

TEST_F(LinkFixture, WriteIgnoresCtsWithoutHandshake) {
  state.rtsCts = 0;
  open();
  device.cts = false;
  EXPECT_EQ(link.writeByte(0xFF), 1);
  EXPECT_EQ(clock.yields, 0u);
  EXPECT_EQ(device.written, std::vector<uint8_t>{0xFF});
}

TEST_F(LinkFixture, WriteGoesOutOnceCtsComesBack) {
  state.rtsCts = 1;
  state.transferTimeout = 500;
  open();
  device.cts = false;
  clock.onYield = [&] {
    if (clock.yields == 12) device.cts = true;
  };
  const uint8_t block[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(link.writeBlock(block, 4), 1);
  EXPECT_EQ(clock.yields, 12u);
  EXPECT_EQ(device.writeSizes, std::vector<size_t>{4});  // one write of the whole block
}

TEST_F(LinkFixture, ANegativeTimeoutMeansNoWaitNotNoWrite) {
  state.rtsCts = 1;
  state.transferTimeout = -5;
  open();
  EXPECT_EQ(link.writeByte('a'), 1);
  device.cts = false;
  EXPECT_EQ(link.writeByte('b'), 0);
  EXPECT_EQ(device.written, std::vector<uint8_t>{'a'});
}

TEST_F(LinkFixture, AShortOrFailedWriteIsNotASuccess) {
  state.rtsCts = 0;
  open();
  device.writeLimit = 2;
  const uint8_t block[3] = {1, 2, 3};
  EXPECT_EQ(link.writeBlock(block, 3), 0);
  EXPECT_EQ(link.writeBlock(block, 2), 1);
  EXPECT_EQ(link.writeBlock(block, 0), 1);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// ---- waits that sleep and that the user can end ----

TEST_F(LinkFixture, ADeviceThatCanWaitIsWaitedOnAndWakesTheReadWhenAByteComes) {
  open();
  // The device plays a wait of the real kind: time passes inside it, and on the fifth
  // wait a byte arrives part-way through the tick.
  device.onWaitReadable = [&](uint32_t ms) {
    if (device.waits == 5) {
      clock.advance(3);
      device.deliver("Q");
    } else {
      clock.advance(ms);
    }
    return true;
  };
  EXPECT_EQ(link.readByteTimed(50), 'Q');
  EXPECT_EQ(device.waits, 5);
  EXPECT_EQ(clock.slept, 0u);  // the device did the waiting, not the clock
  EXPECT_LE(device.readCalls, 6);

  // The block read waits the same way while nothing has come, and gives up on time.
  uint8_t buf[4] = {};
  const uint32_t start = clock.now();
  EXPECT_EQ(link.readBlockTimed(buf, 4, 20), 0);
  EXPECT_GE(clock.now() - start, 190u);
  EXPECT_LE(clock.now() - start, 212u);
  EXPECT_LE(device.statusCalls, 2 * 21 + 2);
}

TEST_F(LinkFixture, EveryWaitEndsAsOnItsTimeOutWhenTheUserAsksAndLaterWaitsGiveUpAtOnce) {
  state.rtsCts = 1;
  state.transferTimeout = 500;
  const struct {
    const char* name;
    std::function<long(Link&)> wait;
    long timedOut;
  } cases[] = {
      {"readByteTimed", [](Link& l) { return static_cast<long>(l.readByteTimed(500)); }, -1},
      {"readBlockTimed", [](Link& l) {
         uint8_t buf[8];
         return l.readBlockTimed(buf, 8, 500);
       }, 0},
      {"CTS wait of writeByte", [](Link& l) { return static_cast<long>(l.writeByte('x')); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevice dev;
    dev.cts = false;
    FakeClock clk;
    Link l{state, dev, clk};
    ASSERT_EQ(l.openPort(3, 9600), 1);
    FakeWaitControl esc(8);  // ESC is seen at the eighth look
    l.setWaitControl(&esc);
    const uint32_t start = clk.now();
    EXPECT_EQ(c.wait(l), c.timedOut);
    const uint32_t first = clk.now() - start;
    EXPECT_GE(first, 60u);   // it did wait a while...
    EXPECT_LE(first, 100u);  // ...and not the 5 s of its budget
    // The request stands until the command is over: the next wait makes one attempt.
    const uint32_t again = clk.now();
    EXPECT_EQ(c.wait(l), c.timedOut);
    EXPECT_LE(clk.now() - again, 10u);
    EXPECT_TRUE(dev.written.empty());
  }
}

TEST_F(LinkFixture, WithoutAStopRequestTheWaitsKeepTheirFullTime) {
  open();
  FakeWaitControl never;
  link.setWaitControl(&never);
  const uint32_t start = clock.now();
  EXPECT_EQ(link.readByteTimed(50), -1);
  EXPECT_GE(clock.now() - start, 490u);
  EXPECT_LE(clock.now() - start, 502u);
  EXPECT_GE(never.asked, 50);  // asked once per tick: a key is seen within a tick
  EXPECT_LE(never.asked, 52);
}

}  // namespace
}  // namespace quillon
