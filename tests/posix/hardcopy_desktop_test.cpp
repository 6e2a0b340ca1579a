// The hardcopy's preview window and clipboard on a Linux desktop, against a real X
// server (Xvfb) started for these tests; skipped where Xvfb is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/hardcopy_fakes.h"
#include "hardcopy/dib_image.h"
#include "platform/posix/clipboard_tool.h"
#include "platform/posix/sdl_preview.h"

// Last: the X headers define macros (None, Bool, Status) that others' names clash with.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

// Polls until done() holds, for at most `seconds` (generous: the machine may be busy).
bool waitUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// One Xvfb for the suite, on a display number it picks itself.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (findProgram("Xvfb", ::getenv("PATH")).empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    server_ = ::fork();
    if (server_ == 0) {
      // A suite killed outright runs no TearDownTestSuite: the X server goes with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // -noreset: by default an X server starts afresh whenever its last client leaves,
      // and refuses the connections that come meanwhile. Between two pictures neither the
      // preview nor these tests hold a connection, so the next preview would find the
      // server resetting (more often the busier the machine) where a desktop never is.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  static void TearDownTestSuite() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    server_ = -1;
  }
  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/test.sh installs it)";
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }

  static inline pid_t server_ = -1;
  static inline std::string display_;
};

// The colour of pixel (x, y) of an X window, as 0xRRGGBB.
struct WindowPixels {
  explicit WindowPixels(const std::string& display) : x(XOpenDisplay(display.c_str())) {}
  ~WindowPixels() {
    if (x) XCloseDisplay(x);
  }
  // Every pixel of the window's w x h area, row by row; empty when it cannot be read.
  std::vector<uint32_t> read(Window w, int width, int height) {
    std::vector<uint32_t> out;
    XImage* image = XGetImage(x, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return out;
    auto channel = [](unsigned long v, unsigned long mask) {
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      return static_cast<uint32_t>(((v & mask) >> shift) * 255 / (mask >> shift));
    };
    for (int py = 0; py < height; ++py)
      for (int px = 0; px < width; ++px) {
        const unsigned long v = XGetPixel(image, px, py);
        out.push_back(channel(v, image->red_mask) << 16 | channel(v, image->green_mask) << 8 |
                      channel(v, image->blue_mask));
      }
    XDestroyImage(image);
    return out;
  }
  Display* x;
};

Window x11WindowOf(const SdlPreview& preview) {
  SDL_Window* w = SDL_GetWindowFromID(preview.windowId());
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info)) return 0;
  return info.info.x11.window;
}

// The picture's colour at (x, y), read the way the bitmap format defines it.
uint32_t expectedColour(const hardcopy::DibImage& p, int x, int y) {
  const uint8_t* row = p.row(y);
  const uint8_t* e = nullptr;
  switch (p.depth) {
    case 24:
      return static_cast<uint32_t>(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x];
    case 4:
      e = p.palette() + 4 * ((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
      break;
    default:
      e = p.palette() + 4 * ((row[x / 8] >> (7 - x % 8)) & 1);
  }
  return static_cast<uint32_t>(e[2]) << 16 | e[1] << 8 | e[0];
}

int differences(const hardcopy::DibImage& p, const std::vector<uint32_t>& shown, int fromRow, int toRow) {
  if (shown.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height)) return -1;
  int n = 0;
  for (int y = fromRow; y < toRow; ++y)
    for (int x = 0; x < p.width; ++x)
      n += shown[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)] !=
           expectedColour(p, x, y);
  return n;
}

TEST_F(Desktop, PreviewShowsThePictureAtItsSizeAndPaintsTheBandsAsTheyCome) {
  struct Case {
    int width, height, depth;
  };
  // Colour, grey levels and black and white, in sizes of the module table (one of them
  // a module mounted in portrait).
  for (const Case c : {Case{480, 272, 24}, Case{172, 72, 4}, Case{64, 128, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
    hardcopy::DibImage picture;
    ASSERT_EQ(hardcopy::createDib(picture, c.width, c.height, c.depth), 1);
    test::FakeHardcopyUser user;
    auto headless = std::make_unique<test::FakePreviewWindow>();
    test::FakePreviewWindow* stand = headless.get();
    SdlPreview preview(std::move(headless));
    ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", 0));
    EXPECT_EQ(stand->opens, 0) << "the stand-in serves; the video system said: " << SDL_GetError();
    EXPECT_EQ(preview.openFailure(), "");
    SDL_Window* sdl = SDL_GetWindowFromID(preview.windowId());
    ASSERT_NE(sdl, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Hardcopy");
    const Window xw = x11WindowOf(preview);
    ASSERT_NE(xw, 0u);
    WindowPixels screen(display_);
    ASSERT_NE(screen.x, nullptr);
    XWindowAttributes a{};
    ASSERT_TRUE(waitUntil([&] {
      preview.pumpEvents();
      return XGetWindowAttributes(screen.x, xw, &a) && a.map_state == IsViewable;
    }));
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.height, c.height);

    // The top half arrives: a pattern in every value the depth has.
    auto fill = [&](int from, int to) {
      for (int y = from; y < to; ++y)
        for (uint32_t i = 0; i < picture.stride; ++i)
          picture.row(y)[i] = static_cast<uint8_t>((i * 37 + static_cast<uint32_t>(y) * 11) &
                                                   (c.depth == 4 ? 0x33 : 0xFF));  // 4 grey levels
    };
    const int half = c.height / 2;
    fill(0, half);
    preview.paintRows(0, half);
    std::vector<uint32_t> shown;
    EXPECT_TRUE(waitUntil([&] {
      preview.pumpEvents();
      shown = screen.read(xw, c.width, c.height);
      return differences(picture, shown, 0, half) == 0;
    })) << differences(picture, shown, 0, half) << " pixels of the top half differ";
    // The rows not yet come are still blank, not what the picture will hold.
    hardcopy::DibImage blank;
    ASSERT_EQ(hardcopy::createDib(blank, c.width, c.height, c.depth), 1);
    std::memcpy(blank.palette(), picture.palette(), blank.colourTableBytes);
    EXPECT_EQ(differences(blank, shown, half, c.height), 0);

    fill(half, c.height);
    preview.paintRows(half, c.height + 5);  // beyond the last row: clipped
    EXPECT_TRUE(waitUntil([&] {
      preview.pumpEvents();
      shown = screen.read(xw, c.width, c.height);
      return differences(picture, shown, 0, c.height) == 0;
    })) << differences(picture, shown, 0, c.height) << " pixels differ";
    EXPECT_TRUE(preview.pumpEvents());
    preview.close();
    preview.close();  // twice is harmless
    EXPECT_EQ(preview.windowId(), 0u);
  }
}

TEST_F(Desktop, ClosingThePreviewOrEscInItEndsTheRead) {
  hardcopy::DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 128, 64, 1), 1);
  for (const bool byEsc : {false, true}) {
    SCOPED_TRACE(byEsc ? "ESC" : "close");
    SdlPreview preview(std::make_unique<test::FakePreviewWindow>());
    ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", 0));
    const Window xw = x11WindowOf(preview);
    WindowPixels screen(display_);
    ASSERT_NE(screen.x, nullptr);
    XWindowAttributes a{};
    ASSERT_TRUE(waitUntil([&] {
      preview.pumpEvents();
      return XGetWindowAttributes(screen.x, xw, &a) && a.map_state == IsViewable;
    }));
    XEvent e{};
    if (byEsc) {
      e.xkey.type = KeyPress;
      e.xkey.display = screen.x;
      e.xkey.window = xw;
      e.xkey.root = DefaultRootWindow(screen.x);
      e.xkey.same_screen = True;
      e.xkey.keycode = XKeysymToKeycode(screen.x, XStringToKeysym("Escape"));
      XSendEvent(screen.x, xw, True, KeyPressMask, &e);
    } else {
      // What a window manager sends when the user closes the window.
      e.xclient.type = ClientMessage;
      e.xclient.window = xw;
      e.xclient.message_type = XInternAtom(screen.x, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(XInternAtom(screen.x, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(screen.x, xw, False, NoEventMask, &e);
    }
    XFlush(screen.x);
    EXPECT_TRUE(waitUntil([&] { return !preview.pumpEvents(); }));
    preview.close();
  }
}

TEST_F(Desktop, WithoutAReachableDisplayTheStandInServes) {
  ::setenv("DISPLAY", ":9873", 1);  // names no server
  hardcopy::DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 120, 32, 1), 1);
  auto headless = std::make_unique<test::FakePreviewWindow>();
  test::FakePreviewWindow* stand = headless.get();
  SdlPreview preview(std::move(headless));
  ASSERT_TRUE(preview.open(picture.view(), "Hardcopy", 0));
  EXPECT_EQ(stand->opens, 1);
  EXPECT_EQ(preview.windowId(), 0u);
  // The user is told which display failed, and the display system's reason after it.
  const std::string why = preview.openFailure();
  EXPECT_EQ(why.rfind("DISPLAY=:9873: ", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("DISPLAY=:9873: ").size()) << why;
  preview.paintRows(0, 8);
  preview.showProgress({});
  preview.messageBox("Hardcopy ready", "text");
  EXPECT_EQ(stand->painted.size(), 1u);
  EXPECT_EQ(stand->progress.size(), 1u);
  ASSERT_EQ(stand->messages.size(), 1u);
  EXPECT_EQ(stand->messages[0].first, "Hardcopy ready");
  preview.close();
  EXPECT_EQ(stand->closes, 1);
}

// Reads the clipboard's image/bmp with xclip; empty while nothing is there.
Bytes clipboardBmp() {
  Bytes out;
  FILE* p = ::popen("xclip -selection clipboard -t image/bmp -o 2>/dev/null", "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  ::pclose(p);
  return out;
}

TEST_F(Desktop, ClipboardGetsThePictureAsABmpFile) {
  if (findProgram("xclip", ::getenv("PATH")).empty()) GTEST_SKIP() << "xclip is not installed";
  hardcopy::DibImage picture;
  ASSERT_EQ(hardcopy::createDib(picture, 172, 72, 4), 1);
  for (uint32_t i = 0; i < picture.stride * 72; ++i) picture.bits()[i] = static_cast<uint8_t>(i * 7);
  ToolClipboard clipboard;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(clipboard.putDib(picture.block.get(), picture.size));
  // Starting the tool is all the terminal waits for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  Bytes got;
  ASSERT_TRUE(waitUntil([&] { return (got = clipboardBmp()).size() == picture.size + 14; }))
      << got.size() << " bytes on the clipboard";
  EXPECT_EQ(got[0], 'B');
  EXPECT_EQ(got[1], 'M');
  EXPECT_EQ(got[10], 14 + 40 + 16);  // pixel rows behind the 4-entry colour table
  EXPECT_TRUE(std::equal(got.begin() + 14, got.end(), picture.block.get()));
}

TEST(ClipboardTool, TheDesktopsToolIsChosenWhereItsDisplayAndProgramAre) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quillon_clip_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "both");
  std::filesystem::create_directories(dir / "xonly");
  for (const auto& p : {dir / "both" / "wl-copy", dir / "both" / "xclip", dir / "xonly" / "xclip"}) {
    std::ofstream(p) << "#!/bin/sh\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  std::ofstream(dir / "xonly" / "wl-copy") << "not executable\n";
  const std::string both = (dir / "both").string(), xonly = "/nonexistent:" + (dir / "xonly").string();
  struct Case {
    const char* wayland;
    const char* x11;
    std::string path;
    std::string tool;  // "" for none
  };
  const Case cases[] = {
      {"wayland-0", ":0", both, "wl-copy"},  // Wayland first where both are
      {nullptr, ":0", both, "xclip"},
      {"", ":0", both, "xclip"},
      {"wayland-0", ":0", xonly, "xclip"},   // wl-copy there but not executable
      {"wayland-0", nullptr, xonly, ""},
      {nullptr, nullptr, both, ""},
      {nullptr, ":0", "", ""},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> cmd = clipboardCommand(c.wayland, c.x11, c.path.c_str());
    if (c.tool.empty()) {
      EXPECT_TRUE(cmd.empty()) << cmd[0];
      continue;
    }
    ASSERT_FALSE(cmd.empty()) << c.tool;
    EXPECT_EQ(std::filesystem::path(cmd[0]).filename(), c.tool);
    EXPECT_NE(std::find(cmd.begin(), cmd.end(), "image/bmp"), cmd.end());
  }
  std::filesystem::remove_all(dir);
}

TEST(ClipboardTool, BmpFileHeaderPointsAtThePixelRows) {
  struct Case {
    int width, height, depth;
    uint32_t offset;
  };
  for (const Case c : {Case{128, 64, 1, 62}, Case{320, 240, 8, 1078}, Case{480, 272, 24, 54},
                       Case{172, 72, 4, 70}, Case{10, 10, 16, 66}}) {
    hardcopy::DibImage p;
    ASSERT_EQ(hardcopy::createDib(p, c.width, c.height, c.depth), 1);
    const Bytes file = bmpFileFromDib(p.block.get(), p.size);
    ASSERT_EQ(file.size(), p.size + 14u) << c.depth;
    EXPECT_EQ(file[2] | file[3] << 8 | file[4] << 16, static_cast<int>(p.size + 14));
    EXPECT_EQ(static_cast<uint32_t>(file[10] | file[11] << 8), c.offset) << c.depth;
    EXPECT_EQ(file.size() - c.offset, static_cast<size_t>(p.stride) * static_cast<size_t>(c.height));
  }
  const Bytes tooShort(30, 0);
  EXPECT_TRUE(bmpFileFromDib(tooShort.data(), tooShort.size()).empty());
  Bytes lying(40, 0);
  lying[0] = 40;
  lying[14] = 8;  // 8 bits per pixel: a 1024-byte colour table that is not there
  EXPECT_TRUE(bmpFileFromDib(lying.data(), lying.size()).empty());
}

}  // namespace
}  // namespace quillon
