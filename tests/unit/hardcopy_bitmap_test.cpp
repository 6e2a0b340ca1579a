/*
 * Checks the BMP writer byte for byte against files assembled here field by field, and checks
 * which picture sizes it refuses and how free hardcopy file names are chosen. expectedFile lays
 * out the 14-byte file header, the 40-byte info header and the colour table, then pads with zero
 * bytes up to the file size. A fresh picture's pixel data is therefore expected to be all zeros.
 * TempFolderTest gives each test a folder, dir_, to write into.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/temp_folder.h"
#include "hardcopy/dib_image.h"

namespace quillon::hardcopy {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TempFolderTest;

// Puts the least significant byte first, as BMP headers store numbers.
Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
void add(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file as it must come out, put together field by field.
Bytes expectedFile(uint32_t fileSize, uint32_t offBits, int32_t w, int32_t h, uint16_t depth,
                   uint32_t imageSize, uint32_t clrUsed, const Bytes& table) {
  // Writes the fields in header order: size, reserved, pixel offset, info header size, width,
  // height, planes, bit depth, compression 0, image size, the two resolution fields, then colours
  // used and colours important, both set to clrUsed.
  Bytes f = {'B', 'M'};
  add(f, le32(fileSize));
  add(f, le32(0));
  add(f, le32(offBits));
  add(f, le32(40));
  add(f, le32(static_cast<uint32_t>(w)));
  add(f, le32(static_cast<uint32_t>(h)));
  add(f, le16(1));
  add(f, le16(depth));
  add(f, le32(0));
  add(f, le32(imageSize));
  add(f, le32(2500));
  add(f, le32(2500));
  add(f, le32(clrUsed));
  add(f, le32(clrUsed));
  add(f, table);
  f.resize(fileSize, 0);
  return f;
}

class HardcopyBitmap : public TempFolderTest {};

// 128 one-bit pixels make 16-byte rows. The 54 header bytes plus two 4-byte table entries give
// offset 62, and 62 + 16 × 64 gives 1086.
TEST_F(HardcopyBitmap, OneBitPictureFileByteForByte) {
  DibImage image;
  ASSERT_EQ(createDib(image, 128, 64, 1), 1);
  image.row(0)[0] = 0x80;  // top-left pixel: the first byte of the last stored row
  const std::string path = (dir_ / "one.bmp").string();
  ASSERT_EQ(writeBmpFile(image, path), 1);
  Bytes expected = expectedFile(1086, 62, 128, 64, 1, 16 * 64, 2,
                                {255, 255, 255, 0, 0, 0, 0, 0});
  // The last stored row starts at 62 + 16 × 63 = 1070.
  expected[62 + 16 * 63] = 0x80;
  EXPECT_EQ(readAll(path), expected);
}

// 480 × 3 = 1440 bytes per row, already a multiple of four, so the file is 54 + 1440 × 272 =
// 391734 bytes.
TEST_F(HardcopyBitmap, ColourPictureFileHasNoColourTable) {
  DibImage image;
  ASSERT_EQ(createDib(image, 480, 272, 24), 1);
  const std::string path = (dir_ / "colour.bmp").string();
  ASSERT_EQ(writeBmpFile(image, path), 1);
  EXPECT_EQ(readAll(path), expectedFile(391734, 54, 480, 272, 24, 1440 * 272, 0, {}));
}

TEST_F(HardcopyBitmap, FourBitPictureFileHasFourGreys) {
  DibImage image;
  ASSERT_EQ(createDib(image, 172, 72, 4), 1);
  // 172 four-bit pixels take 86 bytes, rounded up to the next multiple of four.
  EXPECT_EQ(image.stride, 88u);
  const std::string path = (dir_ / "grey.bmp").string();
  ASSERT_EQ(writeBmpFile(image, path), 1);
  // Four table entries put the pixels at 54 + 16 = 70, and 70 + 88 × 72 = 6406.
  EXPECT_EQ(readAll(path),
            expectedFile(6406, 70, 172, 72, 4, 88 * 72, 4,
                         {255, 255, 255, 0, 220, 220, 220, 0, 120, 120, 120, 0, 0, 0, 0, 0}));
}

// 3 pixels of 2 bytes make 6, rounded up to 8 per row. The buffer holds the 40-byte header, three
// 4-byte masks and 8 × 2 pixel bytes.
TEST_F(HardcopyBitmap, SixteenBitPictureCarriesColourMasks) {
  DibImage image;
  ASSERT_EQ(createDib(image, 3, 2, 16), 1);
  EXPECT_EQ(image.stride, 8u);
  EXPECT_EQ(image.size, 40u + 12 + 16);
  const Bytes head(image.header(), image.header() + 52);
  // Compression 3 selects bit-field masks, here 5 bits red, 6 green and 5 blue.
  EXPECT_EQ(Bytes(head.begin() + 16, head.begin() + 20), le32(3));
  Bytes masks = le32(0xF800);
  add(masks, le32(0x07E0));
  add(masks, le32(0x001F));
  EXPECT_EQ(Bytes(head.begin() + 40, head.end()), masks);
}

// Zero width, an unsupported depth and an oversized picture are all refused without leaving memory
// allocated. A file in a folder that does not exist fails to write.
TEST_F(HardcopyBitmap, RefusesImpossiblePicturesAndUnwritableFiles) {
  DibImage image;
  EXPECT_EQ(createDib(image, 0, 10, 1), 0);
  EXPECT_EQ(createDib(image, 10, 10, 3), 0);
  EXPECT_EQ(createDib(image, 100000, 100000, 24), 0);
  EXPECT_FALSE(image.allocated());
  ASSERT_EQ(createDib(image, 8, 8, 1), 1);
  EXPECT_EQ(writeBmpFile(image, (dir_ / "no-such-folder" / "x.bmp").string()), 0);
}

// The first name has no number. Later names start at (2) and take the lowest free number, so a gap
// below a taken number is used first.
TEST_F(HardcopyBitmap, FileNamesCountOnAndFillGaps) {
  const std::string base = (dir_ / "Hardcopy").string();
  EXPECT_EQ(freeHardcopyFileName(base), base + ".bmp");
  write("Hardcopy.bmp", {1});
  EXPECT_EQ(freeHardcopyFileName(base), base + "(2).bmp");
  write("Hardcopy(3).bmp", {1});
  EXPECT_EQ(freeHardcopyFileName(base), base + "(2).bmp");  // the gap is filled
  write("Hardcopy(2).bmp", {1});
  EXPECT_EQ(freeHardcopyFileName(base), base + "(4).bmp");
}

// kMaxHardcopyPath counts the whole name including ".bmp": a base 4 characters shorter fits
// exactly, and one more character is refused.
TEST_F(HardcopyBitmap, ABaseNameTooLongForTheFileNameIsRefused) {
  const std::string fits(kMaxHardcopyPath - 4, 'a');
  EXPECT_EQ(freeHardcopyFileName(fits), fits + ".bmp");
  EXPECT_EQ(freeHardcopyFileName(fits + "a"), "");
  // A name that fits as base.bmp but not as base(2).bmp once that is taken.
  const std::string base = (dir_ / std::string(kMaxHardcopyPath - 4 - (dir_.string().size() + 1), 'b')).string();
  ASSERT_EQ(base.size() + 4, kMaxHardcopyPath);
  std::ofstream(base + ".bmp") << "x";
  // Once base.bmp exists, the next candidate, base(2).bmp, is 3 characters over the limit, so no
  // name is returned.
  EXPECT_EQ(freeHardcopyFileName(base), "");
}

}  // namespace
}  // namespace quillon::hardcopy
