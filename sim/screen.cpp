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
  ++version_;
}

void Screen::clear() {
  std::fill(pixels_.begin(), pixels_.end(), paper_);
  std::fill(cells_.begin(), cells_.end(), ' ');
  col_ = row_ = 0;
  ++version_;
}

void Screen::drawCell(int col, int row, uint8_t c) {
  const uint8_t* g = glyphColumns(c);
  const int x0 = col * kCellWidth, y0 = row * kCellHeight;
  for (int dx = 0; dx < kCellWidth; ++dx)
    for (int dy = 0; dy < kCellHeight; ++dy) {
      const bool on = dx < 5 && dy < 7 && ((g[dx] >> dy) & 1);
      setPixel(x0 + dx, y0 + dy, on ? ink_ : paper_);
    }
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
  const size_t area = static_cast<size_t>(rows_ * kCellHeight) * w;
  std::copy(pixels_.begin() + static_cast<long>(shift), pixels_.begin() + static_cast<long>(area),
            pixels_.begin());
  std::fill(pixels_.begin() + static_cast<long>(area - shift),
            pixels_.begin() + static_cast<long>(area), paper_);
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), ' ');
  ++version_;
}

void Screen::putChar(uint8_t c) {
  switch (c) {
    case '\r':
      col_ = 0;
      return;
    case '\n':
      newLine();
      return;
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
      do putChar(' ');
      while (col_ % 4 != 0);
      return;
    default:
      break;
  }
  if (c < 32 || c == 127) return;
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
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string Screen::text() const {
  std::string all;
  for (int r = 0; r < rows_; ++r) all += textRow(r) + "\n";
  return all;
}

}  // namespace quillon::sim
