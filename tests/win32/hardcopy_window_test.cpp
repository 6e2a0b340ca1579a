// The hardcopy's Win32 preview window and clipboard against the real window calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hardcopy/dib_image.h"
#include "platform/platform.h"
#include "platform/win32/hardcopy_win32.h"
#include "platform/win32/window_bus_win32.h"
#include "win32/win32_fixtures.h"

namespace quillon::win32 {
namespace {

using hardcopy::DibImage;

// A plain top-level window standing where the console window would be.
struct OwnerWindow {
  explicit OwnerWindow(int x, int y) {
    window = CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, x, y, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
  }
  ~OwnerWindow() { DestroyWindow(window); }
  WindowHandle handle() const { return Win32WindowBus::handleOf(window); }
  HWND window;
};

void fillRows(DibImage& p, int top, int bottom, uint8_t blue, uint8_t green, uint8_t red) {
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = p.row(y) + 3 * x;
      px[0] = blue, px[1] = green, px[2] = red;
    }
}

COLORREF pixel(HWND w, int x, int y) {
  HDC dc = GetDC(w);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(w, dc);
  return c;
}

TEST(Win32PreviewWindow, ClientAreaIsThePictureBesideItsOwner) {
  struct Case {
    int width, height, depth;
  };
  const Case cases[] = {{480, 272, 24}, {64, 128, 1}, {172, 72, 4}, {128, 64, 8}, {320, 240, 16}};
  OwnerWindow owner(100, 60);
  ASSERT_NE(owner.window, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
    DibImage picture;
    ASSERT_EQ(hardcopy::createDib(picture, c.width, c.height, c.depth), 1);
    Win32PreviewWindow preview;
    ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", owner.handle()));
    HWND w = preview.window();
    RECT client{};
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.right - client.left, c.width);
    EXPECT_EQ(client.bottom - client.top, c.height);
    RECT outer{};
    GetWindowRect(w, &outer);
    EXPECT_EQ(outer.left, 120);
    EXPECT_EQ(outer.top, 100);
    char cls[64] = {}, title[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    GetWindowTextA(w, title, sizeof title);
    EXPECT_STREQ(cls, "HardcopyWndClass");
    EXPECT_STREQ(title, "Hardcopy");
    const LONG_PTR style = GetWindowLongPtrA(w, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU), WS_CAPTION | WS_THICKFRAME);
    EXPECT_TRUE(GetWindowLongPtrA(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindow(w, GW_OWNER), owner.window);
    EXPECT_TRUE(IsWindowVisible(w));
    preview.close();
    EXPECT_FALSE(IsWindow(w));
    WNDCLASSA wc;
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "HardcopyWndClass", &wc));
  }
}

TEST(Win32PreviewWindow, PaintsTheRowsItIsGivenFromThePicture) {
  DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 40, 30, 24), 1);  // black
  Win32PreviewWindow preview;
  ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", 0));
  HWND w = preview.window();
  preview.pumpEvents();
  ASSERT_EQ(pixel(w, 5, 5), RGB(0, 0, 0));
  fillRows(picture, 0, 10, 0, 0, 255);   // red on top
  fillRows(picture, 10, 20, 0, 255, 0);  // green below
  preview.paintRows(0, 10);
  EXPECT_EQ(pixel(w, 5, 0), RGB(255, 0, 0));
  EXPECT_EQ(pixel(w, 39, 9), RGB(255, 0, 0));
  // Rows not asked for keep what was painted before: only the new rows are copied.
  EXPECT_EQ(pixel(w, 5, 15), RGB(0, 0, 0));
  preview.paintRows(10, 20);
  EXPECT_EQ(pixel(w, 5, 10), RGB(0, 255, 0));
  EXPECT_EQ(pixel(w, 5, 19), RGB(0, 255, 0));
  EXPECT_EQ(pixel(w, 5, 20), RGB(0, 0, 0));
  EXPECT_EQ(pixel(w, 5, 0), RGB(255, 0, 0));
  preview.paintRows(25, 100);  // clipped to the picture, no harm
  EXPECT_EQ(pixel(w, 5, 29), RGB(0, 0, 0));
}

TEST(Win32PreviewWindow, ClosingTheWindowEndsTheRead) {
  DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 64, 32, 1), 1);
  Win32PreviewWindow preview;
  ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", 0));
  EXPECT_TRUE(preview.pumpEvents());
  HWND w = preview.window();
  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(preview.pumpEvents());
  EXPECT_FALSE(IsWindow(w));
  preview.close();
  preview.close();  // again: nothing left to do
}

// A drag holds the thread in the system's move loop (entered here by the keyboard's
// SC_MOVE, as a held mouse cannot be had without a desktop). Bytes come into a pipe as
// they would into the port, and the pipe's small buffer stalls the writer unless they
// are taken: the tick handler must take every one of them while the loop lasts, and
// it alone ends the loop once all are in.
TEST(Win32PreviewWindow, TheReadGoesOnWhileTheSystemHoldsADrag) {
  DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 64, 32, 1), 1);
  Win32PreviewWindow preview;
  ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", 0));
  HWND w = preview.window();
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 256));
  constexpr size_t kBytes = 12000;  // about a second at 115200 baud
  std::thread module([&] {
    uint8_t chunk[120];
    for (size_t sent = 0; sent < kBytes; sent += sizeof chunk) {
      for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = static_cast<uint8_t>(sent + i);
      DWORD n = 0;
      if (!WriteFile(writeEnd, chunk, sizeof chunk, &n, nullptr)) return;
      Sleep(10);
    }
  });
  std::vector<uint8_t> got;
  int ticks = 0;
  preview.setTickHandler([&] {
    ++ticks;
    DWORD ready = 0;
    if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
      std::vector<uint8_t> buffer(ready);
      DWORD n = 0;
      if (ReadFile(readEnd, buffer.data(), ready, &n, nullptr)) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    if (got.size() >= kBytes) PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
  });
  // Should the ticks never come, the loop is ended from outside after a generous bound.
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !returned; ++i) Sleep(10);
    if (!returned) PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  SendMessageA(w, WM_SYSCOMMAND, SC_MOVE, 0);
  returned = true;
  watchdog.join();
  CloseHandle(readEnd);  // a writer still stalled gives up
  module.join();
  CloseHandle(writeEnd);
  ASSERT_EQ(got.size(), kBytes) << ticks << " ticks";
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
  // Outside the loop the caller's own tick runs again; the window's timer is gone.
  const int before = ticks;
  for (int i = 0; i < 5; ++i) {
    preview.pumpEvents();
    Sleep(20);
  }
  EXPECT_EQ(ticks, before);
}

// Records what the preview's procedure sends itself, without entering the move loop.
WNDPROC gPreviewProcedure = nullptr;
std::atomic<int> gCaptionPresses{0};
LRESULT CALLBACK watchDrag(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCLBUTTONDOWN) {
    if (wp == HTCAPTION) ++gCaptionPresses;
    return 0;
  }
  return CallWindowProcA(gPreviewProcedure, w, m, wp, lp);
}

TEST(Win32PreviewWindow, APressOnThePictureDragsLikeTheCaption) {
  DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 64, 32, 1), 1);
  Win32PreviewWindow preview;
  ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", 0));
  HWND w = preview.window();
  gPreviewProcedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watchDrag)));
  gCaptionPresses = 0;
  SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  EXPECT_EQ(gCaptionPresses, 1);
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gPreviewProcedure));
}

// Presses OK on the message box with this caption once it shows; remembers its owner and
// text.
struct MessageBoxWatcher {
  explicit MessageBoxWatcher(const char* caption) {
    thread = std::thread([this, caption] {
      for (int i = 0; i < 1000 && !box; ++i) {
        box = FindWindowA(nullptr, caption);
        if (!box) Sleep(20);
      }
      if (!box) return;
      owner = GetWindow(box, GW_OWNER);
      EnumChildWindows(
          box,
          [](HWND child, LPARAM p) -> BOOL {
            char t[512] = {};
            GetWindowTextA(child, t, sizeof t);
            reinterpret_cast<std::string*>(p)->append(t).append("|");
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&text));
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
  }
  ~MessageBoxWatcher() {
    if (thread.joinable()) thread.join();
  }
  std::thread thread;
  HWND box = nullptr;
  HWND owner = nullptr;
  std::string text;
};

TEST(Win32PreviewWindow, MessageBoxIsOwnedByTheConsoleAndWaitsForOk) {
  Win32WindowBus bus("QuillonConsole", "Quillon");
  DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 64, 32, 1), 1);
  Win32PreviewWindow preview;
  ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", bus.receiverWindow()));
  MessageBoxWatcher watcher("Hardcopy ready");
  preview.messageBox("Hardcopy ready", "The hardcopy is saved as file:\n 'x.bmp'");
  watcher.thread.join();
  ASSERT_NE(watcher.box, nullptr) << "no message box appeared";
  EXPECT_FALSE(IsWindow(watcher.box));
  // The console window when there is one; the bus window stands for it otherwise.
  EXPECT_EQ(watcher.owner, userWindowFor(bus.receiverWindow()));
  EXPECT_NE(watcher.text.find("saved as file:"), std::string::npos) << watcher.text;
  EXPECT_TRUE(IsWindow(preview.window()));  // the picture stays until the caller closes
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the second program (see clipboard_reader.cpp) with these arguments; with `wait`
// false it is left running and its process handle returned in `running`.
DWORD runClipboardReader(const std::string& args, bool wait = true, HANDLE* running = nullptr) {
  std::string cmd = "\"" + programDirectory() + "quillon_test_clipboard_reader.exe\" " + args;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 100;
  CloseHandle(pi.hThread);
  if (!wait) {
    *running = pi.hProcess;
    return 0;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 101;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Started without a chooser the hardcopies go to the folder started in, named absolutely,
// so that a file dialog that moved the current folder does not move them.
TEST(Win32HardcopyFolder, TheFolderStartedInIsKeptAbsolute) {
  test::Win32TempFolder folder;
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
  const std::string start = hardcopyStartFolder("");
  SetCurrentDirectoryA(before);
  std::string expected = folder.path();
  if (expected.back() != '\\') expected += '\\';
  EXPECT_EQ(start, expected);
  EXPECT_EQ(hardcopyStartFolder("C:\\prog\\"), "C:\\prog\\");
}

TEST(Win32Clipboard, AnotherProgramReadsTheDibBack) {
  test::Win32TempFolder folder;
  const struct {
    int width, height, depth;
  } cases[] = {{172, 72, 4}, {480, 272, 24}, {128, 64, 1}};
  for (const auto& c : cases) {
    DibImage picture;
    ASSERT_EQ(hardcopy::createDib(picture, c.width, c.height, c.depth), 1);
    for (uint32_t i = 0; i < picture.stride * static_cast<uint32_t>(c.height); ++i)
      picture.bits()[i] = static_cast<uint8_t>(i * 7 + c.depth);
    Win32WindowBus bus("QuillonClipboardOwner", "Quillon clipboard owner");
    Win32Clipboard clipboard(Win32WindowBus::hwndOf(bus.receiverWindow()));
    ASSERT_TRUE(clipboard.putDib(picture.block.get(), picture.size));
    const std::string out = folder.path() + "dib" + std::to_string(c.depth);
    ASSERT_EQ(runClipboardReader(quoted(out)), 0u);
    const std::string got = readFile(out);
    ASSERT_GE(got.size(), picture.size);
    EXPECT_EQ(std::memcmp(got.data(), picture.block.get(), picture.size), 0) << c.depth;
  }
}

TEST(Win32Clipboard, AClipboardHeldElsewhereIsLeftAsItWas) {
  DibImage first, second;
  ASSERT_EQ(hardcopy::createDib(first, 16, 8, 1), 1);
  ASSERT_EQ(hardcopy::createDib(second, 32, 8, 1), 1);
  Win32WindowBus bus("QuillonClipboardOwner", "Quillon clipboard owner");
  Win32Clipboard clipboard(Win32WindowBus::hwndOf(bus.receiverWindow()));
  ASSERT_TRUE(clipboard.putDib(first.block.get(), first.size));
  // Another program holds the clipboard open for longer than the put tries.
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, "quillon-test-clipboard-held");
  HANDLE holder = nullptr;
  ASSERT_EQ(runClipboardReader("--hold quillon-test-clipboard-held 3000", false, &holder), 0u);
  ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(clipboard.putDib(second.block.get(), second.size));
  WaitForSingleObject(holder, 30000);
  CloseHandle(holder);
  CloseHandle(held);
  test::Win32TempFolder folder;
  ASSERT_EQ(runClipboardReader(quoted(folder.path() + "dib")), 0u);
  const std::string got = readFile(folder.path() + "dib");
  ASSERT_GE(got.size(), first.size);
  EXPECT_EQ(std::memcmp(got.data(), first.block.get(), first.size), 0);
  EXPECT_FALSE(clipboard.putDib(nullptr, 0));
}

}  // namespace
}  // namespace quillon::win32
