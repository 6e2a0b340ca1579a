#pragma once
// The display module types a hardcopy can read, and for each the form of its screen
// read: what to send, how the reply is laid out, how deep the picture is and which
// decoder turns the reply into the picture. One table per fact, shared by the terminal
// (which decodes) and quillon-sim (which encodes its replies from the same rows).
//
// Contract for the simulator (and anyone else producing replies):
//  - No I/O, no platform header, no state besides ModuleTable objects: link
//    module_table.cpp alone (it needs only the standard library).
//  - A screen reply is exactly headerLength(row) header bytes followed by the screen
//    data. Only these header bytes are read by the terminal:
//      kRunLengthFlagOffset (29) of the colour rows: non-zero = the data is run-length
//        coded (control byte c, count = (c & 0x7F) + 1 pixels of 16 bits, low byte
//        first; bit 7 set: one pixel repeated count times, bit 7 clear: count literal
//        pixels follow);
//      kPaletteOffset (54) onward of the bitmap-row rows Brd320x240 and Brd320x240C:
//        the palette, 4 bytes per entry (blue, green, red, 0), 2 entries (Brd320x240)
//        or 256 (Brd320x240C);
//      kPlaneMarkOffset (2) of Vpan160x104: 'G' two planes (grey levels), 'L' one plane.
//    Everything else in the header may be anything.
//  - After the header, screen data of expectedBytes(row, w, h, planes) bytes (before
//    run-length coding) in source rows of rowLength(row, w) bytes:
//      VerticalBands: sourceRows = (h + 7) / 8 bands; byte x of band r is column x,
//        bit i (0 = lowest) is picture row 8r + i, set = black;
//      ReversedRows:  one picture row per source row, lowest bit of the first byte is
//        the leftmost pixel, set = black;
//      StraightRows:  the same with the highest bit leftmost;
//      BitmapRows:    the pixel part of a .bmp file, bottom row first, rows padded to
//        4 bytes (Brd320x240: 1 bit per pixel, highest bit leftmost; Brd320x240C: one
//        palette index per pixel); rowLength() includes that padding;
//      ColourRows:    w pixels of RGB565, low byte first, top row first;
//      BitPlanes:     h rows of the first plane, then (when planes is 2) h rows of the
//        second plane, each a StraightRows row. Xslate172x72: first plane worth 1,
//        second 2; Vpan160x104 'G': first plane worth 2, second 1; Vpan160x104 'L': one
//        plane, black.
//  - screenRequest() gives the exact bytes the terminal sends for a row, so a
//    simulator can recognise the request by them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon::hardcopy {

constexpr int kModuleTypeCount = 19;

// The rows of the module table by name. A row's number (its place in the table) is what
// identification yields and what quillon-sim's --module also accepts; code that means a
// particular module names it here.
enum class ModuleRow : uint8_t {
  Brd120x32,
  Brd122x32,
  Qf128x64,
  Brd128x64,
  Brd160x80,
  Brd160x128,
  Brd240x64,
  Brd240x128,
  Brd320x240,
  Brd320x240C,
  Vpan128x64,
  Vpan160x104,
  Vpan240x128,
  Vpan320x240,
  VpanTft320x240,
  VpanTft480x272,
  VpanTft640x480,
  VpanTft800x480,
  Xslate172x72,
};

constexpr int rowNumber(ModuleRow r) { return static_cast<int>(r); }

// One row of the module type table, as a module describes itself.
struct ModuleType {
  std::string_view name;  // at most 14 characters; identifies the row, shown nowhere
  int32_t width;          // screen pixels
  int32_t height;
  int32_t layout;   // 'V' vertical bytes, 'h' horizontal lowest bit left, 'H' highest left
  int32_t colours;  // 2, 4, 16 or 65536
  int32_t series;   // 'A' or 'B'
};

// ---- screen formats ----

enum class Decoder : uint8_t {
  VerticalBands,
  ReversedRows,
  StraightRows,
  BitmapRows,
  ColourRows,
  BitPlanes,
};

// How the screen size follows the command bytes of a request.
enum class SizeForm : uint8_t {
  None,    // nothing
  Bytes4,  // 00 00 (w-1) (h-1), one byte each (the low byte of the value)
  Words8,  // 00 00 00 00 lo(w-1) hi(w-1) lo(h-1) hi(h-1)
};

// What a row's bytes per source row are counted in.
enum class RowUnit : uint8_t {
  Bits,     // (w + 7) / 8
  Bytes,    // w
  Pixels16, // 2 * w
  // Rows of a .bmp file are padded to 4 bytes; for the table's sizes this is the
  // same as Bits and Bytes, and it keeps portrait sizes aligned with the picture.
  PaddedBits,   // (w + 31) / 32 * 4
  PaddedBytes,  // (w + 3) / 4 * 4
};

struct ScreenFormat {
  std::string_view prefix;   // sent first, in the same send (ESC "U" "R": run-length please)
  std::string_view command;  // ESC "H" or ESC "U" "H"
  SizeForm size;
  int32_t headerLength;  // reply bytes before the screen data
  RowUnit unit;
  bool bands;      // a source row covers eight picture rows (vertical bytes)
  int32_t planes;  // bit planes in the data; Vpan160x104 says in its header (1 here)
  int32_t depth;   // bits per pixel of the picture: 1, 4, 8 or 24
  Decoder decoder;
};

inline constexpr std::string_view kEscH{"\x1B" "H", 2};
inline constexpr std::string_view kEscUH{"\x1B" "UH", 3};
inline constexpr std::string_view kEscUR{"\x1B" "UR", 3};

// One entry a row: how the module describes itself and how its screen is read.
struct ModuleEntry {
  ModuleRow row;  // the entry's own place, written out so the table can be checked
  ModuleType type;
  ScreenFormat format;
};

// The table as the program starts with it, in the order of ModuleRow.
inline constexpr std::array<ModuleEntry, kModuleTypeCount> kModuleRows{{
    {ModuleRow::Brd120x32,
     {"BRD120x32", 120, 32, 'V', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bytes, true, 1, 1, Decoder::VerticalBands}},
    {ModuleRow::Brd122x32,
     {"BRD122x32", 122, 32, 'V', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bytes, true, 1, 1, Decoder::VerticalBands}},
    {ModuleRow::Qf128x64,
     {"QF128x64", 128, 64, 'V', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bytes, true, 1, 1, Decoder::VerticalBands}},
    {ModuleRow::Brd128x64,
     {"BRD128x64", 128, 64, 'V', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bytes, true, 1, 1, Decoder::VerticalBands}},
    {ModuleRow::Brd160x80,
     {"BRD160x80", 160, 80, 'h', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bits, false, 1, 1, Decoder::ReversedRows}},
    {ModuleRow::Brd160x128,
     {"BRD160x128", 160, 128, 'H', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bits, false, 1, 1, Decoder::StraightRows}},
    {ModuleRow::Brd240x64,
     {"BRD240x64", 240, 64, 'H', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bits, false, 1, 1, Decoder::StraightRows}},
    {ModuleRow::Brd240x128,
     {"BRD240x128", 240, 128, 'H', 2, 'A'},
     {{}, kEscH, SizeForm::Bytes4, 2, RowUnit::Bits, false, 1, 1, Decoder::StraightRows}},
    {ModuleRow::Brd320x240,
     {"BRD320x240", 320, 240, 'H', 2, 'A'},
     {{}, kEscH, SizeForm::None, 62, RowUnit::PaddedBits, false, 1, 1, Decoder::BitmapRows}},
    {ModuleRow::Brd320x240C,
     {"BRD320x240C", 320, 240, 'H', 16, 'A'},
     {{}, kEscUH, SizeForm::None, 1078, RowUnit::PaddedBytes, false, 1, 8, Decoder::BitmapRows}},
    {ModuleRow::Vpan128x64,
     {"vPAN128x64", 128, 64, 'H', 2, 'B'},
     {{}, kEscUH, SizeForm::Bytes4, 7, RowUnit::Bits, false, 1, 1, Decoder::StraightRows}},
    {ModuleRow::Vpan160x104,
     {"vPAN160x104", 160, 104, 'H', 2, 'B'},
     {{}, kEscUH, SizeForm::Bytes4, 7, RowUnit::Bits, false, 1, 4, Decoder::BitPlanes}},
    {ModuleRow::Vpan240x128,
     {"vPAN240x128", 240, 128, 'H', 2, 'B'},
     {{}, kEscUH, SizeForm::Bytes4, 7, RowUnit::Bits, false, 1, 1, Decoder::StraightRows}},
    {ModuleRow::Vpan320x240,
     {"vPAN320x240", 320, 240, 'H', 2, 'B'},
     {{}, kEscUH, SizeForm::Words8, 16, RowUnit::Bits, false, 1, 1, Decoder::StraightRows}},
    {ModuleRow::VpanTft320x240,
     {"vPANTFT320x240", 320, 240, 'H', 65536, 'A'},
     {kEscUR, kEscUH, SizeForm::Words8, 30, RowUnit::Pixels16, false, 1, 24, Decoder::ColourRows}},
    {ModuleRow::VpanTft480x272,
     {"vPANTFT480x272", 480, 272, 'H', 65536, 'A'},
     {kEscUR, kEscUH, SizeForm::Words8, 30, RowUnit::Pixels16, false, 1, 24, Decoder::ColourRows}},
    {ModuleRow::VpanTft640x480,
     {"vPANTFT640x480", 640, 480, 'H', 65536, 'A'},
     {kEscUR, kEscUH, SizeForm::Words8, 30, RowUnit::Pixels16, false, 1, 24, Decoder::ColourRows}},
    {ModuleRow::VpanTft800x480,
     {"vPANTFT800x480", 800, 480, 'H', 65536, 'A'},
     {kEscUR, kEscUH, SizeForm::Words8, 30, RowUnit::Pixels16, false, 1, 24, Decoder::ColourRows}},
    {ModuleRow::Xslate172x72,
     {"xSLATE172x72", 172, 72, 'H', 4, 'A'},
     {{}, kEscUH, SizeForm::Bytes4, 13, RowUnit::Bits, false, 2, 4, Decoder::BitPlanes}},
}};

constexpr bool rowsInOrder() {
  for (size_t i = 0; i < kModuleRows.size(); ++i)
    if (rowNumber(kModuleRows[i].row) != static_cast<int>(i)) return false;
  return true;
}
static_assert(rowsInOrder(), "kModuleRows must list the rows in the order of ModuleRow");

// The type of a row; row must be 0 to 18.
constexpr const ModuleType& moduleType(int row) { return kModuleRows[static_cast<size_t>(row)].type; }

// The types alone, the starting point of a ModuleTable.
constexpr std::array<ModuleType, kModuleTypeCount> startingTypes() {
  std::array<ModuleType, kModuleTypeCount> types{};
  for (size_t i = 0; i < types.size(); ++i) types[i] = kModuleRows[i].type;
  return types;
}

// The table a running program matches against. A match writes the reported size
// into the row (a module mounted in portrait reports its size swapped, and every later
// step works with that size); the change lasts as long as the object.
struct ModuleTable {
  std::array<ModuleType, kModuleTypeCount> rows = startingTypes();
  int current = -1;  // row chosen by the last identification, -1 when none

  // The row matching the description (either orientation; the last matching row
  // wins), or -1. Sets current to the result.
  int match(int width, int height, int layout, int colours, int series);
  // The chosen row, or nullptr when current is -1.
  const ModuleType* currentRow() const;
};

// Same as table.match(...), under the name the rest of the hardcopy uses.
int matchModuleType(ModuleTable& table, int width, int height, int layout, int colours,
                    int series);

// Header bytes the terminal reads (see the contract above).
constexpr int kRunLengthFlagOffset = 29;
constexpr int kPaletteOffset = 54;
constexpr int kPlaneMarkOffset = 2;
// Vpan160x104's plane mark values.
constexpr uint8_t kPlaneMarkGrey = 'G';
constexpr uint8_t kPlaneMarkBlackWhite = 'L';

// The longest screen request (ESC U R + ESC U H + 8 size bytes).
constexpr size_t kMaxScreenRequest = 14;

struct ScreenRequest {
  std::array<uint8_t, kMaxScreenRequest> bytes{};
  size_t size = 0;
};

// The format of a row; row must be 0 to 18.
constexpr const ScreenFormat& screenFormat(int row) { return kModuleRows[static_cast<size_t>(row)].format; }
// The exact request bytes for a row of the current size w x h (one send).
ScreenRequest screenRequest(int row, int width, int height);
// Bytes per source row (per band of eight rows for vertical bytes).
uint32_t rowLength(int row, int width);
// Source rows in one plane: bands for vertical bytes, else the height.
uint32_t sourceRowsPerPlane(int row, int height);
// Screen data bytes of a complete reply with the given number of planes.
uint32_t expectedBytes(int row, int width, int height, int planes);
// Bits per pixel of the picture.
int pictureDepth(int row);

}  // namespace quillon::hardcopy
