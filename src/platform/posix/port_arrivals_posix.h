#pragma once
#include <string>

#include "platform/port_arrivals.h"
#include "platform/posix/posix_io.h"

namespace quillon::posix {

// An inotify watch on the device folder and on the folder of the path that was opened.
// Any new, renamed or changed entry there counts: a replugged adapter may come back
// under another name, and udev sets its permissions only after the node exists.
class PosixPortArrivals final : public PortArrivals {
 public:
  explicit PosixPortArrivals(std::string deviceFolder = "/dev") : deviceFolder_(std::move(deviceFolder)) {}
  bool watch(const std::string& path) override;
  void stop() override { fd_.reset(); }
  bool arrived() override;
  // The descriptor the main loop's wait sleeps on while watching; -1 otherwise.
  int fd() const { return fd_.get(); }

 private:
  std::string deviceFolder_;
  UniqueFd fd_;
};

}  // namespace quillon::posix
