#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window_bus.h"

namespace quillon {

// The system clipboard, for pictures. Implemented per platform (Windows: CF_DIB; Linux:
// image/bmp through wl-copy or xclip); NullClipboard where there is none.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts a packed device-independent bitmap (BITMAPINFOHEADER, colour table, pixel rows
  // bottom row first; no BITMAPFILEHEADER) on the clipboard, replacing what was there.
  // true when it is there; false when the clipboard cannot be had or memory is short,
  // and the clipboard is then left as it was where possible. May take a moment (a
  // helper program); never waits for the user. Does not keep a reference to `block`.
  virtual bool putDib(const uint8_t* block, size_t size) = 0;
};

// No clipboard: every put fails.
class NullClipboard final : public Clipboard {
 public:
  bool putDib(const uint8_t*, size_t) override { return false; }
};

// The platform's clipboard (src/platform/<os>/hardcopy_backends.cpp); never null. owner:
// a window of this process (the window bus's receiverWindow()) that owns what is put
// there; Windows refuses data from a program that emptied the clipboard without one.
std::unique_ptr<Clipboard> makeClipboard(WindowHandle owner);

// The folder, with a trailing separator or empty for the current folder, where the
// hardcopy files go until the user chooses a name (same file): the program's folder on
// Windows (the folder started in, as an absolute path, when none is known), the current
// folder on Linux, where programs lie in folders not meant for the user's files.
std::string hardcopyStartFolder(const std::string& programDir);

}  // namespace quillon
