#include "platform/win32/serial_device_win32.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace quillon {

CommCalls systemCommCalls() {
  CommCalls c;
  c.open = [](const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  c.close = [](HANDLE h) { return CloseHandle(h); };
  c.buildDcb = [](const char* mode, DCB* dcb) { return BuildCommDCBA(mode, dcb); };
  c.getState = [](HANDLE h, DCB* dcb) { return GetCommState(h, dcb); };
  c.setState = [](HANDLE h, DCB* dcb) { return SetCommState(h, dcb); };
  c.setTimeouts = [](HANDLE h, COMMTIMEOUTS* t) { return SetCommTimeouts(h, t); };
  c.setupComm = [](HANDLE h, DWORD in, DWORD out) { return SetupComm(h, in, out); };
  c.escape = [](HANDLE h, DWORD f) { return EscapeCommFunction(h, f); };
  c.clearError = [](HANDLE h, DWORD* e, COMSTAT* s) { return ClearCommError(h, e, s); };
  c.modemStatus = [](HANDLE h, DWORD* bits) { return GetCommModemStatus(h, bits); };
  c.read = [](HANDLE h, void* b, DWORD n, DWORD* got) { return ReadFile(h, b, n, got, nullptr); };
  c.write = [](HANDLE h, const void* b, DWORD n, DWORD* put) {
    return WriteFile(h, b, n, put, nullptr);
  };
  c.lastError = [] { return GetLastError(); };
  return c;
}

std::string windowsErrorText(DWORD code) {
  char buf[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
  if (n == 0)
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buf, sizeof buf, nullptr);
  std::string text(buf, std::min<DWORD>(n, sizeof buf));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error";
  return text + " (error " + std::to_string(code) + ")";
}

Win32SerialDevice::Win32SerialDevice(CommCalls calls) : sys_(std::move(calls)) {}

Win32SerialDevice::~Win32SerialDevice() { close(); }

bool Win32SerialDevice::fail(const char* what) {
  error_ = std::string(what) + ": " + windowsErrorText(sys_.lastError());
  return false;
}

bool Win32SerialDevice::open(const std::string& path) {
  close();
  HANDLE h = sys_.open(path.c_str());
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    const DWORD code = sys_.lastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
      error_ = "in use by another program (" + windowsErrorText(code) + ")";
    else
      error_ = windowsErrorText(code);
    return false;
  }
  handle_ = h;
  modemReadable_ = false;
  deviceFailed_ = false;
  // Reads return at once with what has arrived; a write gives up 1000 ms + 1 ms a byte
  // after it starts.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  t.WriteTotalTimeoutMultiplier = 1;
  t.WriteTotalTimeoutConstant = 1000;
  if (!sys_.setTimeouts(handle_, &t)) {
    fail("the time-outs were refused");
    sys_.close(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return false;
  }
  sys_.setupComm(handle_, 8192, 8192);
  error_.clear();
  return true;
}

void Win32SerialDevice::close() {
  if (handle_ != INVALID_HANDLE_VALUE) sys_.close(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

bool Win32SerialDevice::apply() {
  if (!sys_.setState(handle_, &dcb_)) return fail("the port settings were refused");
  return true;
}

bool Win32SerialDevice::configure(uint32_t baud, bool rtsCts) {
  if (!isOpen()) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!sys_.buildDcb("96,n,8,1", &dcb)) return fail("the port settings could not be built");
  dcb.BaudRate = baud;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
  dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = dcb.XoffLim = 0;
  dcb.XonChar = dcb.XoffChar = dcb.ErrorChar = dcb.EofChar = dcb.EvtChar = 0;
  dcb_ = dcb;
  return apply();
}

bool Win32SerialDevice::setFlowControl(bool rtsCts) {
  if (!isOpen()) return false;
  dcb_.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
  dcb_.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  return apply();
}

uint32_t Win32SerialDevice::queryBaud() {
  if (!isOpen()) return 0;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!sys_.getState(handle_, &dcb)) return 0;
  return dcb.BaudRate;
}

bool Win32SerialDevice::raiseDtrRts() {
  if (!isOpen()) return false;
  const BOOL dtr = sys_.escape(handle_, SETDTR);
  const BOOL rts = sys_.escape(handle_, SETRTS);
  return dtr && rts;
}

bool Win32SerialDevice::status(uint32_t& errors, uint32_t& queued) {
  errors = queued = 0;
  if (!isOpen()) return false;
  DWORD e = 0;
  COMSTAT st{};
  if (!sys_.clearError(handle_, &e, &st)) {
    deviceFailed_ = true;
    return fail("the port status could not be read");
  }
  // The CE_ bits have the same values as the portable ones.
  errors = e & (commerr::RxOver | commerr::Overrun | commerr::Parity | commerr::Frame |
                commerr::Break);
  queued = st.cbInQue;
  return true;
}

bool Win32SerialDevice::modemStatus(uint32_t& bits) {
  bits = 0;
  if (!isOpen()) return false;
  DWORD b = 0;
  if (sys_.modemStatus(handle_, &b)) {
    modemReadable_ = true;
    bits = b;
    return !deviceFailed_;
  }
  if (modemReadable_ || deviceFailed_) return fail("the modem status could not be read");
  // Never readable since the open: a port without modem lines, not a lost one.
  bits = kModemCtsOn;
  return true;
}

long Win32SerialDevice::read(uint8_t* buffer, size_t n) {
  if (!isOpen()) return -1;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 0x7fffffff));
  if (!sys_.read(handle_, buffer, want, &got)) {
    deviceFailed_ = true;
    fail("reading failed");
    return -1;
  }
  return static_cast<long>(got);
}

long Win32SerialDevice::write(const uint8_t* buffer, size_t n) {
  if (!isOpen()) return -1;
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 0x7fffffff));
  if (!sys_.write(handle_, buffer, want, &put)) {
    const DWORD code = sys_.lastError();
    // A write time-out (CTS held off) is not a lost port; everything else is.
    if (code != ERROR_SEM_TIMEOUT && code != WAIT_TIMEOUT) deviceFailed_ = true;
    error_ = "writing failed: " + windowsErrorText(code);
    return put > 0 ? static_cast<long>(put) : -1;
  }
  return static_cast<long>(put);
}

std::unique_ptr<SerialDevice> makeSerialDevice() { return std::make_unique<Win32SerialDevice>(); }

}  // namespace quillon
