#pragma once
#include <windows.h>

#include "platform/clipboard.h"
#include "platform/preview_window.h"

namespace quillon::win32 {

// The hardcopy's preview as a Win32 tool window of class "HardcopyWndClass", titled as
// asked, owned by the console window; its client area is the picture at 1:1. Painting
// copies only the invalid band from the picture with StretchDIBits (the background is
// never erased); a press anywhere on the picture drags the window; closing it ends the
// read. The class is registered by open() and unregistered by close(). The read's 10 ms
// tick is the caller's (pumpEvents once a tick), except while a drag or resize holds the
// thread in the system's move loop: from WM_ENTERSIZEMOVE to WM_EXITSIZEMOVE a window
// timer (WM_TIMER keeps coming inside that loop) runs the tick handler instead.
class Win32PreviewWindow final : public PreviewWindow {
 public:
  Win32PreviewWindow() = default;
  ~Win32PreviewWindow() override { close(); }
  Win32PreviewWindow(const Win32PreviewWindow&) = delete;
  Win32PreviewWindow& operator=(const Win32PreviewWindow&) = delete;

  bool open(const DibView& picture, std::string_view title, WindowHandle owner) override;
  void paintRows(int top, int bottom) override;
  bool pumpEvents() override;
  void setTickHandler(std::function<void()> tick) override { tick_ = std::move(tick); }
  // MessageBoxA owned by the console window (the owner given to open()).
  void messageBox(std::string_view caption, std::string_view text) override;
  void close() override;
  std::string openFailure() const override { return failure_; }

  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void paint();

  HWND window_ = nullptr;
  HWND owner_ = nullptr;
  SIZE outer_{};
  bool registered_ = false;
  bool closed_ = false;
  bool moving_ = false;  // inside the system's move or size loop
  bool inTick_ = false;  // a tick that paints must not start another
  std::function<void()> tick_;
  DibView picture_;
  std::string failure_;
};

// CF_DIB on the system clipboard, in shareable global memory. The block is prepared
// before the clipboard is touched, so a failure leaves the clipboard as it was.
// CF_DIB put under an owner window of ours: EmptyClipboard makes the opener the owner, and
// with no owner the following SetClipboardData fails on Windows.
class Win32Clipboard final : public Clipboard {
 public:
  explicit Win32Clipboard(HWND owner) : owner_(owner) {}
  bool putDib(const uint8_t* block, size_t size) override;

 private:
  HWND owner_;
};

}  // namespace quillon::win32
