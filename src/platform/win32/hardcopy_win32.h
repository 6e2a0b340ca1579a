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
// tick is the caller's (pumpEvents once a tick), so the window keeps no timer of its own.
class Win32PreviewWindow final : public PreviewWindow {
 public:
  Win32PreviewWindow() = default;
  ~Win32PreviewWindow() override { close(); }
  Win32PreviewWindow(const Win32PreviewWindow&) = delete;
  Win32PreviewWindow& operator=(const Win32PreviewWindow&) = delete;

  bool open(const DibView& picture, std::string_view title, WindowHandle owner) override;
  void paintRows(int top, int bottom) override;
  bool pumpEvents() override;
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
  DibView picture_;
  std::string failure_;
};

// CF_DIB on the system clipboard, in shareable global memory. The block is prepared
// before the clipboard is touched, so a failure leaves the clipboard as it was.
class Win32Clipboard final : public Clipboard {
 public:
  bool putDib(const uint8_t* block, size_t size) override;
};

}  // namespace quillon::win32
