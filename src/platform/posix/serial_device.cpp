#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/serial_device_posix.h"
#include "platform/posix/sysfs.h"

namespace quillon {

SerialCalls systemSerialCalls() {
  SerialCalls c;
  c.open = [](const char* path, int flags) { return ::open(path, flags); };
  c.close = [](int fd) { return ::close(fd); };
  c.read = [](int fd, void* b, size_t n) { return ::read(fd, b, n); };
  c.write = [](int fd, const void* b, size_t n) { return ::write(fd, b, n); };
  c.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
  c.tcgetattr = [](int fd, termios* t) { return ::tcgetattr(fd, t); };
  c.tcsetattr = [](int fd, const termios* t) { return ::tcsetattr(fd, TCSANOW, t); };
  c.poll = [](pollfd* fds, nfds_t n, int timeoutMs) { return ::poll(fds, n, timeoutMs); };
  c.flock = [](int fd, int op) { return ::flock(fd, op); };
  c.tcflush = [](int fd, int queue) { return ::tcflush(fd, queue); };
  c.nowMs = [] { return monotonicMs(); };
  return c;
}

namespace {

const struct {
  uint32_t rate;
  speed_t speed;
} kSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

// Errors that mean "this device has no modem lines", as opposed to "it is gone".
bool noSuchFeature(int err) { return err == ENOTTY || err == EINVAL; }

}  // namespace

speed_t PosixSerialDevice::speedFor(uint32_t baud) {
  for (const auto& s : kSpeeds)
    if (s.rate == baud) return s.speed;
  return 0;
}

uint32_t PosixSerialDevice::rateFor(speed_t speed) {
  for (const auto& s : kSpeeds)
    if (s.speed == speed) return s.rate;
  return 0;
}

PosixSerialDevice::PosixSerialDevice(SerialCalls calls) : sys_(std::move(calls)) {}

PosixSerialDevice::~PosixSerialDevice() { close(); }

bool PosixSerialDevice::fail(const char* what) {
  const int err = errno;
  error_ = what ? std::string(what) + ": " + std::strerror(err) : std::strerror(err);
  return false;
}

bool PosixSerialDevice::open(const std::string& path) {
  close();
  error_.clear();
  haveCounters_ = false;
  // Non-blocking from the start: opening a modem port must not wait for carrier.
  const int fd = sys_.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(nullptr);
  termios t{};
  if (sys_.tcgetattr(fd, &t) != 0) {
    fail(nullptr);
    sys_.close(fd);
    if (error_ == std::strerror(ENOTTY)) error_ = "not a serial device";
    return false;
  }
  // Exclusive use: flock keeps out other programs that lock (terminal programs do);
  // TIOCEXCL keeps out every later open by anyone without privileges.
  if (sys_.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    sys_.close(fd);
    if (err == EWOULDBLOCK) {
      error_ = "the device is in use by another program";
      return false;
    }
    errno = err;
    return fail(nullptr);
  }
  sys_.ioctl(fd, TIOCEXCL, nullptr);
  fd_ = fd;
  requestLowLatency(path);
  return true;
}

namespace {

// Latency asked of an FTDI converter's timer through sysfs, in milliseconds.
constexpr int kLowLatencyMs = 1;
constexpr const char* kFtdiDriver = "ftdi_sio";

// Replaces the whole text of a sysfs attribute; "" on success, else why not.
std::string writeAttribute(const std::string& file, const std::string& text) {
  posix::UniqueFd fd(posix::retryOnEintr([&] { return ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }));
  if (!fd.valid()) return std::strerror(errno);
  const ssize_t n = posix::retryOnEintr([&] { return ::write(fd.get(), text.data(), text.size()); });
  if (n != static_cast<ssize_t>(text.size())) return n < 0 ? std::strerror(errno) : "short write";
  return {};
}

}  // namespace

void PosixSerialDevice::requestLowLatency(const std::string& path) {
  latencyNote_.clear();
  restoreFlags_ = false;
  timerFile_.clear();
  const std::string device = sysfsDevice(path);
  if (device.empty()) return;
  std::error_code ec;
  const auto driver = std::filesystem::read_symlink(std::filesystem::path(device) / "driver", ec);
  if (ec || driver.filename() != kFtdiDriver) return;

  // The driver's own switch first: it sets the timer to its lowest and any user may use it.
  serial_struct ss{};
  std::string refused;
  // serial_struct keeps its flags in an int, the header names them unsigned.
  constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
  if (sys_.ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
    if (ss.flags & kLowLatency) return;
    const int old = ss.flags;
    ss.flags |= kLowLatency;
    if (sys_.ioctl(fd_, TIOCSSERIAL, &ss) == 0) {
      // Some kernels take the call and ignore the flag; only a flag that stuck counts.
      serial_struct now{};
      if (sys_.ioctl(fd_, TIOCGSERIAL, &now) == 0 && (now.flags & kLowLatency)) {
        restoreFlags_ = true;
        oldFlags_ = old;
        return;
      }
      refused = "ignored by the driver";
    } else {
      refused = std::strerror(errno);
    }
  } else {
    refused = std::strerror(errno);
  }

  const std::string timer = device + "/latency_timer";
  const std::string old = sysfs::readFirstLine(timer);
  if (!old.empty() && std::atoi(old.c_str()) <= kLowLatencyMs) return;
  const std::string why = old.empty() ? "no latency timer in sysfs" : writeAttribute(timer, std::to_string(kLowLatencyMs));
  if (why.empty()) {
    timerFile_ = timer;
    oldTimer_ = old;
    return;
  }
  latencyNote_ = "USB adapter latency stays as it is (low-latency flag: " + refused +
                 "; latency_timer: " + why + ")";
}

void PosixSerialDevice::restoreLatency() {
  if (restoreFlags_) {
    serial_struct ss{};
    if (sys_.ioctl(fd_, TIOCGSERIAL, &ss) == 0) {
      ss.flags = oldFlags_;
      sys_.ioctl(fd_, TIOCSSERIAL, &ss);
    }
    restoreFlags_ = false;
  }
  if (!timerFile_.empty()) {
    writeAttribute(timerFile_, oldTimer_);
    timerFile_.clear();
  }
}

// Gives bytes still in the output queue up to a second to leave, then drops the rest.
// Without this, closing a port whose CTS is held off waits for the driver's closing
// time (30 s by default) before the program can go on.
void PosixSerialDevice::drainBriefly() {
  const uint64_t deadline = sys_.nowMs() + 1000u;
  for (;;) {
    int pending = 0;
    if (sys_.ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) return;
    if (sys_.nowMs() >= deadline) break;
    pollfd none{-1, 0, 0};
    sys_.poll(&none, 1, 10);
  }
  sys_.tcflush(fd_, TCOFLUSH);
}

void PosixSerialDevice::close() {
  if (fd_ < 0) return;
  drainBriefly();
  // The latency is the device's setting, not ours: the next program finds what it had.
  restoreLatency();
  // The exclusive flag belongs to the device, not to this descriptor; clear it so the
  // next program can open the port.
  sys_.ioctl(fd_, TIOCNXCL, nullptr);
  sys_.close(fd_);
  fd_ = -1;
}

bool PosixSerialDevice::configure(uint32_t baud, bool rtsCts) {
  if (fd_ < 0) {
    error_ = "not open";
    return false;
  }
  const speed_t speed = speedFor(baud);
  if (speed == 0) {
    error_ = "baud rate " + std::to_string(baud) + " is not supported";
    return false;
  }
  termios t{};
  if (sys_.tcgetattr(fd_, &t) != 0) return fail("tcgetattr");
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL: a module that does not drive DCD must not hang the port up. HUPCL: the
  // lines drop when the port is closed, as they do on Windows.
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  if (rtsCts) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (sys_.tcsetattr(fd_, &t) != 0) return fail("tcsetattr");
  return true;
}

bool PosixSerialDevice::setFlowControl(bool rtsCts) {
  if (fd_ < 0) return false;
  termios t{};
  if (sys_.tcgetattr(fd_, &t) != 0) return fail("tcgetattr");
  if (rtsCts)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  if (sys_.tcsetattr(fd_, &t) != 0) return fail("tcsetattr");
  return true;
}

uint32_t PosixSerialDevice::queryBaud() {
  if (fd_ < 0) return 0;
  termios t{};
  if (sys_.tcgetattr(fd_, &t) != 0) return 0;
  return rateFor(cfgetospeed(&t));
}

bool PosixSerialDevice::raiseDtrRts() {
  if (fd_ < 0) return false;
  int bits = TIOCM_DTR | TIOCM_RTS;
  return sys_.ioctl(fd_, TIOCMBIS, &bits) == 0;
}

bool PosixSerialDevice::setModemLines(int rts, int dtr) {
  if (fd_ < 0) return false;
  int on = (rts == 1 ? TIOCM_RTS : 0) | (dtr == 1 ? TIOCM_DTR : 0);
  int off = (rts == 0 ? TIOCM_RTS : 0) | (dtr == 0 ? TIOCM_DTR : 0);
  return (on == 0 || sys_.ioctl(fd_, TIOCMBIS, &on) == 0) && (off == 0 || sys_.ioctl(fd_, TIOCMBIC, &off) == 0);
}

bool PosixSerialDevice::hungUp() {
  pollfd p{fd_, POLLIN, 0};
  const int r = posix::retryOnEintr([&] { return sys_.poll(&p, 1, 0); });
  if (r < 0) return true;
  return r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool PosixSerialDevice::status(uint32_t& errors, uint32_t& queued) {
  errors = 0;
  queued = 0;
  if (fd_ < 0) return false;
  if (hungUp()) {
    error_ = "the device has gone away";
    return false;
  }
  int n = 0;
  if (sys_.ioctl(fd_, FIONREAD, &n) != 0) return fail("FIONREAD");
  queued = n > 0 ? static_cast<uint32_t>(n) : 0;

  // Line errors come from the driver's counters; the first reading is the baseline,
  // and drivers that keep none (pseudo-terminals) simply never report errors.
  serial_icounter_struct c{};
  if (sys_.ioctl(fd_, TIOCGICOUNT, &c) == 0) {
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    if (haveCounters_) {
      if (u(c.frame) != frame_) errors |= commerr::Frame;
      if (u(c.overrun) != overrun_) errors |= commerr::Overrun;
      if (u(c.parity) != parity_) errors |= commerr::Parity;
      if (u(c.brk) != brk_) errors |= commerr::Break;
      if (u(c.buf_overrun) != bufOverrun_) errors |= commerr::RxOver;
    }
    frame_ = u(c.frame);
    overrun_ = u(c.overrun);
    parity_ = u(c.parity);
    brk_ = u(c.brk);
    bufOverrun_ = u(c.buf_overrun);
    haveCounters_ = true;
  }
  return true;
}

bool PosixSerialDevice::modemStatus(uint32_t& bits) {
  bits = 0;
  if (fd_ < 0) return false;
  // An unplugged USB converter or a pseudo-terminal whose other side closed shows as
  // a hang-up; a pseudo-terminal has no modem lines to read at all.
  if (hungUp()) {
    error_ = "the device has gone away";
    return false;
  }
  int lines = 0;
  if (sys_.ioctl(fd_, TIOCMGET, &lines) == 0) {
    bits = ((lines & TIOCM_CTS) ? kModemCtsOn : 0) | ((lines & TIOCM_DSR) ? kModemDsrOn : 0) |
           ((lines & TIOCM_RI) ? kModemRingOn : 0) | ((lines & TIOCM_CD) ? kModemCdOn : 0);
    return true;
  }
  if (noSuchFeature(errno)) {
    bits = kModemCtsOn;
    return true;
  }
  return fail("TIOCMGET");
}

bool PosixSerialDevice::waitReadable(uint32_t ms) {
  if (fd_ < 0) return false;
  const uint64_t deadline = sys_.nowMs() + ms;
  for (;;) {
    const uint64_t now = sys_.nowMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    pollfd p{fd_, POLLIN, 0};
    const int r = sys_.poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && (p.revents & POLLIN)) return true;
    if (r == 0 || left == 0) return true;
    // A hang-up or an error reports at once and would turn the caller's wait into a
    // spin; the rest of the time is slept instead, and the loss is left to the status
    // queries.
    pollfd none{-1, 0, 0};
    sys_.poll(&none, 1, left);
    return true;
  }
}

long PosixSerialDevice::read(uint8_t* buffer, size_t n) {
  if (fd_ < 0) return -1;
  if (n == 0) return 0;
  const ssize_t r = posix::retryOnEintr([&] { return sys_.read(fd_, buffer, n); });
  if (r >= 0) return static_cast<long>(r);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  fail("read");
  return -1;
}

long PosixSerialDevice::write(const uint8_t* buffer, size_t n) {
  if (fd_ < 0) return -1;
  // The same bound a Windows port has: 1000 ms plus 1 ms per byte. With RTS/CTS on, a
  // module that holds CTS off stalls the data here, and the bound ends the wait.
  const uint64_t deadline = sys_.nowMs() + 1000u + n;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = posix::retryOnEintr([&] { return sys_.write(fd_, buffer + done, n - done); });
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      fail("write");
      return done > 0 ? static_cast<long>(done) : -1;
    }
    const uint64_t now = sys_.nowMs();
    if (now >= deadline) break;
    pollfd p{fd_, POLLOUT, 0};
    const int r = sys_.poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno != EINTR) {
      fail("poll");
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      error_ = "the device has gone away";
      return done > 0 ? static_cast<long>(done) : -1;
    }
  }
  if (done < n) error_ = "write timed out";
  return static_cast<long>(done);
}

std::unique_ptr<SerialDevice> makeSerialDevice() { return std::make_unique<PosixSerialDevice>(); }

namespace {

// Unix98 pty slaves (/dev/pts/N) use majors 136 to 143; the old BSD ones (ttyp0) 3.
bool isPtyMajor(unsigned m) { return (m >= 136 && m <= 143) || m == 3; }

}  // namespace

std::string PosixSerialDevice::sysfsDevice(const std::string& path) const {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  return (std::filesystem::path(sysfsRoot_) / "dev" / "char" /
          (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) / "device")
      .string();
}

DeviceIdentity PosixSerialDevice::identify(const std::string& path) const {
  namespace fs = std::filesystem;
  DeviceIdentity id;
  struct stat ls{};
  if (::lstat(path.c_str(), &ls) != 0) {
    id.kind = DeviceIdentity::Kind::Missing;
    return id;
  }
  if (S_ISLNK(ls.st_mode)) {
    // A link made anew gets a new inode or at least a new change time; the number
    // alone could be handed out again after the old link was removed.
    id.link = std::to_string(ls.st_dev) + ":" + std::to_string(ls.st_ino) + ":" +
              std::to_string(ls.st_ctim.tv_sec) + "." + std::to_string(ls.st_ctim.tv_nsec);
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    id.kind = DeviceIdentity::Kind::Missing;
    return id;
  }
  if (!S_ISCHR(st.st_mode)) return id;  // not a device: the open refuses it anyway
  const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
  id.major = maj;
  if (isPtyMajor(maj)) {
    id.kind = DeviceIdentity::Kind::PseudoTerminal;
    return id;
  }
  id.kind = DeviceIdentity::Kind::Device;
  std::error_code ec;
  const fs::path device = fs::path(sysfsRoot_) / "dev" / "char" /
                          (std::to_string(maj) + ":" + std::to_string(min)) / "device";
  const fs::path driver = fs::read_symlink(device / "driver", ec);
  if (!ec) id.driver = driver.filename().string();
  const UsbDetails usb = sysfs::usbDetails(device.parent_path(), sysfsRoot_);
  if (!usb.vendorId.empty()) id.usb = usb.vendorId + ":" + usb.productId + ":" + usb.serial;
  return id;
}

}  // namespace quillon
