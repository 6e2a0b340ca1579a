#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/window_bus.h"

namespace quillon::test {

// An in-memory bus: windows are scripted with a class, a title and an answer function.
class FakeWindowBus : public WindowBus {
 public:
  struct Message {
    WindowHandle window;
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
  };
  using Answer = std::function<int64_t(uint32_t message, uint64_t wParam, int64_t lParam)>;

  WindowHandle addWindow(std::string className, std::string title, Answer answer = {});
  void removeWindow(WindowHandle w);

  std::vector<WindowInfo> enumWindows() override;
  WindowHandle findWindowByClass(std::string_view className) override;
  WindowHandle findWindowByTitle(std::string_view title) override;
  bool postMessage(WindowHandle w, uint32_t message, uint64_t wParam, int64_t lParam) override;
  std::optional<int64_t> trySendMessage(WindowHandle w, uint32_t message, uint64_t wParam,
                                        int64_t lParam) override;
  WindowHandle announcedWindow() override { return self; }
  WindowHandle receiverWindow() override { return self; }
  int bringToForeground(WindowHandle w) override {
    foregrounded.push_back(w);
    return 1;
  }

  WindowHandle self = 0x5E1F;
  std::vector<Message> posted;
  std::vector<Message> sent;
  std::vector<WindowHandle> foregrounded;
  // Sends this answers with no answer at all, as a peer that is too slow for the bound.
  std::function<bool(uint32_t message)> timesOut;

 private:
  struct Window {
    WindowInfo info;
    Answer answer;
  };
  std::vector<Window> windows_;
  WindowHandle next_ = 100;
};

}  // namespace quillon::test
