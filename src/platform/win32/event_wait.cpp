#include <windows.h>

#include <memory>

#include "platform/event_wait.h"

namespace quillon {
namespace {

// The console, the port and the bus are not yet waited on together here: the loop's
// sleep is a plain one and says it watches nothing, so the loop keeps its short steps.
class Win32EventWait final : public EventWait {
 public:
  bool wait(int timeoutMs) override {
    ::Sleep(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0);
    return false;
  }
  bool watchesAll() const override { return false; }
};

}  // namespace

std::unique_ptr<EventWait> makeEventWait(Console&, SerialDevice&, WindowBus&) {
  return std::make_unique<Win32EventWait>();
}

}  // namespace quillon
