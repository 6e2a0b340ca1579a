#include "link/link.h"

#include <algorithm>
#include <cstdio>

#include "link/ftdi.h"
#include "link/network_device.h"
#include "platform/text_format.h"

namespace quillon {

Link::Link(TerminalState& state, SerialDevice& port, Clock& clock, FtdiBinding* ftdi)
    : state_(state), port_(port), clock_(clock) {
  if (ftdi) adapter_ = std::make_unique<FtdiAdapter>(*ftdi, clock);
}

Link::~Link() = default;

std::string Link::comDeviceName(int port) {
  return port >= 10 ? formatText("\\\\.\\COM%d", port) : formatText("COM%d", port);
}

bool Link::comOpen() const { return port_.isOpen(); }

bool Link::adapterOpen() const { return adapter_ && adapter_->isOpen(); }

SerialDevice* Link::device() const {
  if (port_.isOpen()) return &port_;
  if (adapterOpen()) return adapter_.get();
  return nullptr;
}

std::string Link::lastError() const { return lastError_; }

std::string Link::latencyNote() const {
  const SerialDevice* d = device();
  return d ? d->latencyNote() : std::string();
}

bool Link::isNetworkPort(int port) const { return resolver_ && looksLikePortUrl(resolver_(port)); }

bool sameDevice(const DeviceIdentity& was, const DeviceIdentity& now) {
  using Kind = DeviceIdentity::Kind;
  if (was.kind == Kind::Unknown) return true;  // nothing to compare: the name is the port
  if (now.kind != was.kind) return false;
  if (was.kind == Kind::PseudoTerminal)
    // The old link still in place would now lead to whatever pty took the number.
    return !was.link.empty() && !now.link.empty() && now.link != was.link;
  if (was.kind != Kind::Device) return false;
  // The minor number is not compared: a converter plugged in again may get another one
  // (ttyUSB1, followed by its by-id link), and the name the user gave is what counts.
  if (now.major != was.major) return false;
  if (!was.driver.empty() && now.driver != was.driver) return false;
  if (!was.usb.empty() && now.usb != was.usb) return false;
  return true;
}

// ---- COM port driver ----

int Link::openPort(int port, int32_t baud) {
  if (port == kAdapterPort) return openAdapter(baud);

  const std::string path = devicePath(port);
  if (path.empty()) {
    lastError_ = "no device is known for COM" + std::to_string(port);
    return 0;
  }
  // A handle left open would keep the device busy for this very open (and for every
  // other program), so an earlier one is closed rather than forgotten.
  if (port_.isOpen()) port_.close();
  // Checked before opening: even a brief open of somebody else's terminal would take
  // its exclusive flag and drop its pending output on close.
  if (lostPort_ == port) {
    const DeviceIdentity now = port_.identify(path);
    if (now.kind != DeviceIdentity::Kind::Missing && !sameDevice(opened_, now)) {
      lastError_ = path + (opened_.kind == DeviceIdentity::Kind::PseudoTerminal
                               ? ": the pseudo-terminal has closed and cannot come back"
                               : ": another device has taken this name");
      return 0;
    }
  }
  // A network port's errors name its host already.
  const std::string where = looksLikePortUrl(path) ? "" : path + ": ";
  if (!port_.open(path)) {
    lastError_ = where + port_.lastError();
    return 0;
  }
  if (!port_.configure(static_cast<uint32_t>(baud), state_.rtsCts)) {
    lastError_ = where + port_.lastError();
    port_.close();
    return 0;
  }
  port_.raiseDtrRts();
  opened_ = port_.identify(path);
  openedPort_ = port;
  const bool reopened = lostPort_ == port;
  lostPort_ = 0;
  // Only one device talks to the module: the adapter would otherwise stay open unused.
  if (adapterOpen()) adapter_->close();
  currentBaud_ = static_cast<uint32_t>(baud);
  lastError_.clear();
  if (observer_) noteOpened(path, baud, reopened);
  return 1;
}

void Link::noteOpened(const std::string& path, int32_t baud, bool reopened) {
  using Kind = DeviceIdentity::Kind;
  std::string kind;
  switch (opened_.kind) {
    case Kind::PseudoTerminal: kind = "pseudo-terminal"; break;
    case Kind::Device:
      kind = opened_.usb.empty() ? "serial device" : "USB serial converter " + opened_.usb;
      if (!opened_.driver.empty()) kind += " (" + opened_.driver + ")";
      break;
    default: kind = "COM port"; break;
  }
  observer_->event(formatText("port %s: %s, %d baud, %s, RTS/CTS %s", reopened ? "reopened" : "opened",
                              path.c_str(), baud, kind.c_str(), state_.rtsCts ? "on" : "off"));
}

void Link::noteTimeout(const char* what, int32_t ticks) {
  // ESC ends a wait early; the trace must not blame the module for it.
  if (stopRequested())
    observer_->event(formatText("wait of %d ticks ended by the user: %s", ticks, what));
  else
    observer_->event(formatText("time-out: %s within %d ticks (%d ms)", what, ticks, ticks * 10));
}

int Link::openAdapter(int32_t baud) {
  state_.rtsCts = false;
  if (!adapter_) {
    lastError_ = "the USB adapter's library is not loaded";
    return 0;
  }
  if (!adapter_->isOpen() && !adapter_->open(kAdapterSerial)) {
    lastError_ = adapter_->lastError();
    return 0;
  }
  adapter_->configure(static_cast<uint32_t>(baud), false);
  // A COM port left open would be read instead of the adapter, and kept busy.
  if (port_.isOpen()) port_.close();
  currentBaud_ = static_cast<uint32_t>(baud);
  lastError_.clear();
  if (observer_) observer_->event(formatText("port opened: USB adapter %s, %d baud", kAdapterSerial, baud));
  return 1;
}

bool Link::drainOutput() {
  SerialDevice* d = device();
  if (!d) return true;
  const int32_t ticks = state_.transferTimeout > 0 ? state_.transferTimeout : 0;
  if (d->drainOutput(static_cast<uint32_t>(ticks) * 10u)) return true;
  note("the written data had not left for the module within the transfer time-out: " + d->lastError());
  return false;
}

bool Link::lineLost() {
  SerialDevice* d = device();
  uint32_t bits = 0;
  return d && !d->modemStatus(bits);
}

void Link::closePort() {
  clock_.sleep(50);
  SerialDevice* d = device();
  if (!d) return;
  // What the module has not got yet would be lost with the connection.
  drainOutput();
  purgeInput();
  // The purge may have found the device gone.
  if (d->isOpen()) d->close();
  note("port closed");
}

int Link::portLost() {
  SerialDevice* d = device();
  if (!d) return 0;
  uint32_t bits = 0;
  if (d->modemStatus(bits)) return 0;
  d->close();
  if (d == &port_) lostPort_ = openedPort_;
  note("port lost");
  return 1;
}

void Link::setHandshake(int on) {
  SerialDevice* d = device();
  if (!d) return;
  // The setting follows what the device took (the adapter never takes a handshake).
  if (d->setFlowControl(on != 0)) {
    state_.rtsCts = on != 0;
    note(on ? "handshake RTS/CTS on" : "handshake RTS/CTS off");
  } else {
    note(on ? "handshake RTS/CTS on refused by the device" : "handshake RTS/CTS off refused by the device");
  }
}

int Link::setBaudRate(int32_t baud) {
  SerialDevice* d = device();
  if (!d) return 1;
  if (!d->configure(static_cast<uint32_t>(baud), state_.rtsCts)) {
    if (observer_) observer_->event(formatText("rate change to %d baud refused by the device", baud));
    return 0;
  }
  currentBaud_ = static_cast<uint32_t>(baud);
  if (observer_) observer_->event(formatText("rate changed to %d baud", baud));
  return 1;
}

uint32_t Link::queryBaudRate() {
  SerialDevice* d = device();
  return d ? d->queryBaud() : 0;
}

long Link::inputCount() {
  SerialDevice* d = device();
  if (!d) return -1;
  uint32_t errors = 0, queued = 0;
  if (!d->status(errors, queued)) return -1;
  if (errors != 0) return -static_cast<long>(errors);
  return static_cast<long>(queued);
}

void Link::purgeInput() {
  if (!anyOpen()) return;
  long n = inputCount();
  // Each query clears the line errors, so a second one normally succeeds; a status
  // that keeps failing means the device is gone, and portLost will say so.
  for (int tries = 1; n < 0 && tries < kPurgeStatusTries; ++tries) n = inputCount();
  if (n <= 0) return;
  bytesSeen_ += static_cast<uint64_t>(n);
  // Stale bytes here mean there may be more at a serial server. Asked only then: its
  // answer on every purge would hold up the module's next reply behind the server's
  // delayed acknowledgement (Nagle), tens of milliseconds a packet.
  device()->purgeInput();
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
  SerialDevice* d = device();
  if (forInput && d && d->waitReadable(rest)) return;
  clock_.sleep(rest);
}

bool Link::setModemLines(int rts, int dtr) {
  SerialDevice* d = device();
  if (!d || !d->setModemLines(rts, dtr)) return false;
  note(formatText("lines set:%s%s", rts < 0 ? "" : rts ? " RTS on" : " RTS off",
                  dtr < 0 ? "" : dtr ? " DTR on" : " DTR off"));
  return true;
}

bool Link::modemLines(uint32_t& bits) {
  SerialDevice* d = device();
  return d && d->modemStatus(bits);
}

bool Link::waitForInput(uint32_t ms) {
  SerialDevice* d = device();
  return d && d->waitReadable(ms);
}

int Link::readOnce() {
  SerialDevice* d = device();
  uint8_t b = 0;
  if (!d || d->read(&b, 1) != 1) return -1;
  ++bytesSeen_;
  if (observer_) observer_->received(&b, 1);
  return b;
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
  if (observer_ && ticks > 0) noteTimeout("no byte came", ticks);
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
  if (c < n) {
    if (observer_ && ticks > 0)
      noteTimeout(formatText("%ld of %ld bytes came", c < 0 ? 0L : c, n).c_str(), ticks);
    return 0;
  }

  // The count said n bytes are there; a driver that hands them over in pieces is read
  // to the end so that none of them is lost behind a "not in time".
  long got = 0;
  SerialDevice* d = device();
  while (d && got < n) {
    const long r = d->read(buffer + got, static_cast<size_t>(n - got));
    if (r <= 0) break;
    if (observer_) observer_->received(buffer + got, static_cast<size_t>(r));
    bytesSeen_ += static_cast<uint64_t>(r);
    got += r;
  }
  return got == n ? n : 0;
}

bool Link::settleLine(uint32_t quietMs, uint32_t maxMs) {
  if (!anyOpen()) return false;
  const uint32_t start = clock_.milliseconds();
  uint32_t quietSince = start;
  uint8_t chunk[256];
  for (;;) {
    const long waiting = inputCount();
    if (waiting < 0) {
      // Line errors are cleared by the query; only a status that keeps failing is a
      // device that is gone.
      if (inputCount() < 0) return false;
      continue;
    }
    const uint32_t now = clock_.milliseconds();
    if (waiting > 0) {
      const long n = std::min<long>(waiting, static_cast<long>(sizeof chunk));
      if (readBlockTimed(chunk, n, 0) != n) return false;
      if (straySink_) straySink_(chunk, static_cast<size_t>(n));
      quietSince = now;
      // A module that never stops sending holds the command no longer than maxMs.
      if (now - start >= maxMs || stopRequested()) return true;
      continue;
    }
    if (now - quietSince >= quietMs || now - start >= maxMs || stopRequested()) return true;
    // Only quiet is waited for here, so a plain step is soon enough.
    clock_.sleep(std::min<uint32_t>(quietMs - (now - quietSince), 10));
  }
}

int Link::ctsBlocked() {
  SerialDevice* d = device();
  if (!state_.rtsCts || !d) return 0;
  uint32_t bits = 0;
  if (!d->modemStatus(bits)) return -1;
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
  if (blocked != 0) {
    if (observer_) noteTimeout("CTS stayed off", state_.transferTimeout);
    return 0;
  }
  if (n < 0) return 0;

  long written = 0;
  SerialDevice* d = device();
  if (n > 0 && d) written = d->write(buffer, static_cast<size_t>(n));
  if (observer_ && written > 0) observer_->sent(buffer, static_cast<size_t>(written));
  return written == n ? 1 : 0;
}

}  // namespace quillon
