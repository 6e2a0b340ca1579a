/*
 * Models the simulated module's screen as a buffer of raw pixel values plus a grid of text cells
 * that mirrors what the text cursor drew. putChar steers the cursor, drawCell paints a 6x8 cell
 * from the font's glyph columns and records its character, and newLine scrolls pixels and cells
 * together so the two stay in step. In-bounds setPixel writes, clear and a scroll each raise
 * version_, which callers compare to spot a change. rgb turns a raw value into red, green and blue
 * according to the colour count, and toBmp passes each pixel through it into a bottom-up 24-bit
 * bitmap.
 */
#include "screen.h"

#include <algorithm>

#include "font.h"

namespace quillon::sim {

Screen::Screen(int width, int height, int colours)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), colours_(colours) {
  switch (colours) {
    case 65536:  // white text on dark blue
      paper_ = 0x0010;
      ink_ = 0xFFFF;
      break;
    case 4:
      paper_ = 0;
      ink_ = 3;
      break;
    default:  // black and white, and palette index 1 (black) on 0 (white)
      paper_ = 0;
      ink_ = 1;
  }
  // Only whole cells count, at least one each way: a 128x64 screen gives 21 columns (128/6, with 2
  // pixels spare) and 8 rows.
  columns_ = std::max(width_ / kCellWidth, 1);
  rows_ = std::max(height_ / kCellHeight, 1);
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), paper_);
  cells_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), ' ');
}

uint16_t Screen::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return paper_;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void Screen::setPixel(int x, int y, uint16_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = value;
  // Only writes inside the screen count as changes.
  ++version_;
}

void Screen::clear() {
  std::fill(pixels_.begin(), pixels_.end(), paper_);
  std::fill(cells_.begin(), cells_.end(), ' ');
  col_ = row_ = 0;
  ++version_;
}

void Screen::drawPattern() {
  for (int y = height_ / 2; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      uint16_t v;
      switch (colours_) {
        case 65536: {
          // r5 runs 0-31 across the width. g6 climbs over the lower half, with (y -
          // height/2)*128/height reaching at most 63 there and % 64 holding it to six bits. b5
          // cycles every 32 steps of x/4 + y. On a 320-wide screen, x = 160 gives r5 = 16.
          const int r5 = x * 32 / width_, g6 = (y - height_ / 2) * 128 / height_ % 64,
                    b5 = (x / 4 + y) % 32;
          // Runs of equal pixels on the left, single pixels on the right.
          v = static_cast<uint16_t>(x < width_ / 3 ? ((r5 << 11) | (g6 << 5))
                                                   : ((r5 << 11) | (g6 << 5) | b5));
          break;
        }
        case 16:
        case 4:
          // Stripes of every index that shift by one every four rows: on a 160-wide sixteen-colour
          // screen, x = 80 at y = 8 gives (8 + 2) % 16 = 10.
          v = static_cast<uint16_t>((x * colours_ / width_ + y / 4) % colours_);
          break;
        default:
          // Alternates 0 and 1 every three columns and every two rows.
          v = static_cast<uint16_t>((x / 3 + y / 2) % 2);
      }
      setPixel(x, y, v);
    }
}

void Screen::drawCell(int col, int row, uint8_t c) {
  const uint8_t* g = glyphColumns(c);
  const int x0 = col * kCellWidth, y0 = row * kCellHeight;
  for (int dx = 0; dx < kCellWidth; ++dx)
    for (int dy = 0; dy < kCellHeight; ++dy) {
      // The glyph fills 5x7 of the 6x8 cell, one byte per column with bit dy as row dy. The sixth
      // column and eighth row are always paper, which keeps characters and lines apart.
      const bool on = dx < 5 && dy < 7 && ((g[dx] >> dy) & 1);
      setPixel(x0 + dx, y0 + dy, on ? ink_ : paper_);
    }
  // The cell keeps printable ASCII as drawn and anything else as '?', so textRow yields plain
  // text.
  cells_[static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(col)] =
      (c >= 32 && c <= 126) ? static_cast<char>(c) : '?';
}

void Screen::newLine() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  // Scroll the text area up by one row of cells.
  const size_t w = static_cast<size_t>(width_);
  const size_t shift = static_cast<size_t>(kCellHeight) * w;
  // Only whole cell rows scroll: with a height of 70 there are 8 rows, area covers pixel rows
  // 0-63, and rows 64-69 are left as they are.
  const size_t area = static_cast<size_t>(rows_ * kCellHeight) * w;
  // The destination starts before the source, which std::copy allows for overlapping ranges.
  std::copy(pixels_.begin() + static_cast<long>(shift), pixels_.begin() + static_cast<long>(area),
            pixels_.begin());
  std::fill(pixels_.begin() + static_cast<long>(area - shift),
            pixels_.begin() + static_cast<long>(area), paper_);
  // The cursor stays on the last row, which is now blank.
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), ' ');
  ++version_;
}

void Screen::putChar(uint8_t c) {
  switch (c) {
    // Only the column moves; nothing is redrawn and version_ is unchanged.
    case '\r':
      col_ = 0;
      return;
    case '\n':
      newLine();
      return;
    // Backspace blanks the previous cell. At column 0 it does nothing and never goes back a row.
    case 8:
      if (col_ > 0) {
        --col_;
        drawCell(col_, row_, ' ');
      }
      return;
    case 12:
      clear();
      return;
    case '\t':
      // The loop runs at least once, so a tab at column 0 writes four spaces and a tab at column 3
      // writes one. A tab that passes the right edge wraps and pads the new row out to column 4.
      do putChar(' ');
      while (col_ % 4 != 0);
      return;
    default:
      break;
  }
  // The remaining control codes and DEL draw nothing.
  if (c < 32 || c == 127) return;
  // Wrapping waits for the next printable character. After the last column col_ equals columns_,
  // so a CR LF right after a full line moves down once, not twice.
  if (col_ >= columns_) {
    col_ = 0;
    newLine();
  }
  drawCell(col_, row_, c);
  ++col_;
}

std::string Screen::textRow(int r) const {
  if (r < 0 || r >= rows_) return "";
  std::string s(cells_.begin() + r * columns_, cells_.begin() + (r + 1) * columns_);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

namespace {
// The sixteen-colour module's palette, as red, green, blue.
constexpr uint8_t kColours16[16][3] = {
    {255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
    {0, 255, 255},   {255, 0, 255}, {128, 128, 128}, {128, 0, 0},   {0, 128, 0},     {0, 0, 128},
    {128, 128, 0},   {0, 128, 128}, {128, 0, 128}, {192, 192, 192},
};
// Appends x least significant byte first, the order the bitmap header uses.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
}  // namespace

void Screen::rgb(uint16_t v, uint8_t& r, uint8_t& g, uint8_t& b) const {
  switch (colours_) {
    case 65536: {
      // Widens each channel by repeating its top bits: r5 = 31 gives 248 + 7 = 255, r5 = 16 gives
      // 128 + 4 = 132, and g6 = 63 gives 252 + 3 = 255.
      const int r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
      r = static_cast<uint8_t>(r5 * 8 + r5 / 4);
      g = static_cast<uint8_t>(g6 * 4 + g6 / 16);
      b = static_cast<uint8_t>(b5 * 8 + b5 / 4);
      return;
    }
    case 16:
      r = kColours16[v & 15][0];
      g = kColours16[v & 15][1];
      b = kColours16[v & 15][2];
      return;
    case 4: {
      // The grey levels a copy of the screen is saved with.
      static constexpr uint8_t grey[4] = {255, 220, 120, 0};
      r = g = b = grey[v & 3];
      return;
    }
    default:
      // Zero is white and any other value is black, matching paper 0 and ink 1.
      r = g = b = v ? 0 : 255;
  }
}

std::vector<uint8_t> Screen::toBmp() const {
  // Each row of three-byte pixels is padded to a multiple of four: a width of 21 gives 63 bytes,
  // rounded up to 64.
  const uint32_t stride = (static_cast<uint32_t>(width_) * 3 + 3) / 4 * 4;
  const uint32_t image = stride * static_cast<uint32_t>(height_);
  std::vector<uint8_t> v{'B', 'M'};
  // The 14-byte file header and the 40-byte info header make 54, which is also the offset of the
  // pixel data.
  put32(v, 54 + image);
  put32(v, 0);
  put32(v, 54);
  put32(v, 40);
  put32(v, static_cast<uint32_t>(width_));
  // A positive height means rows are stored bottom-up, hence the loop from the last row.
  put32(v, static_cast<uint32_t>(height_));
  put32(v, 1 | 24 << 16);  // one plane, 24 bits
  // No compression.
  put32(v, 0);
  put32(v, image);
  put32(v, 2835);
  put32(v, 2835);
  put32(v, 0);
  put32(v, 0);
  for (int y = height_ - 1; y >= 0; --y) {
    const size_t start = v.size();
    for (int x = 0; x < width_; ++x) {
      uint8_t r, g, b;
      rgb(pixel(x, y), r, g, b);
      // Bitmap pixels are stored as blue, green, red.
      v.push_back(b);
      v.push_back(g);
      v.push_back(r);
    }
    // Pads the row with zero bytes up to the stride.
    v.resize(start + stride, 0);
  }
  return v;
}

std::string Screen::text() const {
  std::string all;
  // Every row ends in a newline, the last one included.
  for (int r = 0; r < rows_; ++r) all += textRow(r) + "\n";
  return all;
}

}  // namespace quillon::sim
