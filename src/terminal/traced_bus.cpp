#include "terminal/traced_bus.h"

#include "simulator/simulator_link.h"

namespace quillon {

bool TracedBus::postMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  const bool posted = inner_.postMessage(window, message, wParam, lParam);
  // Only the simulator takes data bytes; a post to a window that is gone delivered none.
  if (observer_ && posted && message > msg::DataBytes && message <= msg::DataBytes + 6) {
    const int n = static_cast<int>(message - msg::DataBytes);
    uint8_t bytes[6];
    unpackPacked({wParam, lParam}, bytes, n);
    observer_->sent(bytes, static_cast<size_t>(n));
  }
  return posted;
}

std::optional<int64_t> TracedBus::trySendMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                                                 int64_t lParam) {
  const std::optional<int64_t> answer = inner_.trySendMessage(window, message, wParam, lParam);
  // An ask without an answer carried no bytes (the callers count it so too).
  if (observer_ && answer && message > msg::ReceiveBytes && message <= msg::ReceiveBytes + 4) {
    const int k = static_cast<int>(message - msg::ReceiveBytes);
    uint8_t bytes[4];
    unpackBytes(*answer, bytes, k);
    observer_->received(bytes, static_cast<size_t>(k));
  }
  return answer;
}

}  // namespace quillon
