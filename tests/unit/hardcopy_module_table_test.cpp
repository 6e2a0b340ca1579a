/*
 * Tests the module table: matching a reported size, layout, colour count and series to a row, and
 * each row's number and name. It also checks the screen request built for each row and each row's
 * reply header length, row length, expected byte count and picture depth. matchModuleType and
 * ModuleTable::match also set the table's current row, -1 when nothing matches. A portrait report
 * swaps the stored row's width and height until a landscape report swaps them back.
 */
#include "hardcopy/module_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::hardcopy {
namespace {

struct MatchCase {
  int w, h, layout, colours, series;
  int row;
};

TEST(ModuleTable, MatchesDescriptionsToRows) {
  // When two rows fit, the later one wins; a wrong layout, series or a size off by one gives -1,
  // and row 4 is matched with layout 'h'.
  const MatchCase cases[] = {
      {128, 64, 'V', 2, 'A', 3},          // rows 2 and 3 both fit: the last wins
      {320, 240, 'H', 2, 'A', 8},         {320, 240, 'H', 2, 'B', 13},
      {320, 240, 'H', 16, 'A', 9},        {320, 240, 'H', 65536, 'A', 14},
      {480, 272, 'H', 65536, 'A', 15},    {172, 72, 'H', 4, 'A', 18},
      {160, 80, 'h', 2, 'A', 4},          {120, 32, 'V', 2, 'A', 0},
      {320, 240, 'H', 2, 'C', -1},        {320, 240, 'V', 2, 'A', -1},
      {321, 240, 'H', 2, 'A', -1},        {160, 104, 'H', 4, 'B', -1},
  };
  for (const MatchCase& c : cases) {
    ModuleTable table;
    // The preset 5 must be replaced by the result, -1 included.
    table.current = 5;
    EXPECT_EQ(matchModuleType(table, c.w, c.h, c.layout, c.colours, c.series), c.row)
        << c.w << "x" << c.h << " " << char(c.layout) << " " << c.colours;
    EXPECT_EQ(table.current, c.row);
  }
}

TEST(ModuleTable, PortraitReportSwapsTheRowAndBack) {
  ModuleTable table;
  // A portrait report of 64 x 128 matches row 3 and rewrites the row as 64 wide; the next
  // landscape report restores 128 x 64.
  EXPECT_EQ(table.match(64, 128, 'V', 2, 'A'), 3);
  EXPECT_EQ(table.rows[3].width, 64);
  EXPECT_EQ(table.rows[3].height, 128);
  EXPECT_EQ(table.currentRow()->width, 64);
  EXPECT_EQ(table.match(128, 64, 'V', 2, 'A'), 3);
  EXPECT_EQ(table.rows[3].width, 128);
  EXPECT_EQ(table.rows[3].height, 64);
  // A failed match clears the current row, so currentRow returns null.
  EXPECT_EQ(table.match(1, 1, 'V', 2, 'A'), -1);
  EXPECT_EQ(table.currentRow(), nullptr);
}

// Each name stands for the module it spells, at the number identification yields and
// quillon-sim's --module takes; the numbers are written out, not taken from the table.
TEST(ModuleTable, RowNamesAreTheModulesTheyName) {
  struct NameCase {
    ModuleRow row;
    int number;
    const char* name;
  };
  const NameCase cases[] = {
      {ModuleRow::Brd120x32, 0, "BRD120x32"},         {ModuleRow::Qf128x64, 2, "QF128x64"},
      {ModuleRow::Brd128x64, 3, "BRD128x64"},         {ModuleRow::Brd160x80, 4, "BRD160x80"},
      {ModuleRow::Brd320x240, 8, "BRD320x240"},       {ModuleRow::Brd320x240C, 9, "BRD320x240C"},
      {ModuleRow::Vpan160x104, 11, "vPAN160x104"},    {ModuleRow::Vpan320x240, 13, "vPAN320x240"},
      {ModuleRow::VpanTft320x240, 14, "vPANTFT320x240"}, {ModuleRow::VpanTft480x272, 15, "vPANTFT480x272"},
      {ModuleRow::VpanTft800x480, 17, "vPANTFT800x480"}, {ModuleRow::Xslate172x72, 18, "xSLATE172x72"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(rowNumber(c.row), c.number) << c.name;
    EXPECT_EQ(moduleType(c.number).name, c.name);
  }
}

using Bytes = std::vector<uint8_t>;

// Only the first size bytes of the request's fixed array are sent.
Bytes requestOf(int row) {
  const ModuleType& t = moduleType(row);
  const ScreenRequest r = screenRequest(row, t.width, t.height);
  return Bytes(r.bytes.begin(), r.bytes.begin() + static_cast<long>(r.size));
}

TEST(ModuleTable, ScreenRequestsPerRow) {
  // Window corners are width - 1 and height - 1, so 120 x 32 gives 119, 31; rows 13 and 17 write
  // them as two little-endian bytes, 0x013F = 319 and 0x031F = 799.
  EXPECT_EQ(requestOf(0), (Bytes{0x1B, 0x48, 0, 0, 119, 31}));
  EXPECT_EQ(requestOf(4), (Bytes{0x1B, 0x48, 0, 0, 159, 79}));
  EXPECT_EQ(requestOf(8), (Bytes{0x1B, 0x48}));
  EXPECT_EQ(requestOf(9), (Bytes{0x1B, 0x55, 0x48}));
  EXPECT_EQ(requestOf(11), (Bytes{0x1B, 0x55, 0x48, 0, 0, 159, 103}));
  EXPECT_EQ(requestOf(13), (Bytes{0x1B, 0x55, 0x48, 0, 0, 0, 0, 0x3F, 0x01, 0xEF, 0x00}));
  EXPECT_EQ(requestOf(17), (Bytes{0x1B, 0x55, 0x52, 0x1B, 0x55, 0x48, 0, 0, 0, 0, 0x1F, 0x03,
                                  0xDF, 0x01}));
  EXPECT_EQ(requestOf(18), (Bytes{0x1B, 0x55, 0x48, 0, 0, 171, 71}));
}

struct SizeCase {
  int row, w, h, planes;
  int header, rowLen, expected, depth;
};

TEST(ModuleTable, ReplySizesPerRow) {
  // Band rows take one byte a column and w x ceil(h/8) bytes, 64 x 16 = 1024; 1-bit bitmap rows
  // round ceil(w/8) up to 4 bytes, 30 to 32; 8-bit rows round w, 122 to 124; colour rows take 2
  // bytes a pixel, 960 x 272 = 261120; planes multiply, 2 x 20 x 104 = 4160.
  const SizeCase cases[] = {
      {0, 120, 32, 1, 2, 120, 480, 1},         {1, 122, 32, 1, 2, 122, 488, 1},
      {3, 64, 128, 1, 2, 64, 1024, 1},         {4, 160, 80, 1, 2, 20, 1600, 1},
      {5, 160, 128, 1, 2, 20, 2560, 1},        {8, 320, 240, 1, 62, 40, 9600, 1},
      {9, 320, 240, 1, 1078, 320, 76800, 8},   {8, 240, 320, 1, 62, 32, 10240, 1},
      {9, 240, 320, 1, 1078, 240, 76800, 8},   {9, 122, 32, 1, 1078, 124, 3968, 8},   {10, 128, 64, 1, 7, 16, 1024, 1},
      {11, 160, 104, 2, 7, 20, 4160, 4},       {11, 160, 104, 1, 7, 20, 2080, 4},
      {13, 320, 240, 1, 16, 40, 9600, 1},      {15, 480, 272, 1, 30, 960, 261120, 24},
      {17, 800, 480, 1, 30, 1600, 768000, 24}, {18, 172, 72, 2, 13, 22, 3168, 4},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(screenFormat(c.row).headerLength, c.header);
    EXPECT_EQ(rowLength(c.row, c.w), static_cast<uint32_t>(c.rowLen));
    EXPECT_EQ(expectedBytes(c.row, c.w, c.h, c.planes), static_cast<uint32_t>(c.expected));
    EXPECT_EQ(pictureDepth(c.row), c.depth);
  }
}

}  // namespace
}  // namespace quillon::hardcopy
