// The hardcopy's preview window and clipboard on Linux. Until the SDL2 window and the
// wl-copy/xclip clipboard are in, the portable headless preview and no clipboard.
#include "platform/clipboard.h"
#include "platform/preview_window.h"

namespace quillon {

std::unique_ptr<PreviewWindow> makePreviewWindow(std::unique_ptr<PreviewWindow> headless) {
  return headless;
}

std::unique_ptr<Clipboard> makeClipboard() { return std::make_unique<NullClipboard>(); }

}  // namespace quillon

namespace quillon {

std::string hardcopyStartFolder(const std::string&) { return {}; }

}  // namespace quillon
