/*
 * Builds the hardcopy picture as one heap block holding a 40-byte info header, a colour table and
 * zeroed pixel rows. writeBmpFile saves it as a .bmp by putting a 14-byte file header in front,
 * then hands the open file to finishPictureFile, which keeps the file only when every write and
 * the close succeeded. freeHardcopyFileName picks a numbered name that is not taken yet.
 */
#include "hardcopy/dib_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace quillon::hardcopy {

namespace {

// Fields are stored little-endian, as the bitmap format stores them.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
void putEntry(uint8_t* palette, int i, uint8_t b, uint8_t g, uint8_t r) {
  uint8_t* e = palette + 4 * i;
  e[0] = b, e[1] = g, e[2] = r, e[3] = 0;
}

constexpr int32_t kPixelsPerMeter = 2500;

}  // namespace

DibView DibImage::view() const {
  DibView v;
  if (!allocated()) return v;
  v.block = block.get();
  v.size = size;
  v.width = width;
  v.height = height;
  v.depth = depth;
  v.stride = stride;
  v.palette = depth <= 8 ? palette() : nullptr;
  v.paletteEntries = depth <= 8 ? paletteEntries : 0;
  v.bits = bits();
  return v;
}

void DibImage::release() {
  block.reset();
  size = paletteEntries = stride = colourTableBytes = 0;
  width = height = depth = 0;
}

int createDib(DibImage& image, int width, int height, int depth) {
  image.release();
  // Release comes first, so a refused size or depth leaves the image empty rather than stale.
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return 0;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24) return 0;
  // Depth 4 gets only four colour entries; depth 24 counts 2^24 colours but gets no table.
  const uint32_t entries = depth == 4 ? 4u : (depth == 24 ? 16777216u : 1u << depth);
  const uint32_t tableBytes = depth <= 8 ? 4 * entries : (depth == 16 ? 12u : 0u);
  // Rows are padded to 4 bytes. Width 100 at depth 1 gives (100 + 31) / 32 * 4 = 16 bytes; width
  // 160 at depth 4 gives 80.
  const uint32_t stride = (static_cast<uint32_t>(width) * static_cast<uint32_t>(depth) + 31) / 32 * 4;
  const uint32_t bitsBytes = stride * static_cast<uint32_t>(height);
  const uint32_t size = 40 + tableBytes + bitsBytes;
  // nothrow turns a failed allocation into the 0 return instead of an exception.
  image.block.reset(new (std::nothrow) uint8_t[size]);
  if (!image.block) return 0;
  image.size = size;
  image.paletteEntries = entries;
  image.stride = stride;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.colourTableBytes = tableBytes;

  uint8_t* h = image.header();
  std::memset(h, 0, 40 + tableBytes);
  put32(h + 0, 40);
  put32(h + 4, static_cast<uint32_t>(width));
  put32(h + 8, static_cast<uint32_t>(height));
  put16(h + 12, 1);
  put16(h + 14, static_cast<uint32_t>(depth));
  put32(h + 16, depth == 16 ? 3 : 0);
  put32(h + 20, bitsBytes);
  put32(h + 24, kPixelsPerMeter);
  put32(h + 28, kPixelsPerMeter);
  put32(h + 32, depth <= 8 ? entries : 0);
  put32(h + 36, depth <= 8 ? entries : 0);

  uint8_t* p = image.palette();
  if (depth == 1) {
    putEntry(p, 0, 255, 255, 255);
    putEntry(p, 1, 0, 0, 0);
  } else if (depth == 4 || depth == 8) {
    putEntry(p, 0, 255, 255, 255);
    putEntry(p, 1, 220, 220, 220);
    putEntry(p, 2, 120, 120, 120);
    putEntry(p, 3, 0, 0, 0);
  } else if (depth == 16) {
    put32(p + 0, 0xF800);
    put32(p + 4, 0x07E0);
    put32(p + 8, 0x001F);
  }
  // Zeroed pixels are palette entry 0, which is white, at depths up to 8, and black at depth 24.
  std::memset(image.bits(), 0, bitsBytes);
  return 1;
}

int writeBmpFile(const DibImage& image, const std::string& path) {
  if (!image.allocated()) return 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  uint8_t fileHeader[14] = {'B', 'M'};
  put32(fileHeader + 2, image.size + 14);
  // Pixel data starts after both headers and the colour table, at 14 + 40 + colourTableBytes.
  put32(fileHeader + 10, image.size + 14 - image.stride * static_cast<uint32_t>(image.height));
  const bool ok = std::fwrite(fileHeader, 1, sizeof fileHeader, f) == sizeof fileHeader &&
                  std::fwrite(image.block.get(), 1, image.size, f) == image.size;
  return finishPictureFile(f, ok, path);
}

int finishPictureFile(std::FILE* f, bool written, const std::string& path) {
  // errno is read before fclose, which may overwrite it, so the first failure is the one reported.
  const int writeError = written ? 0 : errno;
  const bool closed = std::fclose(f) == 0;
  const int error = writeError ? writeError : errno;
  if (written && closed) return 1;
  // A cut-off picture would pass for a hardcopy; better none than a broken one.
  std::remove(path.c_str());
  errno = error;
  return 0;
}

std::string freeHardcopyFileName(const std::string& base, const std::string& extension) {
  std::string path = base + extension;
  for (long counter = 2;; ++counter) {
    // The length is checked before each try, so a long base gives an empty name rather than a cut
    // one.
    if (path.size() > kMaxHardcopyPath) return {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return path;
    std::fclose(f);
    // For example, base "shot" tries shot.bmp, then shot(2).bmp, then shot(3).bmp, until one
    // cannot be opened for reading.
    path = base + "(" + std::to_string(counter) + ")" + extension;
  }
}

}  // namespace quillon::hardcopy
