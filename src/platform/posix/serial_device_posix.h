#pragma once
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/serial_device.h"

namespace quillon {

// The system calls the serial device makes, in one table so that a test can make any
// of them fail (EINTR, EAGAIN, short writes, EIO on unplug) without a real device.
struct SerialCalls {
  std::function<int(const char* path, int flags)> open;
  std::function<int(int fd)> close;
  std::function<ssize_t(int fd, void* buffer, size_t n)> read;
  std::function<ssize_t(int fd, const void* buffer, size_t n)> write;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
  std::function<int(int fd, termios* t)> tcgetattr;
  std::function<int(int fd, const termios* t)> tcsetattr;
  std::function<int(pollfd* fds, nfds_t n, int timeoutMs)> poll;
  std::function<int(int fd, int operation)> flock;
  std::function<int(int fd, int queue)> tcflush;
  // Monotonic milliseconds, for the write deadline.
  std::function<uint64_t()> nowMs;
};

// The real calls.
SerialCalls systemSerialCalls();

// A termios serial device (UART, USB-serial converter, pseudo-terminal).
class PosixSerialDevice : public SerialDevice {
 public:
  explicit PosixSerialDevice(SerialCalls calls = systemSerialCalls());
  ~PosixSerialDevice() override;

  bool open(const std::string& path) override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  bool configure(uint32_t baud, bool rtsCts) override;
  bool setFlowControl(bool rtsCts) override;
  uint32_t queryBaud() override;
  bool raiseDtrRts() override;
  bool setModemLines(int rts, int dtr) override;
  bool status(uint32_t& errors, uint32_t& queued) override;
  bool modemStatus(uint32_t& bits) override;
  long read(uint8_t* buffer, size_t n) override;
  bool waitReadable(uint32_t ms) override;
  long write(const uint8_t* buffer, size_t n) override;
  std::string lastError() const override { return error_; }
  std::string latencyNote() const override { return latencyNote_; }
  // Pseudo-terminals by their device numbers; other character devices by their major
  // number, their driver and the USB device behind them, as sysfs tells.
  DeviceIdentity identify(const std::string& path) const override;
  // Where sysfs is; tests point it at a tree of their own.
  void setSysfsRoot(std::string root) { sysfsRoot_ = std::move(root); }
  // The open descriptor, -1 when closed.
  int fd() const { return fd_; }

  // The termios speed constant of a rate, 0 when the rate has none.
  static speed_t speedFor(uint32_t baud);
  static uint32_t rateFor(speed_t speed);

 private:
  bool fail(const char* what);  // records errno's text, returns false
  bool hungUp();
  void drainBriefly();
  // The sysfs folder of the device a path names (dev/char/M:m/device), empty when none.
  std::string sysfsDevice(const std::string& path) const;
  // On an ftdi_sio port: ASYNC_LOW_LATENCY, else the latency timer in sysfs; what was
  // there is remembered for close.
  void requestLowLatency(const std::string& path);
  void restoreLatency();

  SerialCalls sys_;
  std::string sysfsRoot_ = "/sys";
  int fd_ = -1;
  std::string error_;
  std::string latencyNote_;
  // What the open changed and close gives back: the serial flags (ASYNC_LOW_LATENCY
  // added), or the sysfs latency timer file and its old text.
  bool restoreFlags_ = false;
  int oldFlags_ = 0;
  std::string timerFile_, oldTimer_;
  // Line-error counters at the last status query (the driver only counts up).
  bool haveCounters_ = false;
  uint32_t frame_ = 0, overrun_ = 0, parity_ = 0, brk_ = 0, bufOverrun_ = 0;
};

}  // namespace quillon
