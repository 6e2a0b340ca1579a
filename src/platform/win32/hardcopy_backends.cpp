// The hardcopy's clipboard and preview on Windows: CF_DIB on the system clipboard; the
// preview window is not built yet, so the headless stand-in shows the progress.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/preview_window.h"

namespace quillon {
namespace {

class Win32Clipboard final : public Clipboard {
 public:
  bool putDib(const uint8_t* block, size_t size) override {
    if (block == nullptr || size == 0) return false;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return false;
    void* target = GlobalLock(memory);
    if (!target) {
      GlobalFree(memory);
      return false;
    }
    std::memcpy(target, block, size);
    GlobalUnlock(memory);
    // Another program may hold the clipboard for a moment; a few tries a few
    // milliseconds apart get it without making the user wait.
    bool open = false;
    for (int i = 0; i < 10 && !(open = OpenClipboard(nullptr)); ++i) Sleep(10);
    if (!open) {
      GlobalFree(memory);
      return false;
    }
    EmptyClipboard();
    // Once set, the memory belongs to the clipboard.
    const bool ok = SetClipboardData(CF_DIB, memory) != nullptr;
    CloseClipboard();
    if (!ok) GlobalFree(memory);
    return ok;
  }
};

}  // namespace

std::unique_ptr<PreviewWindow> makePreviewWindow(std::unique_ptr<PreviewWindow> headless) {
  return headless;
}

std::unique_ptr<Clipboard> makeClipboard() { return std::make_unique<Win32Clipboard>(); }

// Screen copies are saved in the program's folder, as a Windows user expects; when the
// chooser did not run that folder is unknown, and the current folder is used.
std::string hardcopyStartFolder(const std::string& programDir) { return programDir; }

}  // namespace quillon
