#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/serial_device_win32.h"

namespace quillon {
namespace {

// The comm calls of one port, scripted: what each answers, what was applied.
struct ScriptedPort {
  HANDLE handle = reinterpret_cast<HANDLE>(0x1234);
  DWORD openError = 0;          // non-zero: CreateFileA fails with it
  bool modemReadable = true;
  DWORD modemBits = MS_CTS_ON;
  bool statusWorks = true;
  bool readWorks = true;
  DWORD lastError = 0;
  std::vector<std::string> opened;
  std::vector<DCB> applied;
  std::vector<DWORD> escapes;
  COMMTIMEOUTS timeouts{};
  int closes = 0;

  CommCalls calls() {
    CommCalls c;
    c.open = [this](const char* path) {
      opened.push_back(path);
      if (openError) {
        lastError = openError;
        return INVALID_HANDLE_VALUE;
      }
      return handle;
    };
    c.close = [this](HANDLE) { return ++closes, TRUE; };
    c.buildDcb = [](const char* mode, DCB* dcb) { return BuildCommDCBA(mode, dcb); };
    c.getState = [this](HANDLE, DCB* d) {
      if (applied.empty()) return FALSE;
      *d = applied.back();
      return TRUE;
    };
    c.setState = [this](HANDLE, DCB* d) { return applied.push_back(*d), TRUE; };
    c.setTimeouts = [this](HANDLE, COMMTIMEOUTS* t) { return timeouts = *t, TRUE; };
    c.setupComm = [](HANDLE, DWORD, DWORD) { return TRUE; };
    c.escape = [this](HANDLE, DWORD f) { return escapes.push_back(f), TRUE; };
    c.clearError = [this](HANDLE, DWORD* e, COMSTAT* s) {
      *e = 0;
      *s = COMSTAT{};
      if (!statusWorks) lastError = ERROR_NOT_READY;
      return statusWorks ? TRUE : FALSE;
    };
    c.modemStatus = [this](HANDLE, DWORD* bits) {
      if (!modemReadable) {
        lastError = ERROR_NOT_SUPPORTED;
        return FALSE;
      }
      *bits = modemBits;
      return TRUE;
    };
    c.read = [this](HANDLE, void*, DWORD, DWORD* got) {
      *got = 0;
      if (!readWorks) lastError = ERROR_OPERATION_ABORTED;
      return readWorks ? TRUE : FALSE;
    };
    c.write = [](HANDLE, const void*, DWORD n, DWORD* put) { return *put = n, TRUE; };
    c.lastError = [this] { return lastError; };
    return c;
  }
};

TEST(Win32SerialDevice, OpenAppliesTimeoutsAndSettings) {
  ScriptedPort port;
  Win32SerialDevice dev(port.calls());
  ASSERT_TRUE(dev.open("\\\\.\\COM10"));
  EXPECT_EQ(port.opened, (std::vector<std::string>{"\\\\.\\COM10"}));
  EXPECT_EQ(port.timeouts.ReadIntervalTimeout, MAXDWORD);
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

// Without modem lines the loss of the port shows as a failing status query or read.
TEST(Win32SerialDevice, FailingStatusOrReadMakesAPortWithoutModemLinesLost) {
  for (bool statusFails : {true, false}) {
    ScriptedPort port;
    port.modemReadable = false;
    Win32SerialDevice dev(port.calls());
    ASSERT_TRUE(dev.open("\\\\.\\COM7"));
    uint32_t bits = 0, errors = 0, queued = 0;
    ASSERT_TRUE(dev.modemStatus(bits));
    uint8_t b = 0;
    if (statusFails) {
      port.statusWorks = false;
      EXPECT_FALSE(dev.status(errors, queued));
    } else {
      port.readWorks = false;
      EXPECT_EQ(dev.read(&b, 1), -1);
    }
    EXPECT_FALSE(dev.modemStatus(bits)) << (statusFails ? "status" : "read");
  }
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
