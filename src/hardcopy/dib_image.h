#pragma once
// The hardcopy's picture, held from the start as a packed device-independent bitmap:
// what the preview paints from, what the clipboard takes, and a .bmp file once a
// 14-byte file header is put in front of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/preview_window.h"

namespace quillon::hardcopy {

// Largest picture side createDib accepts; far above any module, small enough that no
// size computation can overflow.
constexpr int kMaxPictureSide = 8192;

struct DibImage {
  std::unique_ptr<uint8_t[]> block;  // BITMAPINFOHEADER, colour table, bits
  uint32_t size = 0;
  uint32_t paletteEntries = 0;  // 4 for depth 4, else 2^depth
  uint32_t stride = 0;          // bytes per stored row, a multiple of 4
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  uint32_t colourTableBytes = 0;

  bool allocated() const { return block != nullptr; }
  uint8_t* header() const { return block.get(); }
  uint8_t* palette() const { return block.get() + 40; }
  uint8_t* bits() const { return block.get() + 40 + colourTableBytes; }
  // Picture row y counted from the top (rows are stored bottom row first).
  uint8_t* row(int y) const { return bits() + static_cast<size_t>(height - 1 - y) * stride; }
  DibView view() const;
  void release();
};

// Makes `image` a white (palette depths) or black (depth 24) picture of width x height at
// depth 1, 4, 8, 16 or 24, releasing what it held. 1 on success; 0 when memory is short
// or the size or depth is outside what a picture can be (image is then released).
int createDib(DibImage& image, int width, int height, int depth);

// Writes the picture as a .bmp file at path, creating or truncating it. 1 written, 0
// when the file cannot be created or written (a partly written file is removed; errno
// tells why).
int writeBmpFile(const DibImage& image, const std::string& path);

// Closes a picture file that was opened for writing at path. 1 when every write went
// (written) and the close too; otherwise the file is removed, since a cut-off file
// would pass for a picture, errno tells why, and 0.
int finishPictureFile(std::FILE* f, bool written, const std::string& path);

// Longest file name the hardcopy composes; a base name that does not leave room for
// "(n).bmp" is refused rather than cut.
constexpr size_t kMaxHardcopyPath = 199;

// The first free name of base + ".bmp", base + "(2).bmp", base + "(3).bmp", ... (a name
// counts as taken when it can be opened for reading; another extension may be asked
// for). Empty when the name to use would be longer than kMaxHardcopyPath.
std::string freeHardcopyFileName(const std::string& base, const std::string& extension = ".bmp");

}  // namespace quillon::hardcopy
