#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include "platform/posix/port_arrivals_posix.h"

namespace quillon {
namespace posix {

namespace {
constexpr uint32_t kArrivalEvents = IN_CREATE | IN_ATTRIB | IN_MOVED_TO;
}

bool PosixPortArrivals::watch(const std::string& path) {
  fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) return false;
  bool watching = inotify_add_watch(fd_.get(), deviceFolder_.c_str(), kArrivalEvents) >= 0;
  // A pty's link or a /dev/serial/by-id name lives outside the device folder. That
  // folder may be gone while nothing is plugged in; the device folder still tells.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && folder != std::filesystem::path(deviceFolder_))
    watching = inotify_add_watch(fd_.get(), folder.c_str(), kArrivalEvents) >= 0 || watching;
  if (!watching) fd_.reset();
  return watching;
}

bool PosixPortArrivals::arrived() {
  if (!fd_.valid()) return false;
  bool any = false;
  alignas(inotify_event) char buf[4096];
  while (::read(fd_.get(), buf, sizeof buf) > 0) any = true;
  return any;
}

}  // namespace posix

std::unique_ptr<PortArrivals> makePortArrivals() { return std::make_unique<posix::PosixPortArrivals>(); }

}  // namespace quillon
