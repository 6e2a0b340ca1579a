// The hardcopy's preview window and clipboard on Linux: an SDL2 window when a desktop
// display is named, the clipboard tools of that desktop.
#include <stdlib.h>

#include "platform/clipboard.h"
#include "platform/posix/clipboard_tool.h"
#include "platform/posix/sdl_preview.h"
#include "platform/preview_window.h"

namespace quillon {

std::unique_ptr<PreviewWindow> makePreviewWindow(std::unique_ptr<PreviewWindow> headless) {
  const char* x11 = ::getenv("DISPLAY");
  const char* wayland = ::getenv("WAYLAND_DISPLAY");
  // Without a display the video system is not even started; with one that cannot be
  // reached after all, the SDL preview hands every call to the stand-in.
  if ((x11 && *x11) || (wayland && *wayland)) return std::make_unique<SdlPreview>(std::move(headless));
  return headless;
}

std::unique_ptr<Clipboard> makeClipboard(WindowHandle) { return std::make_unique<ToolClipboard>(); }

}  // namespace quillon

namespace quillon {

std::string hardcopyStartFolder(const std::string&) { return {}; }

}  // namespace quillon
