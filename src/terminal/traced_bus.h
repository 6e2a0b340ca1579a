#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/line_observer.h"
#include "platform/window_bus.h"

namespace quillon {

// The window bus as the terminal uses it, with the bytes exchanged with a simulator
// window shown to a LineObserver as a port's are: the data posted to it as sent, the
// bytes its answers carry as received. Everything else passes unchanged and unseen, and
// the messages are the same with or without an observer.
class TracedBus final : public WindowBus {
 public:
  explicit TracedBus(WindowBus& inner) : inner_(inner) {}
  void setObserver(LineObserver* observer) { observer_ = observer; }

  std::vector<WindowInfo> enumWindows() override { return inner_.enumWindows(); }
  WindowHandle findWindowByClass(std::string_view className) override { return inner_.findWindowByClass(className); }
  WindowHandle findWindowByTitle(std::string_view title) override { return inner_.findWindowByTitle(title); }
  bool postMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) override;
  std::optional<int64_t> trySendMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                                        int64_t lParam) override;
  WindowHandle announcedWindow() override { return inner_.announcedWindow(); }
  WindowHandle receiverWindow() override { return inner_.receiverWindow(); }
  int bringToForeground(WindowHandle window) override { return inner_.bringToForeground(window); }
  void setHandler(MessageHandler handler) override { inner_.setHandler(std::move(handler)); }
  int poll(int timeoutMs) override { return inner_.poll(timeoutMs); }
  std::string error() const override { return inner_.error(); }

 private:
  WindowBus& inner_;
  LineObserver* observer_ = nullptr;
};

}  // namespace quillon
