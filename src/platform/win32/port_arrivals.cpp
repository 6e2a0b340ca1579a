#include "platform/port_arrivals.h"

namespace quillon {
namespace {

// Word of a device's arrival comes to a window registered for it, which the console
// program does not have: a lost port is found by the timed attempts alone.
class Win32PortArrivals final : public PortArrivals {
 public:
  bool watch(const std::string&) override { return false; }
  void stop() override {}
  bool arrived() override { return false; }
};

}  // namespace

std::unique_ptr<PortArrivals> makePortArrivals() { return std::make_unique<Win32PortArrivals>(); }

}  // namespace quillon
