#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/serial_device_win32.h"
#include "scripted_port.h"

namespace quillon {
namespace {

using test::ScriptedPort;

TEST(Win32SerialDevice, OpenAppliesTimeoutsAndSettings) {
  ScriptedPort port;
  Win32SerialDevice dev(port.calls());
  ASSERT_TRUE(dev.open("\\\\.\\COM10"));
  EXPECT_EQ(port.opened, (std::vector<std::string>{"\\\\.\\COM10"}));
  // Reads return at once with what has arrived.
  EXPECT_EQ(port.timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(port.timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(port.timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(port.timeouts.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(port.timeouts.WriteTotalTimeoutConstant, 1000u);

  ASSERT_TRUE(dev.configure(115200, true));
  const DCB& d = port.applied.back();
  EXPECT_EQ(d.BaudRate, 115200u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  EXPECT_TRUE(d.fBinary);
  EXPECT_TRUE(d.fOutxCtsFlow);
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_FALSE(d.fOutX);
  EXPECT_FALSE(d.fInX);
  EXPECT_FALSE(d.fOutxDsrFlow);

  ASSERT_TRUE(dev.setFlowControl(false));
  EXPECT_FALSE(port.applied.back().fOutxCtsFlow);
  EXPECT_EQ(port.applied.back().fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_EQ(port.applied.back().BaudRate, 115200u);
  EXPECT_EQ(dev.queryBaud(), 115200u);

  dev.raiseDtrRts();
  EXPECT_EQ(port.escapes, (std::vector<DWORD>{SETDTR, SETRTS}));
}

TEST(Win32SerialDevice, OpenFailuresSayWhy) {
  const struct {
    DWORD error;
    const char* text;
  } cases[] = {{ERROR_FILE_NOT_FOUND, "(error 2)"}, {ERROR_ACCESS_DENIED, "in use by another program"}};
  for (const auto& c : cases) {
    ScriptedPort port;
    port.openError = c.error;
    Win32SerialDevice dev(port.calls());
    EXPECT_FALSE(dev.open("\\\\.\\COM3"));
    EXPECT_FALSE(dev.isOpen());
    EXPECT_NE(dev.lastError().find(c.text), std::string::npos) << dev.lastError();
  }
}

// A port whose modem status was never readable (a pseudo-terminal under wine) counts
// as CTS on and is not lost; one whose status stops being readable is lost.
TEST(Win32SerialDevice, ModemStatusNeverReadableIsNeitherLostNorCtsOff) {
  ScriptedPort port;
  port.modemReadable = false;
  Win32SerialDevice dev(port.calls());
  ASSERT_TRUE(dev.open("\\\\.\\COM7"));
  for (int i = 0; i < 3; ++i) {
    uint32_t bits = 0;
    ASSERT_TRUE(dev.modemStatus(bits));
    EXPECT_TRUE(bits & kModemCtsOn);
  }
}

TEST(Win32SerialDevice, ModemStatusThatStopsBeingReadableIsALostPort) {
  ScriptedPort port;
  Win32SerialDevice dev(port.calls());
  ASSERT_TRUE(dev.open("\\\\.\\COM7"));
  uint32_t bits = 0;
  port.modemBits = 0;
  ASSERT_TRUE(dev.modemStatus(bits));
  EXPECT_FALSE(bits & kModemCtsOn);  // readable and CTS really off
  port.modemReadable = false;
  EXPECT_FALSE(dev.modemStatus(bits));
  // A new open starts afresh.
  dev.close();
  ASSERT_TRUE(dev.open("\\\\.\\COM7"));
  EXPECT_TRUE(dev.modemStatus(bits));
}

// Without modem lines the loss of the port shows as a failing status query or read,
// also a read that was pending when the device went.
TEST(Win32SerialDevice, FailingStatusOrReadMakesAPortWithoutModemLinesLost) {
  for (const char* how : {"status", "read", "pending read"}) {
    ScriptedPort port;
    port.modemReadable = false;
    Win32SerialDevice dev(port.calls());
    ASSERT_TRUE(dev.open("\\\\.\\COM7"));
    uint32_t bits = 0, errors = 0, queued = 0;
    ASSERT_TRUE(dev.modemStatus(bits));
    uint8_t b = 0;
    if (how == std::string("status")) {
      port.statusWorks = false;
      EXPECT_FALSE(dev.status(errors, queued));
    } else if (how == std::string("read")) {
      port.readWorks = false;
      EXPECT_EQ(dev.read(&b, 1), -1);
    } else {
      ASSERT_EQ(dev.read(&b, 1), 0);  // nothing yet: the read stays pending
      port.fail(ERROR_DEVICE_REMOVED);
      EXPECT_EQ(dev.read(&b, 1), -1);
      EXPECT_NE(dev.lastError().find("(error 1617)"), std::string::npos) << dev.lastError();
    }
    EXPECT_FALSE(dev.modemStatus(bits)) << how;
  }
}

// The loop sleeps on the pending read's event. Bytes must end that sleep, and those the
// read has taken must still count as waiting and come out in order.
TEST(Win32SerialDevice, ArrivingBytesEndTheWaitAndNoneAreMissed) {
  ScriptedPort port;
  Win32SerialDevice dev(port.calls());
  ASSERT_TRUE(dev.open("\\\\.\\COM7"));
  ASSERT_TRUE(dev.canWaitForArrival());

  bool ready = true;
  const HANDLE event = dev.arrivalEvent(ready);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(ready);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Nothing there: the read that returned at once found nothing, and one that waits
  // for a byte is pending.
  EXPECT_EQ(port.timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(port.timeouts.ReadTotalTimeoutConstant, Win32SerialDevice::kArrivalReadMs);
  // Reading and asking again while nothing came keep the one pending read.
  uint8_t buf[8] = {};
  EXPECT_EQ(dev.read(buf, sizeof buf), 0);
  dev.arrivalEvent(ready);
  uint32_t errors = 0, queued = 0;
  ASSERT_TRUE(dev.status(errors, queued));
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(port.log, (std::vector<std::string>{"read", "read"}));

  port.arrive("ab");
  port.incoming += "cd";  // more behind them in the driver's queue
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(dev.waitReadable(20000));
  ASSERT_TRUE(dev.status(errors, queued));
  EXPECT_EQ(queued, 4u);
  std::string got;
  for (long n; (n = dev.read(buf, 1)) > 0;) got += static_cast<char>(buf[0]);
  EXPECT_EQ(got, "abcd");
  // While bytes come, a read takes all that is there at once, not a byte at a time.
  port.arrive("xyz");  // the pending one-byte read takes the first
  EXPECT_EQ(dev.read(buf, sizeof buf), 1);
  EXPECT_EQ(dev.read(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "yz");
  EXPECT_EQ(port.timeouts.ReadIntervalTimeout, MAXDWORD);

  // Bytes already there when the wait is asked for: no waiting.
  port.arrive("e");
  EXPECT_EQ(dev.arrivalEvent(ready), event);
  EXPECT_TRUE(ready);
  EXPECT_TRUE(dev.waitReadable(20000));
  EXPECT_EQ(dev.read(buf, sizeof buf), 1);

  // Bytes the driver holds behind a pending read that has not taken them yet (wine
  // ends it only once the thread waits) are counted, so they must be readable now.
  port.lateCompletion = true;
  EXPECT_EQ(dev.read(buf, 1), 0);
  port.arrive("fg");
  ASSERT_TRUE(dev.status(errors, queued));
  EXPECT_EQ(queued, 2u);
  EXPECT_EQ(dev.read(buf, 1), 1);
  EXPECT_EQ(dev.read(buf + 1, 1), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "fg");
  port.lateCompletion = false;

  // An overrun cleared by a look at the queue is still reported by the next status query.
  port.lineErrors = CE_OVERRUN;
  EXPECT_EQ(dev.read(buf, 1), 0);
  ASSERT_TRUE(dev.status(errors, queued));
  EXPECT_EQ(errors, commerr::Overrun);
  ASSERT_TRUE(dev.status(errors, queued));
  EXPECT_EQ(errors, 0u);

  // The pending read ends before the handle goes.
  EXPECT_EQ(dev.read(buf, 1), 0);
  ASSERT_NE(port.pending, nullptr);
  port.log.clear();
  dev.close();
  EXPECT_EQ(port.log, (std::vector<std::string>{"cancel", "close"}));
  EXPECT_FALSE(dev.canWaitForArrival());
}

// A driver whose reads end at once with nothing cannot be slept on: the caller paces
// itself (short steps), and the port still delivers what comes.
TEST(Win32SerialDevice, APortWhoseReadsDoNotWaitIsPolledInstead) {
  ScriptedPort port;
  port.readsWait = false;
  Win32SerialDevice dev(port.calls());
  ASSERT_TRUE(dev.open("\\\\.\\COM7"));
  bool ready = true;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dev.arrivalEvent(ready), nullptr);
  EXPECT_FALSE(ready);
  EXPECT_FALSE(dev.canWaitForArrival());
  EXPECT_FALSE(dev.waitReadable(20000));
  port.incoming = "z";
  uint8_t b = 0;
  EXPECT_EQ(dev.read(&b, 1), 1);
  EXPECT_EQ(b, 'z');
  // A new open tries the wait again.
  port.readsWait = true;
  ASSERT_TRUE(dev.open("\\\\.\\COM7"));
  EXPECT_TRUE(dev.canWaitForArrival());
  EXPECT_NE(dev.arrivalEvent(ready), nullptr);
}

// The real comm API on a port that does not exist: refused with the system's text.
TEST(Win32SerialDevice, PortThatDoesNotExistIsRefused) {
  Win32SerialDevice dev;
  EXPECT_FALSE(dev.open("\\\\.\\COM231"));
  EXPECT_FALSE(dev.isOpen());
  EXPECT_FALSE(dev.lastError().empty());
  uint32_t e = 0, q = 0;
  EXPECT_FALSE(dev.status(e, q));
  uint8_t b = 0;
  EXPECT_EQ(dev.read(&b, 1), -1);
}

}  // namespace
}  // namespace quillon
