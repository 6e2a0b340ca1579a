// The hardcopy's preview window and clipboard on Windows.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/hardcopy_win32.h"
#include "platform/win32/window_bus_win32.h"

namespace quillon {

std::unique_ptr<PreviewWindow> makePreviewWindow(std::unique_ptr<PreviewWindow> headless) {
  // The headless stand-in is not needed here: when the window cannot open, the hardcopy
  // falls back to its own.
  (void)headless;
  return std::make_unique<win32::Win32PreviewWindow>();
}

std::unique_ptr<Clipboard> makeClipboard(WindowHandle owner) {
  return std::make_unique<win32::Win32Clipboard>(win32::Win32WindowBus::hwndOf(owner));
}

std::string hardcopyStartFolder(const std::string& programDir) {
  if (!programDir.empty()) return programDir;
  // The folder Quillon started in, fixed now: a file dialog may change the current folder
  // later, and the hardcopies must not follow it into the folder last browsed.
  const DWORD n = GetCurrentDirectoryA(0, nullptr);
  std::string folder(n, '\0');
  if (n == 0 || GetCurrentDirectoryA(n, folder.data()) != n - 1) return {};
  folder.resize(n - 1);
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

namespace win32 {

namespace {

constexpr char kClassName[] = "HardcopyWndClass";
constexpr DWORD kStyle = WS_CAPTION | WS_THICKFRAME;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW;
// The read's tick while the system's move loop holds the thread.
constexpr UINT_PTR kMoveTimer = 1;
constexpr UINT kMoveTickMs = 10;

}  // namespace

bool Win32PreviewWindow::open(const DibView& picture, std::string_view title, WindowHandle owner) {
  close();
  failure_.clear();
  if (!picture.block || picture.width <= 0 || picture.height <= 0) return false;
  picture_ = picture;
  closed_ = false;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &Win32PreviewWindow::procedure;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_GRAYTEXT + 1));
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) {
    failure_ = "RegisterClass: " + windowsErrorText(GetLastError());
    return false;
  }
  registered_ = true;

  owner_ = userWindowFor(owner);
  RECT ownerRect{};
  if (!owner_ || !GetWindowRect(owner_, &ownerRect)) ownerRect = RECT{};
  // The frame is added around a client rectangle of exactly width x height.
  RECT r{0, 0, picture.width - 1, picture.height - 1};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  outer_ = SIZE{r.right - r.left + 1, r.bottom - r.top + 1};
  const std::string name(title);
  moving_ = false;
  inTick_ = false;
  window_ = CreateWindowExA(kExStyle, kClassName, name.c_str(), kStyle, ownerRect.left + 20,
                            ownerRect.top + 40, outer_.cx, outer_.cy, owner_, nullptr, instance, this);
  if (!window_) {
    failure_ = "CreateWindowEx: " + windowsErrorText(GetLastError());
    close();
    return false;
  }
  // The system widens a captioned window to its smallest tracking size (wider than a
  // narrow module's screen) while it is created, before the window can object; sized
  // again, the window's own minimum (WM_GETMINMAXINFO) lets the picture fit exactly.
  SetWindowPos(window_, nullptr, 0, 0, outer_.cx, outer_.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, SW_SHOW);
  bringWindowToForeground(window_);
  UpdateWindow(window_);
  return true;
}

void Win32PreviewWindow::paintRows(int top, int bottom) {
  if (!window_ || bottom <= top) return;
  const RECT band{0, top, picture_.width, bottom};
  RedrawWindow(window_, &band, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

bool Win32PreviewWindow::pumpEvents() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // Not ours: handed back for whoever runs the outer loop.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return window_ != nullptr && !closed_;
}

void Win32PreviewWindow::messageBox(std::string_view caption, std::string_view text) {
  const std::string c(caption), t(text);
  // The box runs a loop of its own, in which the preview can still be dragged; the read
  // is over by now and must not be stepped from in there.
  std::function<void()> tick = std::move(tick_);
  tick_ = nullptr;
  MessageBoxA(owner_, t.c_str(), c.c_str(), MB_OK);
  tick_ = std::move(tick);
}

void Win32PreviewWindow::close() {
  if (window_) {
    HWND w = window_;
    window_ = nullptr;
    if (!closed_) DestroyWindow(w);
  }
  if (registered_) UnregisterClassA(kClassName, GetModuleHandleA(nullptr));
  registered_ = false;
}

void Win32PreviewWindow::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window_, &ps);
  const RECT& r = ps.rcPaint;
  // Where the user made the window larger than the picture there is nothing to copy;
  // that part is filled, as the background is never erased.
  HBRUSH background = GetSysColorBrush(COLOR_GRAYTEXT);
  if (r.right > picture_.width) {
    const RECT right{picture_.width, r.top, r.right, r.bottom};
    FillRect(dc, &right, background);
  }
  if (r.bottom > picture_.height) {
    const RECT below{r.left, picture_.height, r.right, r.bottom};
    FillRect(dc, &below, background);
  }
  const RECT shown{r.left, r.top, std::min<LONG>(r.right, picture_.width),
                           std::min<LONG>(r.bottom, picture_.height)};
  if (shown.right <= shown.left || shown.bottom <= shown.top) {
    EndPaint(window_, &ps);
    return;
  }
  const auto* info = reinterpret_cast<const BITMAPINFO*>(picture_.block);
  // Rows are stored bottom row first: the band from the top is found from the bottom.
  StretchDIBits(dc, shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top,
                shown.left, picture_.height - shown.bottom, shown.right - shown.left,
                shown.bottom - shown.top, picture_.bits, info, DIB_RGB_COLORS, SRCCOPY);
  EndPaint(window_, &ps);
}

LRESULT CALLBACK Win32PreviewWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32PreviewWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      if (self->window_ == window) {
        self->paint();
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
      if (self->outer_.cx > 0) mm->ptMinTrackSize = POINT{self->outer_.cx, self->outer_.cy};
      return 0;
    }
    case WM_ENTERSIZEMOVE:
      // The system runs its own message loop until the drag ends; without a tick of our
      // own the read would stop for as long as the user holds the window, and a port
      // without flow control loses what comes meanwhile.
      self->moving_ = true;
      SetTimer(window, kMoveTimer, kMoveTickMs, nullptr);
      return 0;
    case WM_EXITSIZEMOVE:
      self->moving_ = false;
      KillTimer(window, kMoveTimer);
      return 0;
    case WM_TIMER:
      if (wParam == kMoveTimer) {
        if (self->moving_ && self->tick_ && !self->inTick_) {
          self->inTick_ = true;
          self->tick_();
          self->inTick_ = false;
        }
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      // A press on the picture counts as one on the caption: the window follows the mouse.
      SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return 0;
    case WM_DESTROY:
      self->closed_ = true;
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool Win32Clipboard::putDib(const uint8_t* block, size_t size) {
  if (!block || size == 0) return false;
  // SetClipboardData takes only movable memory; shareable as the clipboard hands it to
  // other programs.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  if (!memory) return false;
  void* p = GlobalLock(memory);
  if (!p) {
    GlobalFree(memory);
    return false;
  }
  std::memcpy(p, block, size);
  GlobalUnlock(memory);
  // Another program may hold the clipboard for a moment; a few tries over half a second.
  if (!owner_) {
    GlobalFree(memory);
    return false;
  }
  bool opened = false;
  for (int i = 0; i < 10 && !(opened = OpenClipboard(owner_) != 0); ++i) Sleep(50);
  if (!opened) {
    GlobalFree(memory);
    return false;
  }
  const bool put = EmptyClipboard() && SetClipboardData(CF_DIB, memory) != nullptr;
  CloseClipboard();
  if (!put) GlobalFree(memory);
  return put;
}

}  // namespace win32
}  // namespace quillon
