#include "platform/posix/sdl_preview.h"

#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <string>

namespace quillon {
namespace {

// A press anywhere on the picture moves the window, as on its title bar.
SDL_HitTestResult dragAnywhere(SDL_Window*, const SDL_Point*, void*) {
  return SDL_HITTEST_DRAGGABLE;
}

}  // namespace

SdlPreview::SdlPreview(std::unique_ptr<PreviewWindow> headless) : headless_(std::move(headless)) {}

SdlPreview::~SdlPreview() { close(); }

bool SdlPreview::open(const DibView& picture, std::string_view title, WindowHandle owner) {
  close();
  closedByUser_ = false;
  usingHeadless_ = false;
  failure_.clear();
  picture_ = picture;
  if (!picture.block || picture.width <= 0 || picture.height <= 0) return false;

  // The terminal keeps its own signal handling (its modes are restored on CTRL+C), and
  // a hardcopy must not stop the desktop's screen saver.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The picture is copied into the window as it is; the plain X11/Wayland framebuffer
  // does that without loading a 3D driver for it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Only the desktop's own display systems: SDL would otherwise settle for a window
  // nobody can see (its off-screen driver) where the display cannot be reached.
  std::string drivers;
  if (const char* x11 = ::getenv("DISPLAY"); x11 && *x11) drivers = "x11";
  if (const char* wl = ::getenv("WAYLAND_DISPLAY"); wl && *wl) drivers += drivers.empty() ? "wayland" : ",wayland";
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (!drivers.empty() && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    videoStarted_ = true;
    const std::string name(title);
    // Not resizable and without high-density scaling: the client area is exactly the
    // picture, one module pixel on one screen pixel.
    window_ = SDL_CreateWindow(name.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               picture.width, picture.height, SDL_WINDOW_SHOWN | SDL_WINDOW_UTILITY);
  }
  if (!window_ || !SDL_GetWindowSurface(window_)) {
    if (drivers.empty()) {
      failure_.clear();  // no desktop named: the console is the expected place
    } else {
      std::string display;
      if (const char* x11 = ::getenv("DISPLAY"); x11 && *x11) display = std::string("DISPLAY=") + x11;
      if (const char* wl = ::getenv("WAYLAND_DISPLAY"); wl && *wl)
        display += (display.empty() ? "WAYLAND_DISPLAY=" : ", WAYLAND_DISPLAY=") + std::string(wl);
      const char* why = SDL_GetError();
      failure_ = display + ": " + (why && *why ? why : "no window");
    }
    close();
    usingHeadless_ = true;
    return headless_->open(picture, title, owner);
  }
  SDL_SetWindowHitTest(window_, dragAnywhere, nullptr);
  SDL_RaiseWindow(window_);
  paint(0, picture.height);
  return true;
}

void SdlPreview::paint(int top, int bottom) {
  if (!window_) return;
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;
  top = std::max(top, 0);
  bottom = std::min({bottom, picture_.height, surface->h});
  if (top >= bottom) return;
  const int width = std::min(picture_.width, surface->w);

  // The palette can change while the rows come (the module sends its own), so it is
  // mapped at every paint.
  std::array<Uint32, 256> mapped{};
  for (uint32_t i = 0; i < std::min<uint32_t>(picture_.paletteEntries, 256); ++i) {
    const uint8_t* e = picture_.palette + 4 * i;
    mapped[i] = SDL_MapRGB(surface->format, e[2], e[1], e[0]);
  }
  const bool lock = SDL_MUSTLOCK(surface);
  if (lock && SDL_LockSurface(surface) != 0) return;
  const int bytes = surface->format->BytesPerPixel;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* in = picture_.bits + static_cast<size_t>(picture_.height - 1 - y) * picture_.stride;
    uint8_t* out = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
    for (int x = 0; x < width; ++x) {
      Uint32 value = 0;
      switch (picture_.depth) {
        case 24:
          value = SDL_MapRGB(surface->format, in[3 * x + 2], in[3 * x + 1], in[3 * x]);
          break;
        case 8:
          value = mapped[in[x]];
          break;
        case 4:
          value = mapped[(x & 1) ? in[x / 2] & 0x0F : in[x / 2] >> 4];
          break;
        default:
          value = mapped[(in[x / 8] >> (7 - x % 8)) & 1];
      }
      uint8_t* p = out + static_cast<size_t>(x) * static_cast<size_t>(bytes);
      switch (bytes) {
        case 4: *reinterpret_cast<Uint32*>(p) = value; break;
        case 2: *reinterpret_cast<Uint16*>(p) = static_cast<Uint16>(value); break;
        case 3:
          p[0] = static_cast<uint8_t>(value);
          p[1] = static_cast<uint8_t>(value >> 8);
          p[2] = static_cast<uint8_t>(value >> 16);
          break;
        default: *p = static_cast<uint8_t>(value);
      }
    }
  }
  if (lock) SDL_UnlockSurface(surface);
  const SDL_Rect band{0, top, width, bottom - top};
  SDL_UpdateWindowSurfaceRects(window_, &band, 1);
}

void SdlPreview::paintRows(int top, int bottom) {
  if (usingHeadless_) return headless_->paintRows(top, bottom);
  paint(top, bottom);
}

bool SdlPreview::pumpEvents() {
  if (usingHeadless_) return headless_->pumpEvents();
  if (!window_) return false;
  const Uint32 id = SDL_GetWindowID(window_);
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        closedByUser_ = true;
        break;
      case SDL_KEYDOWN:
        if (e.key.windowID == id && e.key.keysym.sym == SDLK_ESCAPE) closedByUser_ = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.windowID != id) break;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closedByUser_ = true;
        // Covered and shown again, or given a new surface: paint it all from the picture.
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) paint(0, picture_.height);
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) SDL_UpdateWindowSurface(window_);
        break;
      default:
        break;
    }
  }
  return !closedByUser_;
}

void SdlPreview::showProgress(const PreviewProgress& progress) {
  // The growing picture is the progress; only the stand-in has something to say.
  if (usingHeadless_) headless_->showProgress(progress);
}

void SdlPreview::messageBox(std::string_view caption, std::string_view text) {
  if (usingHeadless_ || !window_) return headless_->messageBox(caption, text);
  const std::string c(caption), t(text);
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, c.c_str(), t.c_str(), window_) != 0)
    headless_->messageBox(caption, text);  // the desktop could not show it: tell it on the console
}

void SdlPreview::close() {
  if (usingHeadless_) headless_->close();
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  videoStarted_ = false;
}

unsigned SdlPreview::windowId() const { return window_ ? SDL_GetWindowID(window_) : 0; }

}  // namespace quillon
