#pragma once
// The clipboard on Linux: a picture goes there as image/bmp through wl-copy (Wayland)
// or xclip (X11), whichever has its display and program; without either nothing is put.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace quillon {

// The full path of an executable `name` in the folders of `path` (a PATH value), or ""
// when none is there.
std::string findProgram(const std::string& name, const char* path);

// The command that puts image/bmp from its standard input on the clipboard, for the
// given WAYLAND_DISPLAY, DISPLAY and PATH (each may be null); empty when there is no
// display with its tool.
std::vector<std::string> clipboardCommand(const char* waylandDisplay, const char* x11Display,
                                          const char* path);

// A .bmp file: the 14-byte file header before the packed bitmap. Empty when the block is
// not a bitmap (too short, or its pixel size does not fit in it).
std::vector<uint8_t> bmpFileFromDib(const uint8_t* block, size_t size);

class ToolClipboard final : public Clipboard {
 public:
  // true when the tool was started with the picture; it then keeps serving the
  // clipboard on its own. Never waits for the tool beyond starting it.
  bool putDib(const uint8_t* block, size_t size) override;
};

}  // namespace quillon
