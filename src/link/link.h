#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "link/line_observer.h"
#include "link/wait_control.h"
#include "platform/serial_device.h"
#include "core/terminal_state.h"

namespace quillon {

class FtdiBinding;  // the USB adapter's library; see link/ftdi.h

// Whether `now` may be taken as the port that was open as `was` and went away. A
// device node is reused: a pseudo-terminal number goes to the next program that asks
// for one, and another converter may take a ttyUSB name. Only the same driver's device
// (and the same USB device, when known) counts; a closed pty never comes back, unless
// a new link has been made under the name that was opened.
bool sameDevice(const DeviceIdentity& was, const DeviceIdentity& now);
class FtdiAdapter;

// The one link to a module: a COM port or the maker's USB adapter, both serial devices
// (at most one open at a time), with timed I/O and CTS pacing. Integer results as
// callers rely on them: 1/0, a byte or -1, n or 0.
class Link {
 public:
  // port: the COM port device. ftdi: the adapter's library, when there is one.
  Link(TerminalState& state, SerialDevice& port, Clock& clock, FtdiBinding* ftdi = nullptr);
  ~Link();

  // Maps a COM number to the device path openPort opens; start-up sets it from the
  // port source and the settings file's pins. Without one, the Windows device name is
  // opened: "COM<n>" for 1 to 9, "\\.\COM<n>" from 10 on. An empty path fails the open.
  using PathResolver = std::function<std::string(int port)>;
  void setPathResolver(PathResolver resolver) { resolver_ = std::move(resolver); }

  // The device name Windows gives a COM number.
  static std::string comDeviceName(int port);
  // Repetitions of a failing status query purgeInput makes before it gives up.
  static constexpr int kPurgeStatusTries = 16;

  // ---- COM port driver ----
  int openPort(int port, int32_t baud);  // 1 opened, 0 failed
  void closePort();
  int portLost();
  // Waits, within the transfer time-out, until what was written has left for the
  // module (a network port's server holds it otherwise, and drops it on close). false
  // when it has not: the time ran out or the port was lost.
  bool drainOutput();
  // Whether the open device has gone away (as portLost sees it), without closing it.
  bool lineLost();
  void setHandshake(int on);
  // RTS and DTR as asked (1 on, 0 off, -1 left); false when the open device cannot.
  bool setModemLines(int rts, int dtr);
  // The modem status bits of the open device (kModemCtsOn ...); false when it has none
  // to tell or is gone.
  bool modemLines(uint32_t& bits);
  // Waits up to ms for input on the open device; false when it cannot wait for input
  // (the caller paces itself then) or none is open.
  bool waitForInput(uint32_t ms);
  int setBaudRate(int32_t baud);
  uint32_t queryBaudRate();
  long inputCount();
  void purgeInput();
  bool comOpen() const;
  bool adapterOpen() const;
  bool anyOpen() const { return comOpen() || adapterOpen(); }
  uint32_t currentBaud() const { return currentBaud_; }
  // Whether the port number names a network port (a URL).
  bool isNetworkPort(int port) const;
  // The device path or URL openPort opens for the port number ("" when none is known).
  std::string devicePath(int port) const { return resolver_ ? resolver_(port) : comDeviceName(port); }
  // Why the last open failed, for messages.
  std::string lastError() const;
  // The open device's word on its latency (SerialDevice::latencyNote), "" when none.
  std::string latencyNote() const;

  // ---- timed I/O ----
  uint32_t tickCount();
  int readByteTimed(int32_t ticks);
  long readBlockTimed(uint8_t* buffer, long n, int32_t ticks);
  int ctsBlocked();
  int writeByte(uint8_t b);
  int writeBlock(const uint8_t* buffer, long n);

  Clock& clock() { return clock_; }

  // ---- bytes outside a reply ----

  // Where the bytes go that settleLine takes off the line: the terminal shows them as
  // any received bytes, an unattended run keeps them for its next expect. None: they
  // are dropped, as a purge drops them.
  using StrayBytesSink = std::function<void(const uint8_t* bytes, size_t n)>;
  void setStrayBytesSink(StrayBytesSink sink) { straySink_ = std::move(sink); }
  const StrayBytesSink& strayBytesSink() const { return straySink_; }
  // The quiet gap settleLine waits for, and the longest it goes on taking bytes.
  static constexpr uint32_t kSettleQuietMs = 50;
  static constexpr uint32_t kSettleMaxMs = 2000;
  // Before a command that reads a fixed reply: takes what the port holds and what
  // still comes until the line has been quiet for quietMs (maxMs at most, or until a
  // stop is requested), and hands it to the stray-bytes sink, so that none of it is
  // taken for the reply. false when no device is open or it is gone.
  bool settleLine(uint32_t quietMs = kSettleQuietMs, uint32_t maxMs = kSettleMaxMs);

  // How many bytes have come from the line since the link was made (read, or dropped by
  // a purge). A command compares it across a request to tell a silent line from one
  // that answered something.
  uint64_t bytesSeen() const { return bytesSeen_; }

  // Who watches the line (a trace); none: nobody. The link reports its own bytes and
  // events, and the layers above report theirs through note().
  void setObserver(LineObserver* observer) { observer_ = observer; }
  LineObserver* observer() const { return observer_; }
  void note(std::string_view text) {
    if (observer_) observer_->event(text);
  }

  // Who may end a wait early (the keys of the user); none: every wait runs its full time.
  void setWaitControl(WaitControl* control) { waitControl_ = control; }
  // true once the user asked to end the running command; the waits then give up at
  // once, and the protocol's repetitions stop.
  bool stopRequested() { return waitControl_ != nullptr && waitControl_->stopRequested(); }
  // The request has been obeyed; the waits that follow (a command's way back) run again.
  void clearStop() {
    if (waitControl_) waitControl_->clearStop();
  }

 private:
  TerminalState& state_;
  SerialDevice& port_;
  Clock& clock_;
  std::unique_ptr<FtdiAdapter> adapter_;
  WaitControl* waitControl_ = nullptr;
  LineObserver* observer_ = nullptr;
  PathResolver resolver_;
  StrayBytesSink straySink_;
  uint64_t bytesSeen_ = 0;
  uint32_t currentBaud_ = 0;
  std::string lastError_;
  // What the COM port was when it was opened, and, once portLost has closed it, which
  // port number may only reopen onto that same device (0: none).
  DeviceIdentity opened_;
  int openedPort_ = 0;
  int lostPort_ = 0;

  int openAdapter(int32_t baud);
  // The open device (the COM port first), or nullptr.
  SerialDevice* device() const;
  // One read attempt of one byte without waiting: the byte or -1.
  int readOnce();
  // Counts one tick when the tick clock has moved on since `last` (and yields then).
  bool tickPassed(uint32_t& last);
  // Sleeps until the tick clock moves on. forInput: wakes early when the port has
  // bytes; someWaiting: bytes are there but not yet enough, so the port is looked at
  // again after a millisecond instead (the device would report them at once).
  void waitWithinTick(bool forInput, bool someWaiting = false);
  // A wait of ticks that ended with nothing, for the observer.
  void noteTimeout(const char* what, int32_t ticks);
  // What the open device is, for the observer: path or adapter, rate, kind.
  void noteOpened(const std::string& path, int32_t baud, bool reopened);
};

}  // namespace quillon
