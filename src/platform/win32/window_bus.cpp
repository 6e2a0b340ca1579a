#include <memory>
#include <string>

#include "platform/null_window_bus.h"
#include "platform/platform.h"

namespace quillon {

// Window messages with the maker's programs are not carried on Windows yet: the terminal
// works with ports, and simulators, the editor and the preview tool count as absent.
std::unique_ptr<WindowBus> makeWindowBus(const std::string&, const std::string&) {
  return std::make_unique<NullWindowBus>();
}

}  // namespace quillon
