#pragma once
#include <windows.h>

#include <string>

#include "platform/win32/error_text.h"
#include "platform/window_bus.h"

namespace quillon::win32 {

// The window bus on real window messages. A console program has no window of its own:
// the console window belongs to the console host, so what peers post or send to it never
// reaches this process. The bus therefore creates a hidden top-level window (class and
// title as given, a tool window so it shows on no task bar) where messages arrive
// (receiverWindow()); peers find it by class or title like any other top-level window.
// The handle announced in lParam is the console window, as the maker's programs expect;
// a process without a console window announces the receiving window instead.
//
// Thread: the window belongs to the thread that built the bus; every call must come from
// that thread (window messages are delivered to the owning thread only).
class Win32WindowBus final : public WindowBus {
 public:
  Win32WindowBus(const std::string& className, const std::string& title);
  ~Win32WindowBus() override;
  Win32WindowBus(const Win32WindowBus&) = delete;
  Win32WindowBus& operator=(const Win32WindowBus&) = delete;

  std::vector<WindowInfo> enumWindows() override;
  WindowHandle findWindowByClass(std::string_view className) override;
  WindowHandle findWindowByTitle(std::string_view title) override;
  bool postMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) override;
  // SendMessageTimeoutA with a kSendTimeoutMs bound and SMTO_ABORTIFHUNG: a peer that
  // hangs costs at most the bound. While it waits, sends from peers to our window are
  // answered, so two programs sending to each other at once do not lock up.
  std::optional<int64_t> trySendMessage(WindowHandle window, uint32_t message, uint64_t wParam,
                                        int64_t lParam) override;
  WindowHandle announcedWindow() override;
  WindowHandle receiverWindow() override { return handleOf(own_); }
  // Our receiving window stands for the console: bringing it forward brings the console.
  int bringToForeground(WindowHandle window) override;
  void setHandler(MessageHandler handler) override { handler_ = std::move(handler); }
  int poll(int timeoutMs) override;
  std::string error() const override { return error_; }

  static WindowHandle handleOf(HWND w) { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(w)); }
  static HWND hwndOf(WindowHandle h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }

 private:
  friend HWND userWindowFor(WindowHandle handle);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND own_ = nullptr;
  std::string className_;
  bool registered_ = false;
  MessageHandler handler_;
  int handled_ = 0;
  std::string error_;
};

// The window the user sees for a handle: the console window in place of a bus window of
// this process (when the process has a console window), else the handle itself. Used
// where a window is brought forward or owns a dialog.
HWND userWindowFor(WindowHandle handle);

// "Error %u from SetForegroundWindow" goes to the debug output when it fails. Attaches
// to the input of the foreground window's thread for the call, as the system lets only
// the foreground's input owner hand the foreground on. 1 on success.
int bringWindowToForeground(HWND window);

}  // namespace quillon::win32
