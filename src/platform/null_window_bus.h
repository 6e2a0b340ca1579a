#pragma once
#include "platform/window_bus.h"

namespace quillon {

// A bus with no other windows on it: used when the real one cannot be set up, so the
// terminal still works with ports (simulators, editor and preview tool are then absent).
class NullWindowBus : public WindowBus {
 public:
  std::vector<WindowInfo> enumWindows() override { return {}; }
  WindowHandle findWindowByClass(std::string_view) override { return 0; }
  WindowHandle findWindowByTitle(std::string_view) override { return 0; }
  bool postMessage(WindowHandle, uint32_t, uint64_t, int64_t) override { return false; }
  std::optional<int64_t> trySendMessage(WindowHandle, uint32_t, uint64_t, int64_t) override {
    return std::nullopt;
  }
  WindowHandle announcedWindow() override { return 0; }
  WindowHandle receiverWindow() override { return 0; }
  int bringToForeground(WindowHandle) override { return 1; }
};

}  // namespace quillon
