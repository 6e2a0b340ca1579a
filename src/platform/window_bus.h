#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A handle of a top-level "window" (Windows: HWND; Linux: a peer on the local
// message bus). 0 is no window.
using WindowHandle = uint64_t;

// The longest a send waits for its answer, and a post for room in a full queue.
constexpr int kSendTimeoutMs = 500;

struct WindowInfo {
  WindowHandle handle = 0;
  std::string className;
  std::string title;
};

// Window messages between Quillon and the maker's programs (or their stand-ins).
// Message numbers, wParam and lParam are carried unchanged.
// Answers one message that arrived for receiverWindow(); the result is the answer to a
// send (ignored for a post).
using MessageHandler = std::function<int64_t(uint32_t message, uint64_t wParam, int64_t lParam)>;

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
  // Sends and waits for the answer, for at most kSendTimeoutMs. Empty when the window is
  // gone or did not answer in time: an answer that carries bytes must not be mistaken
  // for one that never came.
  virtual std::optional<int64_t> trySendMessage(WindowHandle window, uint32_t message,
                                                uint64_t wParam, int64_t lParam) = 0;
  // trySendMessage for the asks where no answer means the same as 0.
  int64_t sendMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
    return trySendMessage(window, message, wParam, lParam).value_or(0);
  }
  // The handle this process names itself by, passed in lParam so that the other side
  // knows who asks: on Windows the console window, which belongs to the console host
  // and so never sees our messages. 0 when the bus was not joined.
  virtual WindowHandle announcedWindow() = 0;
  // Where messages to this process arrive and the handler answers them: on Windows a
  // window of our own; on the POSIX bus the same peer as announcedWindow().
  virtual WindowHandle receiverWindow() = 0;
  // Brings a window to the foreground; 1 on success.
  virtual int bringToForeground(WindowHandle window) = 0;

  // Installs the procedure that handles the messages arriving for receiverWindow(). Without
  // one, sends to this process are answered 0 and posts are dropped.
  virtual void setHandler(MessageHandler handler) { (void)handler; }
  // Handles the messages waiting for receiverWindow(), waiting at most timeoutMs for the
  // first one (0: only what is already there). Returns how many were handled. Messages
  // are also handled while this process waits in sendMessage, so that two processes
  // sending to each other at the same moment do not wait for each other.
  virtual int poll(int timeoutMs) {
    (void)timeoutMs;
    return 0;
  }
  // Why this process could not join the bus (empty when it did). A bus that could not
  // be joined finds no windows and answers every send with 0.
  virtual std::string error() const { return {}; }
};

}  // namespace quillon
