#include <cstdio>
#include <memory>
#include <string>

#include "platform/null_window_bus.h"
#include "platform/platform.h"
#include "platform/text_format.h"
#include "platform/win32/window_bus_win32.h"

namespace quillon {

std::unique_ptr<WindowBus> makeWindowBus(const std::string& className, const std::string& title) {
  return std::make_unique<win32::Win32WindowBus>(className, title);
}

namespace win32 {

namespace {

// Messages of the maker's protocol live in the user ranges (WM_USER up to the registered
// messages); system messages keep their default handling.
bool isPeerMessage(UINT message) { return message >= WM_USER && message < 0xC000; }

struct Enumeration {
  std::vector<WindowInfo>* out;
};

BOOL CALLBACK collect(HWND window, LPARAM param) {
  auto* e = reinterpret_cast<Enumeration*>(param);
  // Class names are read into 100 characters, so at most 99 are kept.
  char cls[100] = {};
  char title[256] = {};
  GetClassNameA(window, cls, sizeof cls);
  GetWindowTextA(window, title, sizeof title);
  e->out->push_back({Win32WindowBus::handleOf(window), cls, title});
  return TRUE;
}

}  // namespace

Win32WindowBus::Win32WindowBus(const std::string& className, const std::string& title)
    : className_(className) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = &Win32WindowBus::procedure;
  wc.hInstance = instance;
  wc.lpszClassName = className_.c_str();
  if (RegisterClassA(&wc)) {
    registered_ = true;
  } else if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    // A second bus of the same class in one process shares the registration.
    error_ = "window class " + className_ + ": " + windowsErrorText(GetLastError());
    return;
  }
  own_ = CreateWindowExA(WS_EX_TOOLWINDOW, className_.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0,
                         nullptr, nullptr, instance, this);
  if (!own_) {
    error_ = "window " + className_ + ": " + windowsErrorText(GetLastError());
    if (registered_) UnregisterClassA(className_.c_str(), instance);
    registered_ = false;
  }
}

Win32WindowBus::~Win32WindowBus() {
  if (own_) {
    SetWindowLongPtrA(own_, GWLP_USERDATA, 0);
    DestroyWindow(own_);
  }
  // Fails, harmlessly, while another bus of this process still has a window of the class.
  if (registered_) UnregisterClassA(className_.c_str(), GetModuleHandleA(nullptr));
}

LRESULT CALLBACK Win32WindowBus::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* bus = reinterpret_cast<Win32WindowBus*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (bus && isPeerMessage(message)) {
    ++bus->handled_;
    if (!bus->handler_) return 0;
    return static_cast<LRESULT>(bus->handler_(message, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)));
  }
  // Nobody closes our window but us: a peer's WM_CLOSE would cut the console off.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

WindowHandle Win32WindowBus::announcedWindow() {
  if (!own_) return 0;
  HWND console = GetConsoleWindow();
  return handleOf(console ? console : own_);
}

std::vector<WindowInfo> Win32WindowBus::enumWindows() {
  std::vector<WindowInfo> all;
  Enumeration e{&all};
  EnumWindows(&collect, reinterpret_cast<LPARAM>(&e));
  return all;
}

WindowHandle Win32WindowBus::findWindowByClass(std::string_view className) {
  const std::string name(className);
  return handleOf(FindWindowA(name.c_str(), nullptr));
}

WindowHandle Win32WindowBus::findWindowByTitle(std::string_view title) {
  const std::string name(title);
  return handleOf(FindWindowA(nullptr, name.c_str()));
}

bool Win32WindowBus::postMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (window == 0) return false;
  // A full queue of a hung peer makes the post fail at once; it never waits.
  return PostMessageA(hwndOf(window), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != 0;
}

std::optional<int64_t> Win32WindowBus::trySendMessage(WindowHandle window, uint32_t message,
                                                      uint64_t wParam, int64_t lParam) {
  if (window == 0) return std::nullopt;
  DWORD_PTR result = 0;
  // 0 from SendMessageTimeout is a time-out or a window that is gone; result then holds
  // nothing the peer said.
  if (!SendMessageTimeoutA(hwndOf(window), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam),
                           SMTO_NORMAL | SMTO_ABORTIFHUNG, kSendTimeoutMs, &result))
    return std::nullopt;
  return static_cast<int64_t>(result);
}

int Win32WindowBus::bringToForeground(WindowHandle window) {
  return bringWindowToForeground(userWindowFor(window));
}

int Win32WindowBus::poll(int timeoutMs) {
  const int before = handled_;
  const uint64_t deadline = monotonicMs() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Only the preview's loop ends by a quit message, and it has its own; here it
      // would end nothing.
      if (m.message == WM_QUIT) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    const uint64_t now = monotonicMs();
    if (handled_ != before || now >= deadline) return handled_ - before;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

HWND userWindowFor(WindowHandle handle) {
  HWND w = Win32WindowBus::hwndOf(handle);
  if (!w) return GetConsoleWindow();
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  const bool ours = pid == GetCurrentProcessId() &&
                    GetWindowLongPtrA(w, GWLP_WNDPROC) ==
                        reinterpret_cast<LONG_PTR>(&Win32WindowBus::procedure);
  if (!ours) return w;
  HWND console = GetConsoleWindow();
  return console ? console : w;
}

int bringWindowToForeground(HWND window) {
  HWND foreground = GetForegroundWindow();
  const DWORD self = GetCurrentThreadId();
  const DWORD other = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const bool attached = other != 0 && other != self && AttachThreadInput(self, other, TRUE);
  const BOOL ok = window ? SetForegroundWindow(window) : FALSE;
  if (!ok) {
    OutputDebugStringA(formatText("Error %lu from SetForegroundWindow\n", GetLastError()).c_str());
  }
  if (attached) AttachThreadInput(self, other, FALSE);
  return ok ? 1 : 0;
}

}  // namespace win32
}  // namespace quillon
