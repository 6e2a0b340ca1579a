#include "link/link.h"

#include <cstdio>

#include "link/ftdi.h"

namespace quillon {

Link::Link(TerminalState& state, SerialDevice& device, Clock& clock, FtdiBinding* ftdi)
    : state_(state), device_(device), clock_(clock), ftdi_(ftdi) {}

std::string Link::comDeviceName(int port) {
  char name[32];
  if (port >= 10)
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
  else
    std::snprintf(name, sizeof name, "COM%d", port);
  return name;
}

bool Link::comOpen() const { return device_.isOpen(); }

bool Link::adapterOpen() const { return ftdi_ != nullptr && ftdi_->adapter != nullptr; }

std::string Link::lastError() const { return lastError_; }

// ---- COM port driver ----

int Link::openPort(int port, int32_t baud) {
  if (port == kAdapterPort) return openAdapter(baud);

  const std::string path = resolver_ ? resolver_(port) : comDeviceName(port);
  if (path.empty()) {
    lastError_ = "no device is known for COM" + std::to_string(port);
    return 0;
  }
  // A handle left open would keep the device busy for this very open (and for every
  // other program), so an earlier one is closed rather than forgotten.
  if (device_.isOpen()) device_.close();
  if (!device_.open(path)) {
    lastError_ = path + ": " + device_.lastError();
    return 0;
  }
  if (!device_.configure(static_cast<uint32_t>(baud), state_.rtsCts == 1)) {
    lastError_ = path + ": " + device_.lastError();
    device_.close();
    return 0;
  }
  device_.raiseDtrRts();
  currentBaud_ = static_cast<uint32_t>(baud);
  lastError_.clear();
  return 1;
}

int Link::openAdapter(int32_t baud) {
  state_.rtsCts = 0;
  if (!adapterOpen()) {
    if (ftdi_ == nullptr || !ftdi_->loaded()) {
      lastError_ = "the USB adapter's library is not loaded";
      return 0;
    }
    FT_HANDLE handle = nullptr;
    if (ftdi_->openEx(kAdapterSerial, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK ||
        handle == nullptr) {
      lastError_ = "the USB adapter is not attached";
      return 0;
    }
    ftdi_->adapter = handle;
  }
  ftdi_->setDataCharacteristics(ftdi_->adapter, 8, 0, 0);
  ftdi_->setFlowControl(ftdi_->adapter, 0, 0, 0);
  ftdi_->setBaudRate(ftdi_->adapter, static_cast<uint32_t>(baud));
  currentBaud_ = static_cast<uint32_t>(baud);
  lastError_.clear();
  return 1;
}

void Link::closePort() {
  clock_.sleep(50);
  if (comOpen()) {
    purgeInput();
    device_.close();
  } else if (adapterOpen()) {
    ftdi_->close(ftdi_->adapter);
    ftdi_->adapter = nullptr;
  }
}

int Link::portLost() {
  if (!comOpen()) return 0;
  uint32_t bits = 0;
  if (device_.modemStatus(bits)) return 0;
  device_.close();
  return 1;
}

void Link::setHandshake(int on) {
  if (!comOpen()) return;
  state_.rtsCts = on;
  device_.setFlowControl(on != 0);
}

int Link::setBaudRate(int32_t baud) {
  if (comOpen()) {
    if (!device_.configure(static_cast<uint32_t>(baud), state_.rtsCts == 1)) return 0;
    currentBaud_ = static_cast<uint32_t>(baud);
    return 1;
  }
  if (adapterOpen()) {
    ftdi_->setBaudRate(ftdi_->adapter, static_cast<uint32_t>(baud));
    currentBaud_ = static_cast<uint32_t>(baud);
  }
  return 1;
}

uint32_t Link::queryBaudRate() { return comOpen() ? device_.queryBaud() : 0; }

long Link::inputCount() {
  if (comOpen()) {
    uint32_t errors = 0, queued = 0;
    if (!device_.status(errors, queued)) return -1;
    if (errors != 0) return -static_cast<long>(errors);
    return static_cast<long>(queued);
  }
  if (adapterOpen()) {
    uint32_t queued = 0;
    if (ftdi_->getQueueStatus(ftdi_->adapter, &queued) == FT_OK) return static_cast<long>(queued);
    // The adapter drops off the bus now and then; a fresh open at the same rate
    // usually brings it back without the user noticing.
    const auto baud = static_cast<int32_t>(currentBaud_);
    closePort();
    clock_.sleep(50);
    openPort(kAdapterPort, baud);
    return 0;
  }
  return -1;
}

void Link::purgeInput() {
  if (!anyOpen()) return;
  long n = inputCount();
  // Each query clears the line errors, so a second one normally succeeds; a status
  // that keeps failing means the device is gone, and portLost will say so.
  for (int tries = 1; n < 0 && tries < kPurgeStatusTries; ++tries) n = inputCount();
  if (n <= 0) return;
  for (long i = 0; i <= n; ++i) readByteTimed(0);
}

// ---- timed I/O ----

uint32_t Link::tickCount() { return clock_.milliseconds() / 10; }

bool Link::tickPassed(uint32_t& last) {
  const uint32_t now = tickCount();
  if (now == last) return false;
  last = now;
  clock_.yield();
  return true;
}

void Link::waitWithinTick(bool forInput, bool someWaiting) {
  // A frame whose first bytes are in: the rest follows within a millisecond or so at
  // the usual rates, and the device would only report the bytes already there.
  if (someWaiting) {
    clock_.sleep(1);
    return;
  }
  const uint32_t rest = 10 - clock_.milliseconds() % 10;
  if (forInput && comOpen() && device_.waitReadable(rest)) return;
  clock_.sleep(rest);
}

int Link::readOnce() {
  uint8_t b = 0;
  if (comOpen()) return device_.read(&b, 1) == 1 ? b : -1;
  if (adapterOpen() && inputCount() >= 1 && adapterOpen()) {
    uint32_t got = 0;
    ftdi_->read(ftdi_->adapter, &b, 1, &got);
    return got == 1 ? b : -1;
  }
  return -1;
}

int Link::readByteTimed(int32_t ticks) {
  if (!anyOpen()) return -1;
  uint32_t last = tickCount();
  int32_t budget = stopRequested() ? 0 : ticks;
  do {
    const int b = readOnce();
    if (b >= 0) return b;
    if (tickPassed(last)) {
      --budget;
      if (stopRequested()) budget = 0;
    }
    if (budget > 0) waitWithinTick(true);
  } while (budget > 0);
  return -1;
}

long Link::readBlockTimed(uint8_t* buffer, long n, int32_t ticks) {
  if (!anyOpen()) return -1;
  if (n <= 0) return 0;
  uint32_t last = tickCount();
  int32_t budget = stopRequested() ? 0 : ticks;
  long c = 0;
  for (;;) {
    c = inputCount();
    if (c >= n) break;
    if (tickPassed(last)) {
      --budget;
      if (stopRequested()) budget = 0;
    }
    if (budget <= 0) break;
    waitWithinTick(true, c > 0);
  }
  if (c < n) return 0;

  long got = 0;
  if (comOpen()) {
    // The count said n bytes are there; a driver that hands them over in pieces is
    // read to the end so that none of them is lost behind a "not in time".
    while (got < n) {
      const long r = device_.read(buffer + got, static_cast<size_t>(n - got));
      if (r <= 0) break;
      got += r;
    }
  } else if (adapterOpen()) {
    uint32_t r = 0;
    ftdi_->read(ftdi_->adapter, buffer, static_cast<uint32_t>(n), &r);
    got = static_cast<long>(r);
  }
  return got == n ? n : 0;
}

int Link::ctsBlocked() {
  if (state_.rtsCts != 1 || !comOpen()) return 0;
  uint32_t bits = 0;
  if (!device_.modemStatus(bits)) return -1;
  return (bits & kModemCtsOn) ? 0 : 1;
}

int Link::writeByte(uint8_t b) { return writeBlock(&b, 1); }

int Link::writeBlock(const uint8_t* buffer, long n) {
  // Wait for CTS, counting tick changes. The write is refused only when CTS is still
  // off at the end of the wait (so a time-out below 0 means "do not wait", not
  // "never write").
  int32_t waited = 0;
  uint32_t last = tickCount();
  int blocked = ctsBlocked();
  if (blocked != 0 && stopRequested()) return 0;
  while (blocked != 0 && waited <= state_.transferTimeout) {
    if (tickPassed(last)) {
      ++waited;
      if (stopRequested()) return 0;
    }
    // CTS changes raise no event here; once a tick is as often as it is looked at.
    if (waited <= state_.transferTimeout) waitWithinTick(false);
    blocked = ctsBlocked();
  }
  if (blocked != 0) return 0;
  if (n < 0) return 0;

  long written = 0;
  if (n > 0) {
    if (comOpen()) {
      written = device_.write(buffer, static_cast<size_t>(n));
    } else if (adapterOpen()) {
      uint32_t w = 0;
      ftdi_->write(ftdi_->adapter, buffer, static_cast<uint32_t>(n), &w);
      written = static_cast<long>(w);
    }
  }
  return written == n ? 1 : 0;
}

}  // namespace quillon
