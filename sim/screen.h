#pragma once
// The simulated module's screen: one value per pixel in the module's own terms (0/1
// for black and white, a grey level 0-3, a palette index 0-15, or an RGB565 colour)
// and a text cursor that draws received text with the built-in font.
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::sim {

class Screen {
 public:
  static constexpr int kCellWidth = 6;
  static constexpr int kCellHeight = 8;

  Screen(int width, int height, int colours);

  int width() const { return width_; }
  int height() const { return height_; }
  int colours() const { return colours_; }
  uint16_t paper() const { return paper_; }
  uint16_t ink() const { return ink_; }

  // Pixels outside the screen read as paper and are not written.
  uint16_t pixel(int x, int y) const;
  void setPixel(int x, int y, uint16_t value);

  // Fills the lower half with a test picture that holds every value the screen can
  // show (stripes of the grey levels and palette entries, a colour gradient), so a
  // copy of the screen that confuses levels, planes or channels shows it.
  void drawPattern();
  // Clears to paper and puts the cursor home.
  void clear();
  // Text terminal behaviour: printable characters are drawn at the cursor (wrapping
  // at the right edge), CR returns, LF moves down (scrolling at the bottom), BS steps
  // back over a character, FF clears. Other control codes are ignored.
  void putChar(uint8_t c);
  // The characters drawn in text row r (trailing blanks cut), for tests and dumps.
  std::string textRow(int r) const;
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // All text rows, one per line.
  std::string text() const;
  // The screen as a 24-bit .bmp file: black and white, grey levels (0 white to 3
  // black), the palette of the sixteen-colour module, or the RGB565 colours widened.
  std::vector<uint8_t> toBmp() const;
  // The colour of a pixel value as red, green, blue.
  void rgb(uint16_t value, uint8_t& r, uint8_t& g, uint8_t& b) const;
  // Counts every change, so a watcher can tell when to look again.
  uint64_t version() const { return version_; }

 private:
  void drawCell(int col, int row, uint8_t c);
  void newLine();

  int width_, height_, colours_;
  uint16_t paper_, ink_;
  int columns_, rows_;
  int col_ = 0, row_ = 0;
  std::vector<uint16_t> pixels_;
  std::vector<char> cells_;
  uint64_t version_ = 0;
};

}  // namespace quillon::sim
