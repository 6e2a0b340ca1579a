/*
 * Turns pictures into files and files back into pictures, and compares two pictures. It moves
 * between three forms: the hardcopy bitmap (DibImage), a plain RGB buffer with the top row first,
 * and bytes on disk. Readers load the whole file, then use the PNG decoder when the PNG signature
 * matches, else the .bmp decoder here, which checks every offset against the file size before
 * reading pixels. Writers choose PNG or .bmp by a ".png" ending on the name. comparePictures
 * builds a per-pixel leave-out mask from the rectangles, then writes a marked copy, and
 * differenceFileName names the file for it.
 */
#include "hardcopy/picture_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hardcopy/png_codec.h"

namespace quillon::hardcopy {

namespace {

// Little-endian: bytes 0x34 0x12 give 0x1234, and get32 joins two such halves.
uint32_t get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

// The 0..255 value of the bits of v under mask.
uint8_t maskedValue(uint32_t v, uint32_t mask) {
  // A zero mask has no set bit, so the shift loop below would never end.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // Scales the field to 0..255: mask 0x7C00 gives shift 10 and top 0x1F, so a field of 16 becomes
  // 16*255/31 = 131 and a field of 31 becomes 255.
  const uint32_t top = mask >> shift;
  return static_cast<uint8_t>(((v & mask) >> shift) * 255u / top);
}

// Reads in 64 KiB chunks until fread returns 0, which means end of file or an error; ferror tells
// which. On a read error, bytes may hold part of the file.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  bytes.clear();
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) error = "cannot read " + path;
  return !failed;
}

// A bitmap file's pixels: every depth a .bmp can hold uncompressed, rows either way up.
bool decodeBmp(const std::vector<uint8_t>& f, RgbPicture& out) {
  // 54 bytes is the 14-byte file header plus the smallest accepted 40-byte info header.
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  const uint32_t dataOffset = get32(&f[10]);
  const uint32_t headerSize = get32(&f[14]);
  if (headerSize < 40 || 14 + headerSize > f.size()) return false;
  const auto width = static_cast<int32_t>(get32(&f[18]));
  const auto rawHeight = static_cast<int32_t>(get32(&f[22]));
  const uint32_t depth = get16(&f[28]);
  const uint32_t compression = get32(&f[30]);
  uint32_t used = get32(&f[46]);
  const bool topDown = rawHeight < 0;
  // 64 bits, so negating the most negative int32 height cannot overflow; a negative height marks
  // rows stored top row first.
  const int64_t height = topDown ? -int64_t{rawHeight} : rawHeight;
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
  // Accepts only uncompressed data (0), or bit fields (3) at 16 or 32 bits.
  if (compression != 0 && !(compression == 3 && (depth == 16 || depth == 32))) return false;
  const size_t tableStart = 14 + headerSize;
  // Default masks when the file gives none: 5-5-5 for 16 bits, 8-8-8 for 32 bits.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (depth == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == 3) {
    // The masks follow a 40-byte header, or are part of a longer one.
    if (tableStart + (headerSize == 40 ? 12 : 0) > f.size()) return false;
    // With a 40-byte header, the three masks are the 12 bytes right after it. With a longer header
    // they are read at byte 54, 40 bytes into the info header.
    const uint8_t* m = headerSize == 40 ? &f[tableStart] : &f[54];
    for (int i = 0; i < 3; ++i) masks[i] = get32(m + 4 * i);
  }
  if (depth <= 8) {
    if (depth != 1 && depth != 4 && depth != 8) return false;
    // A count of 0, or more than the depth allows, means the full table, e.g. 256 entries at 8
    // bits.
    if (used == 0 || used > (1u << depth)) used = 1u << depth;
    if (tableStart + 4 * size_t{used} > f.size()) return false;
  } else if (depth != 16 && depth != 24 && depth != 32) {
    return false;
  }
  // Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, so (72+31)/32*4 = 12 bytes.
  const size_t stride = (static_cast<size_t>(width) * depth + 31) / 32 * 4;
  // Dividing instead of multiplying stride by height keeps the check from overflowing; the data
  // must hold height whole rows.
  if (dataOffset > f.size() || (f.size() - dataOffset) / stride < static_cast<size_t>(height)) return false;
  out.width = width;
  out.height = static_cast<int>(height);
  out.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  for (int y = 0; y < out.height; ++y) {
    // Bottom-up files store the last picture row first.
    const uint8_t* row = &f[dataOffset + stride * static_cast<size_t>(topDown ? y : out.height - 1 - y)];
    uint8_t* o = &out.rgb[static_cast<size_t>(y) * static_cast<size_t>(width) * 3];
    for (int x = 0; x < width; ++x, o += 3) {
      if (depth <= 8) {
        const size_t bit = static_cast<size_t>(x) * depth;
        // Pixels are packed from the high bit down. At 4 bits, x=1 gives bit 4 and shift 8-4-4 =
        // 0, which is the low nibble.
        const uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        // An index past the table is what a damaged file holds; it shows as black.
        if (index >= used) continue;
        const uint8_t* e = &f[tableStart + 4 * index];
        // Table entries are blue, green, red, so they are reversed into RGB.
        o[0] = e[2], o[1] = e[1], o[2] = e[0];
      } else if (depth == 24) {
        const uint8_t* p = row + 3 * x;
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
      } else {
        const uint32_t v = depth == 16 ? get16(row + 2 * x) : get32(row + 4 * x);
        for (int i = 0; i < 3; ++i) o[i] = maskedValue(v, masks[i]);
      }
    }
  }
  return true;
}

}  // namespace

// Produces the same colours as decodeBmp, but from a bitmap in memory, and an unallocated bitmap
// gives an empty 0x0 picture. Here 16 bits are read as 5-6-5, and any depth above 16 as 3 bytes a
// pixel, blue first.
RgbPicture pictureColours(const DibImage& image) {
  RgbPicture out;
  if (!image.allocated()) return out;
  out.width = image.width;
  out.height = image.height;
  out.rgb.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3, 0);
  const uint8_t* palette = image.palette();
  const auto depth = static_cast<uint32_t>(image.depth);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.row(y);
    uint8_t* o = &out.rgb[static_cast<size_t>(y) * static_cast<size_t>(image.width) * 3];
    for (int x = 0; x < image.width; ++x, o += 3) {
      if (depth <= 8) {
        const size_t bit = static_cast<size_t>(x) * depth;
        const uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        // A palette index past the entries leaves the pixel black.
        if (index >= image.paletteEntries) continue;
        const uint8_t* e = palette + 4 * index;
        o[0] = e[2], o[1] = e[1], o[2] = e[0];
      } else if (depth == 16) {
        const uint32_t v = get16(row + 2 * x);
        o[0] = maskedValue(v, 0xF800), o[1] = maskedValue(v, 0x07E0), o[2] = maskedValue(v, 0x001F);
      } else {
        const uint8_t* p = row + 3 * x;
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
      }
    }
  }
  return out;
}

bool isPngName(const std::string& path) {
  // Compares the last four characters in lower case, so "A.PNG" matches.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

int writePngFile(const RgbPicture& picture, const std::string& path) {
  std::vector<uint8_t> png;
  // Encodes into memory first. An encoding failure sets EINVAL, so callers read errno as they do
  // for a file failure.
  if (!encodePng(picture.rgb.data(), picture.width, picture.height, png)) {
    errno = EINVAL;
    return 0;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  // Hands finishPictureFile the handle and whether every byte was written.
  return finishPictureFile(f, std::fwrite(png.data(), 1, png.size(), f) == png.size(), path);
}

int writePictureFile(const DibImage& image, const std::string& path) {
  // Other names go to writeBmpFile with the bitmap unchanged; only PNG needs the colour
  // conversion.
  if (!isPngName(path)) return writeBmpFile(image, path);
  if (!image.allocated()) return 0;
  return writePngFile(pictureColours(image), path);
}

bool readPictureFile(const std::string& path, RgbPicture& picture, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error)) return false;
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The format is chosen by content. Anything without the PNG signature is tried as a bitmap.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) {
    if (decodePng(bytes.data(), bytes.size(), picture.width, picture.height, picture.rgb)) return true;
    error = path + " is not a PNG picture this program can read";
    return false;
  }
  if (decodeBmp(bytes, picture)) return true;
  error = path + " is neither a PNG nor an uncompressed bitmap";
  return false;
}

int writeRgbPictureFile(const RgbPicture& picture, const std::string& path) {
  if (isPngName(path)) return writePngFile(picture, path);
  DibImage image;
  // A 24-bit bitmap; if it cannot be made, errno reports ENOMEM.
  if (!createDib(image, picture.width, picture.height, 24)) {
    errno = ENOMEM;
    return 0;
  }
  const auto w = static_cast<size_t>(picture.width);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* from = &picture.rgb[static_cast<size_t>(y) * w * 3];
    uint8_t* to = image.row(y);
    for (size_t x = 0; x < w; ++x)
      to[3 * x] = from[3 * x + 2], to[3 * x + 1] = from[3 * x + 1], to[3 * x + 2] = from[3 * x];
  }
  return writeBmpFile(image, path);
}

PictureDifference comparePictures(const RgbPicture& picture, const RgbPicture& reference, int tolerance,
                                  const std::vector<PictureRect>& leftOut) {
  PictureDifference d;
  if (picture.width != reference.width || picture.height != reference.height) {
    d.sizesDiffer = true;
    // With different sizes, every pixel of the larger counts: 100x50 against 80x80 gives 6400.
    d.differing = static_cast<long>(std::max(picture.width * picture.height, reference.width * reference.height));
    return d;
  }
  const auto w = static_cast<size_t>(std::max(picture.width, 0));
  const auto h = static_cast<size_t>(std::max(picture.height, 0));
  // Limited to the pixels both buffers really hold, so a short rgb vector is never read past its
  // end; marked then has only that many pixels.
  const size_t pixels = std::min({w * h, picture.rgb.size() / 3, reference.rgb.size() / 3});
  // One flag a pixel: the rectangles may overlap, and a row is then read straight through.
  std::vector<uint8_t> out;
  for (const PictureRect& r : leftOut) {
    // In 64 bits: a rectangle may reach far past the edge.
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    // A rectangle at x=-5, width 10, on a 100-wide picture is cut to columns 0..5. One wholly
    // outside is skipped, and the mask is only allocated once some rectangle cuts the picture.
    const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, static_cast<int64_t>(w));
    const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, static_cast<int64_t>(h));
    if (x0 >= x1 || y0 >= y1) continue;
    if (out.empty()) out.assign(w * h, 0);
    for (int64_t y = y0; y < y1; ++y)
      std::fill_n(out.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * w + static_cast<size_t>(x0)),
                  x1 - x0, uint8_t{1});
  }
  // Faded towards white, so that the marks stand out and the screen is still read.
  uint8_t faded[256];
  // v=0 becomes 170 and v=255 stays 255.
  for (int v = 0; v < 256; ++v) faded[v] = static_cast<uint8_t>(255 - (255 - v) / 3);
  // A negative tolerance acts as 0; anything above 255 lets no pixel differ.
  const int allowed = std::clamp(tolerance, 0, 255);
  d.marked.width = picture.width;
  d.marked.height = picture.height;
  d.marked.rgb.resize(pixels * 3);
  const uint8_t* p = picture.rgb.data();
  const uint8_t* q = reference.rgb.data();
  uint8_t* m = d.marked.rgb.data();
  const uint8_t* skip = out.empty() ? nullptr : out.data();
  long differing = 0;
  for (size_t i = 0; i < pixels; ++i, p += 3, q += 3, m += 3) {
    if (skip && skip[i]) {
      // Left-out pixels are shown grey and never counted.
      m[0] = m[1] = m[2] = kLeftOutGrey;
      continue;
    }
    // The largest channel gap: (10,20,30) against (12,20,25) gives 5.
    const int most = std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
    if (most > allowed) {
      ++differing;
      m[0] = 255, m[1] = 0, m[2] = 0;
    } else {
      m[0] = faded[p[0]], m[1] = faded[p[1]], m[2] = faded[p[2]];
    }
  }
  d.differing = differing;
  return d;
}

std::string differenceFileName(const std::string& path) {
  std::string base = path;
  if (base.size() >= 4) {
    std::string tail = base.substr(base.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Strips ".png" or ".bmp" in any case. Other endings stay, so "shot.jpg" becomes
    // "shot.jpg-diff.png".
    if (tail == ".png" || tail == ".bmp") base.resize(base.size() - 4);
  }
  return base + "-diff.png";
}

}  // namespace quillon::hardcopy
