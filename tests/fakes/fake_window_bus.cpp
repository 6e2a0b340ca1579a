/*
 * Holds scripted windows in a list and answers the bus calls from it. Handles count up from next_;
 * lookups return the first match in insertion order or 0; posts are logged only when the window
 * exists; sends are always logged, then answered by the window's function unless timesOut claims
 * the message.
 */
#include "fakes/fake_window_bus.h"

#include <algorithm>

namespace quillon::test {

WindowHandle FakeWindowBus::addWindow(std::string className, std::string title, Answer answer) {
  // next_ only grows, so a removed window's handle is never given out again.
  const WindowHandle h = next_++;
  windows_.push_back({{h, std::move(className), std::move(title)}, std::move(answer)});
  return h;
}

void FakeWindowBus::removeWindow(WindowHandle w) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [w](const Window& x) { return x.info.handle == w; }),
                 windows_.end());
}

std::vector<WindowInfo> FakeWindowBus::enumWindows() {
  std::vector<WindowInfo> all;
  for (const Window& w : windows_) all.push_back(w.info);
  return all;
}

WindowHandle FakeWindowBus::findWindowByClass(std::string_view className) {
  for (const Window& w : windows_)
    if (w.info.className == className) return w.info.handle;
  return 0;
}

WindowHandle FakeWindowBus::findWindowByTitle(std::string_view title) {
  for (const Window& w : windows_)
    if (w.info.title == title) return w.info.handle;
  return 0;
}

bool FakeWindowBus::postMessage(WindowHandle w, uint32_t message, uint64_t wParam, int64_t lParam) {
  for (const Window& x : windows_) {
    if (x.info.handle == w) {
      posted.push_back({w, message, wParam, lParam});
      return true;
    }
  }
  return false;
}

std::optional<int64_t> FakeWindowBus::trySendMessage(WindowHandle w, uint32_t message, uint64_t wParam,
                                                     int64_t lParam) {
  sent.push_back({w, message, wParam, lParam});
  // timesOut is asked before the lookup, so a send it claims yields nothing even to a live window,
  // though it has already been logged.
  if (timesOut && timesOut(message)) return std::nullopt;
  for (Window& x : windows_) {
    // A window added without an answer function replies 0.
    if (x.info.handle == w) return x.answer ? x.answer(message, wParam, lParam) : 0;
  }
  // An unknown handle yields no answer, as a timeout does.
  return std::nullopt;
}

}  // namespace quillon::test
