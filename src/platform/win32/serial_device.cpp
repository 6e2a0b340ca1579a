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
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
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
  c.read = [](HANDLE h, void* b, DWORD n, DWORD* got, OVERLAPPED* ov) {
    return ReadFile(h, b, n, got, ov);
  };
  c.write = [](HANDLE h, const void* b, DWORD n, DWORD* put, OVERLAPPED* ov) {
    return WriteFile(h, b, n, put, ov);
  };
  c.overlappedResult = [](HANDLE h, OVERLAPPED* ov, DWORD* n, BOOL wait) {
    return GetOverlappedResult(h, ov, n, wait);
  };
  c.cancelIo = [](HANDLE h, OVERLAPPED* ov) { return CancelIoEx(h, ov); };
  c.waitEvent = [](HANDLE event, DWORD ms) { return WaitForSingleObject(event, ms); };
  c.lastError = [] { return GetLastError(); };
  return c;
}

Win32SerialDevice::Win32SerialDevice(CommCalls calls)
    : sys_(std::move(calls)),
      readEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Win32SerialDevice::~Win32SerialDevice() {
  close();
  for (HANDLE e : {readEvent_, writeEvent_})
    if (e) CloseHandle(e);
}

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
  readPending_ = false;
  emptyReads_ = 0;
  heldErrors_ = 0;
  rxHead_ = rxTail_ = 0;
  // Reads start out returning at once with what has arrived.
  readsWait_ = true;
  if (!setReadWaits(false)) {
    fail("the time-outs were refused");
    sys_.close(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return false;
  }
  sys_.setupComm(handle_, 8192, 8192);
  arrivalUsable_ = readEvent_ != nullptr;
  error_.clear();
  return true;
}

bool Win32SerialDevice::setReadWaits(bool wait) {
  if (readsWait_ == wait) return true;
  // "Return at once or wait for the first byte" would be one setting for both, but wine
  // takes it as "wait until the buffer is full"; so the two are switched. A write gives
  // up 1000 ms + 1 ms a byte after it starts, in both.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = wait ? 0 : MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = wait ? kArrivalReadMs : 0;
  t.WriteTotalTimeoutMultiplier = 1;
  t.WriteTotalTimeoutConstant = 1000;
  if (!sys_.setTimeouts(handle_, &t)) return false;
  readsWait_ = wait;
  return true;
}

void Win32SerialDevice::stopPendingRead() {
  if (!readPending_) return;
  // The OVERLAPPED and buffer of a pending read are written when it ends: it must end
  // before the handle goes.
  sys_.cancelIo(handle_, &readOv_);
  DWORD n = 0;
  sys_.overlappedResult(handle_, &readOv_, &n, TRUE);
  readPending_ = false;
}

void Win32SerialDevice::close() {
  if (handle_ != INVALID_HANDLE_VALUE) {
    stopPendingRead();
    sys_.close(handle_);
  }
  handle_ = INVALID_HANDLE_VALUE;
  arrivalUsable_ = false;
  rxHead_ = rxTail_ = 0;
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

bool Win32SerialDevice::setModemLines(int rts, int dtr) {
  if (!isOpen()) return false;
  const BOOL r = rts < 0 || sys_.escape(handle_, rts ? SETRTS : CLRRTS);
  const BOOL d = dtr < 0 || sys_.escape(handle_, dtr ? SETDTR : CLRDTR);
  return r && d;
}

bool Win32SerialDevice::status(uint32_t& errors, uint32_t& queued) {
  errors = queued = 0;
  if (!isOpen()) return false;
  // Bytes a read has taken are no longer in the driver's queue; they still wait. Taken
  // first, so that none is counted twice.
  DWORD inDriver = 0;
  if (!collect() || !lookAtQueue(inDriver)) return false;
  // The CE_ bits have the same values as the portable ones.
  errors = heldErrors_ & (commerr::RxOver | commerr::Overrun | commerr::Parity | commerr::Frame |
                          commerr::Break);
  heldErrors_ = 0;
  queued = inDriver + static_cast<uint32_t>(kept());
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

Win32SerialDevice::Finish Win32SerialDevice::finish(BOOL started, OVERLAPPED& ov, DWORD boundMs,
                                                     DWORD& count, DWORD& code) {
  count = 0;
  code = 0;
  Finish how = Finish::Done;
  if (!started) {
    code = sys_.lastError();
    if (code != ERROR_IO_PENDING) return Finish::Failed;
    // The port's own time-outs end the operation long before the bound; the bound is
    // for a driver that ignores them.
    if (sys_.waitEvent(ov.hEvent, boundMs) != WAIT_OBJECT_0) {
      sys_.cancelIo(handle_, &ov);
      how = Finish::Cancelled;
    }
  }
  // Also after a synchronous end: the count is only certain from here.
  if (sys_.overlappedResult(handle_, &ov, &count, TRUE)) {
    code = 0;
    return how;
  }
  code = sys_.lastError();
  return how == Finish::Cancelled ? how : Finish::Failed;
}

bool Win32SerialDevice::lookAtQueue(DWORD& queued) {
  DWORD e = 0;
  COMSTAT st{};
  if (!sys_.clearError(handle_, &e, &st)) {
    deviceFailed_ = true;
    return fail("the port status could not be read");
  }
  // The look clears the line errors too; the next status query reports them.
  heldErrors_ |= e;
  queued = st.cbInQue;
  return true;
}

bool Win32SerialDevice::readFailed(DWORD code) {
  readPending_ = false;
  deviceFailed_ = true;
  error_ = "reading failed: " + windowsErrorText(code);
  return false;
}

int Win32SerialDevice::issueRead(DWORD want) {
  readOv_ = OVERLAPPED{};
  readOv_.hEvent = readEvent_;
  rxHead_ = rxTail_ = 0;
  if (sys_.read(handle_, rx_, want, nullptr, &readOv_)) {
    DWORD got = 0;
    sys_.overlappedResult(handle_, &readOv_, &got, TRUE);
    rxTail_ = got;
    return 1;
  }
  const DWORD code = sys_.lastError();
  if (code != ERROR_IO_PENDING) {
    readFailed(code);
    return -1;
  }
  readPending_ = true;
  return 0;
}

bool Win32SerialDevice::startRead() {
  // What has arrived, at once. Windows ends such a read at once, empty when nothing is
  // there. Wine leaves it pending until bytes come and then ends it with what is there:
  // the very wait the loop wants.
  if (setReadWaits(false)) {
    const int r = issueRead(sizeof rx_);
    if (r != 1 || kept() > 0) return r >= 0;
  }
  // Nothing there: one byte is waited for, where the port can wait.
  if (!arrivalUsable_) return true;
  if (!setReadWaits(true)) {
    arrivalUsable_ = false;
    return true;
  }
  const int r = issueRead(1);
  if (r < 0) return false;
  // A waiting read that ends at once with nothing, again and again, is a port whose
  // reads do not wait: the loop cannot sleep on it and keeps its short steps.
  emptyReads_ = r == 0 || kept() > 0 ? 0 : emptyReads_ + 1;
  if (emptyReads_ >= 3) arrivalUsable_ = false;
  return true;
}

int Win32SerialDevice::finishRead() {
  DWORD got = 0;
  if (!sys_.overlappedResult(handle_, &readOv_, &got, FALSE)) {
    const DWORD code = sys_.lastError();
    if (code == ERROR_IO_INCOMPLETE) return 0;
    readFailed(code);
    return -1;
  }
  readPending_ = false;
  rxHead_ = 0;
  rxTail_ = got;
  return 1;
}

bool Win32SerialDevice::collect() {
  if (kept() > 0) return true;
  if (!readPending_ && !startRead()) return false;
  if (!readPending_) return true;
  int r = finishRead();
  if (r == 0) {
    // Bytes the driver holds are counted as waiting, so they must be readable now.
    // The pending read takes the first of them: at once on Windows, but under wine only
    // once this thread waits.
    DWORD queued = 0;
    if (!lookAtQueue(queued)) return false;
    if (queued == 0) return true;  // nothing has come yet
    sys_.waitEvent(readEvent_, 200);
    r = finishRead();
  }
  if (r < 0) return false;
  // A read that ended empty ran out its time: the next one takes its place.
  if (r == 1 && kept() == 0) return startRead();
  return true;
}

long Win32SerialDevice::read(uint8_t* buffer, size_t n) {
  if (!isOpen()) return -1;
  if (n == 0) return 0;
  if (!collect()) return -1;
  const size_t take = std::min(n, kept());
  std::copy(rx_ + rxHead_, rx_ + rxHead_ + take, buffer);
  rxHead_ += take;
  return static_cast<long>(take);
}

long Win32SerialDevice::write(const uint8_t* buffer, size_t n) {
  if (!isOpen()) return -1;
  if (n == 0) return 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 0x7fffffff));
  writeOv_ = OVERLAPPED{};
  writeOv_.hEvent = writeEvent_;
  DWORD put = 0, code = 0;
  // The port gives up 1000 ms + 1 ms a byte after it starts; a second more is its grace.
  const DWORD bound = 2000 + std::min<DWORD>(want, 0x7fff0000);
  const BOOL started = sys_.write(handle_, buffer, want, nullptr, &writeOv_);
  const Finish how = finish(started, writeOv_, bound, put, code);
  if (how == Finish::Done) return static_cast<long>(put);
  // A write time-out (CTS held off) is not a lost port; everything else is.
  if (how == Finish::Cancelled) code = WAIT_TIMEOUT;
  if (code != ERROR_SEM_TIMEOUT && code != WAIT_TIMEOUT) deviceFailed_ = true;
  error_ = "writing failed: " + windowsErrorText(code);
  return put > 0 ? static_cast<long>(put) : -1;
}

HANDLE Win32SerialDevice::arrivalEvent(bool& ready) {
  ready = false;
  if (!canWaitForArrival()) return nullptr;
  // A failing port is not waited on; the status queries tell its loss.
  if (!collect()) return nullptr;
  ready = kept() > 0;
  // A read that ended at once with nothing leaves no wait in place (and its event set).
  return ready || readPending_ ? readEvent_ : nullptr;
}

bool Win32SerialDevice::waitReadable(uint32_t ms) {
  bool ready = false;
  const HANDLE event = arrivalEvent(ready);
  if (ready) return true;
  if (!event) return false;
  sys_.waitEvent(event, ms);
  return true;
}

std::unique_ptr<SerialDevice> makeSerialDevice() { return std::make_unique<Win32SerialDevice>(); }

}  // namespace quillon
