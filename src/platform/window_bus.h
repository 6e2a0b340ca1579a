#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A handle of a top-level "window" (Windows: HWND; Linux: a peer on the local
// message bus). 0 is no window.
using WindowHandle = uint64_t;

struct WindowInfo {
  WindowHandle handle = 0;
  std::string className;
  std::string title;
};

// Window messages between Quillon and the maker's programs (or their stand-ins).
// Message numbers, wParam and lParam are carried unchanged.
class WindowBus {
 public:
  virtual ~WindowBus() = default;
  // Every top-level window, in the bus's own order.
  virtual std::vector<WindowInfo> enumWindows() = 0;
  // First window with exactly this class name, or 0.
  virtual WindowHandle findWindowByClass(std::string_view className) = 0;
  // First window with exactly this title, or 0.
  virtual WindowHandle findWindowByTitle(std::string_view title) = 0;
  // Queues a message; messages posted to one window arrive in order. false when the
  // window is gone.
  virtual bool postMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                           int64_t lParam) = 0;
  // Sends and waits for the answer, for a bounded time; a window that is gone or
  // does not answer in time gives 0.
  virtual int64_t sendMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                              int64_t lParam) = 0;
  // The handle under which this process itself is reachable (the console window).
  virtual WindowHandle ownWindow() = 0;
  // Brings a window to the foreground; 1 on success.
  virtual int bringToForeground(WindowHandle window) = 0;
};

}  // namespace quillon
