#include "platform/event_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/null_window_bus.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/port_arrivals_posix.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/serial_device_posix.h"
#include "platform/posix/tcp_socket_posix.h"
#include "platform/posix/window_bus_posix.h"

namespace quillon {
namespace {

class PosixEventWait final : public EventWait {
 public:
  PosixEventWait(Console& console, SerialDevice& device, WindowBus& bus, PortArrivals* arrivals)
      : console_(console),
        device_(device),
        arrivals_(dynamic_cast<posix::PosixPortArrivals*>(arrivals)),
        bus_(dynamic_cast<posix::PosixWindowBus*>(&bus)),
        nullBus_(dynamic_cast<NullWindowBus*>(&bus) != nullptr) {
    if (bus_ && bus_->error().empty()) {
      // Windows of the bus are files in its folder: a watch on it tells at once when
      // the editor, the preview tool or a simulator appears, instead of a scan per pass.
      inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      if (inotify_.valid() &&
          inotify_add_watch(inotify_.get(), bus_->folder().c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE) < 0)
        inotify_.reset();
    }
  }
  PosixEventWait(const PosixEventWait&) = delete;
  PosixEventWait& operator=(const PosixEventWait&) = delete;

  bool watchesAll() const override {
    const bool busWatched = nullBus_ || (bus_ && (!bus_->error().empty() || inotify_.valid()));
    return posix::consoleInputFd(console_) >= 0 && deviceWatched() && busWatched;
  }

  bool wait(int timeoutMs) override {
    std::vector<pollfd> fds;
    const int in = posix::consoleInputFd(console_);
    if (in >= 0) fds.push_back({in, POLLIN, 0});
    if (const int fd = deviceFd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    if (bus_)
      for (int fd : bus_->watchedFds()) fds.push_back({fd, POLLIN, 0});
    if (arrivals_ && arrivals_->fd() >= 0) fds.push_back({arrivals_->fd(), POLLIN, 0});
    if (inotify_.valid()) fds.push_back({inotify_.get(), POLLIN, 0});
    // A key sequence the console holds must be decided on time (a lone ESC).
    const int decide = posix::consoleDecisionMs(console_);
    int timeout = timeoutMs < 0 ? 0 : timeoutMs;
    if (decide >= 0 && decide < timeout) timeout = decide;
    const int r = ::poll(fds.data(), fds.size(), timeout);
    // A signal (a resized window) ends the wait early too.
    if (r < 0) return errno == EINTR;
    if (r == 0) return false;
    if (inotify_.valid() && (fds.back().revents & POLLIN)) {
      alignas(inotify_event) char buf[4096];
      while (::read(inotify_.get(), buf, sizeof buf) > 0) {
      }
    }
    return true;
  }

 private:
  // The descriptor of the device in use: a serial device's own, or the connection of a
  // network port; -1 when nothing is open.
  int deviceFd() const {
    SerialDevice* d = device_.waitTarget();
    if (auto* port = dynamic_cast<PosixSerialDevice*>(d)) return port->fd();
    if (auto* socket = dynamic_cast<PosixTcpSocket*>(d->socket())) return socket->fd();
    return -1;
  }
  bool deviceWatched() const {
    SerialDevice* d = device_.waitTarget();
    // A closed device has nothing to watch (a lost port is waited for by the loop).
    return !d->isOpen() || dynamic_cast<PosixSerialDevice*>(d) != nullptr || d->socket() != nullptr;
  }

  Console& console_;
  SerialDevice& device_;
  posix::PosixPortArrivals* arrivals_;
  posix::PosixWindowBus* bus_;
  bool nullBus_;
  posix::UniqueFd inotify_;
};

}  // namespace

std::unique_ptr<EventWait> makeEventWait(Console& console, SerialDevice& device, WindowBus& bus,
                                         PortArrivals* arrivals) {
  return std::make_unique<PosixEventWait>(console, device, bus, arrivals);
}

}  // namespace quillon
