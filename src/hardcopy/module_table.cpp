/*
 * Matches a module's self-description against the table's rows and derives, from each row's screen
 * format, the request bytes and the sizes of its reply. match records the chosen row in current
 * and overwrites that row's size with the one the module reported, so the row keeps the module's
 * orientation.
 */
#include "hardcopy/module_table.h"

namespace quillon::hardcopy {

int ModuleTable::match(int width, int height, int layout, int colours, int series) {
  int result = -1;
  // No early exit: when several rows fit, the last one decides, as Qf128x64 and
  // Brd128x64 describe the same module.
  for (int i = 0; i < kModuleTypeCount; ++i) {
    ModuleType& row = rows[static_cast<size_t>(i)];
    const bool sameSize = (width == row.width && height == row.height) ||
                          (width == row.height && height == row.width);
    if (sameSize && layout == row.layout && colours == row.colours && series == row.series) {
      // Keeping the reported size holds a portrait module's swapped dimensions, e.g. a Brd128x64
      // answering 64x128 leaves 64x128 in the row.
      row.width = width;
      row.height = height;
      result = i;
    }
  }
  current = result;
  return result;
}

const ModuleType* ModuleTable::currentRow() const {
  if (current < 0 || current >= kModuleTypeCount) return nullptr;
  return &rows[static_cast<size_t>(current)];
}

int matchModuleType(ModuleTable& table, int width, int height, int layout, int colours,
                    int series) {
  return table.match(width, height, layout, colours, series);
}

ScreenRequest screenRequest(int row, int width, int height) {
  const ScreenFormat& f = screenFormat(row);
  ScreenRequest r;
  auto put = [&r](uint32_t b) { r.bytes[r.size++] = static_cast<uint8_t>(b & 0xFF); };
  for (char c : f.prefix) put(static_cast<uint8_t>(c));
  for (char c : f.command) put(static_cast<uint8_t>(c));
  // Sizes go out minus one: a 128x64 Bytes4 row sends 00 00 7F 3F after its command bytes; Words8
  // splits each value into low and high byte.
  const auto w1 = static_cast<uint32_t>(width - 1), h1 = static_cast<uint32_t>(height - 1);
  switch (f.size) {
    case SizeForm::None:
      break;
    case SizeForm::Bytes4:
      put(0), put(0), put(w1), put(h1);
      break;
    case SizeForm::Words8:
      put(0), put(0), put(0), put(0);
      put(w1), put(w1 >> 8), put(h1), put(h1 >> 8);
      break;
  }
  return r;
}

uint32_t rowLength(int row, int width) {
  const auto w = static_cast<uint32_t>(width);
  switch (screenFormat(row).unit) {
    case RowUnit::Bits: return (w + 7) / 8;
    case RowUnit::Bytes: return w;
    case RowUnit::Pixels16: return 2 * w;
    // Rounds up to whole 32-bit words: 320 pixels give 40 bytes and 100 pixels give 16.
    case RowUnit::PaddedBits: return (w + 31) / 32 * 4;
    case RowUnit::PaddedBytes: return (w + 3) / 4 * 4;
  }
  return 0;
}

uint32_t sourceRowsPerPlane(int row, int height) {
  const auto h = static_cast<uint32_t>(height);
  // Each band holds eight picture rows: a height of 64 gives 8 source rows and 32 gives 4.
  return screenFormat(row).bands ? (h + 7) / 8 : h;
}

uint32_t expectedBytes(int row, int width, int height, int planes) {
  // Brd128x64 gives 128 × 8 × 1 = 1024 bytes; Xslate172x72 with two planes gives 22 × 72 × 2 =
  // 3168.
  return rowLength(row, width) * sourceRowsPerPlane(row, height) * static_cast<uint32_t>(planes);
}

int pictureDepth(int row) { return screenFormat(row).depth; }

}  // namespace quillon::hardcopy
