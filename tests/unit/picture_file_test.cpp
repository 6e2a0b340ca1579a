#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/temp_folder.h"
#include "hardcopy/dib_image.h"
#include "hardcopy/picture_file.h"

namespace quillon::hardcopy {
namespace {

using test::TempFolderTest;

struct PictureFile : TempFolderTest {};

// A picture of every depth the hardcopy makes, with pixels set in each colour the
// depth can hold, so that a palette or bit-field mix-up shows as a wrong colour.
DibImage patterned(int depth, int width, int height) {
  DibImage image;
  EXPECT_EQ(createDib(image, width, height, depth), 1);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x) {
      const int v = (x * 7 + y * 3) % 256;
      switch (depth) {
        case 1: if (v & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); break;
        case 4: row[x / 2] |= static_cast<uint8_t>((v % 4) << ((x & 1) ? 0 : 4)); break;
        case 8: row[x] = static_cast<uint8_t>(v % 4); break;
        case 16: row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v * 5); break;
        case 24: row[3 * x] = static_cast<uint8_t>(v), row[3 * x + 1] = static_cast<uint8_t>(255 - v),
                 row[3 * x + 2] = static_cast<uint8_t>(v * 3); break;
      }
    }
  }
  return image;
}

TEST_F(PictureFile, BitmapAndPngOfEveryDepthReadBackAsTheSamePixels) {
  for (int depth : {1, 4, 8, 16, 24}) {
    SCOPED_TRACE(depth);
    // An odd width makes rows that need padding in the bitmap.
    const DibImage image = patterned(depth, 37, 11);
    const RgbPicture colours = pictureColours(image);
    const std::string bmp = (dir_ / "p.bmp").string(), png = (dir_ / "p.PNG").string();
    ASSERT_EQ(writePictureFile(image, bmp), 1);
    ASSERT_EQ(writePictureFile(image, png), 1);
    std::ifstream in(png, std::ios::binary);
    char signature[4] = {};
    in.read(signature, 4);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG") << "a name ending in .PNG is written as PNG";
    for (const std::string& file : {bmp, png}) {
      RgbPicture back;
      std::string error;
      ASSERT_TRUE(readPictureFile(file, back, error)) << error;
      EXPECT_EQ(back.width, 37);
      EXPECT_EQ(back.height, 11);
      EXPECT_EQ(back.rgb, colours.rgb) << file;
    }
  }
}

TEST_F(PictureFile, ColoursFollowThePalettesAndBitFields) {
  DibImage image;
  ASSERT_EQ(createDib(image, 2, 1, 16), 1);
  image.row(0)[0] = 0x1F, image.row(0)[1] = 0x00;  // pure blue in 5:6:5
  image.row(0)[2] = 0x00, image.row(0)[3] = 0xF8;  // pure red
  EXPECT_EQ(pictureColours(image).rgb, (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
  ASSERT_EQ(createDib(image, 2, 1, 1), 1);
  image.row(0)[0] = 0x40;  // second pixel set: black on white
  EXPECT_EQ(pictureColours(image).rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
}

TEST_F(PictureFile, UnreadableFilesSayWhy) {
  RgbPicture p;
  std::string error;
  EXPECT_FALSE(readPictureFile((dir_ / "missing.png").string(), p, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  const std::vector<std::vector<uint8_t>> broken = {
      {'B', 'M', 0, 0},                                      // cut after the magic
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0},  // a PNG signature and nothing
      {'G', 'I', 'F', '8', '9', 'a'},
  };
  for (const auto& bytes : broken) {
    EXPECT_FALSE(readPictureFile(write("x", bytes), p, error));
    EXPECT_FALSE(error.empty());
  }
  // A bitmap whose pixel data is shorter than its header promises.
  DibImage image = patterned(24, 20, 20);
  const std::string bmp = (dir_ / "cut.bmp").string();
  ASSERT_EQ(writeBmpFile(image, bmp), 1);
  std::vector<uint8_t> bytes(200);
  std::ifstream(bmp, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 200);
  EXPECT_FALSE(readPictureFile(write("cut2.bmp", bytes), p, error));
}

TEST_F(PictureFile, ComparisonCountsAndMarksEveryDifferingPixel) {
  RgbPicture a{3, 2, std::vector<uint8_t>(18, 200)};
  RgbPicture b = a;
  PictureDifference same = comparePictures(a, b);
  EXPECT_EQ(same.differing, 0);
  b.rgb[3 * 4 + 2] = 0;  // pixel (1,1), blue only
  b.rgb[0] = 0;          // pixel (0,0)
  const PictureDifference d = comparePictures(a, b);
  EXPECT_FALSE(d.sizesDiffer);
  EXPECT_EQ(d.differing, 2);
  ASSERT_EQ(d.marked.rgb.size(), 18u);
  for (int i = 0; i < 6; ++i) {
    const bool marked = i == 0 || i == 4;
    const uint8_t* p = &d.marked.rgb[3 * i];
    EXPECT_EQ(p[0] == 255 && p[1] == 0 && p[2] == 0, marked) << i;
  }
  const RgbPicture wide{4, 2, std::vector<uint8_t>(24, 200)};
  const PictureDifference sizes = comparePictures(a, wide);
  EXPECT_TRUE(sizes.sizesDiffer);
  EXPECT_EQ(sizes.differing, 8);
}

// A pixel differs only when one channel differs by more than the tolerance: the
// boundary N against N+1, on each channel, at both ends of the range.
TEST(PictureComparison, ToleranceAllowsUpToNLevelsOnAnyChannel) {
  struct Case {
    int tolerance;
    int channel;  // the one channel of pixel (1,0) that is changed
    int from, to;
    long differing;
  };
  const std::vector<Case> cases = {
      {0, 0, 100, 100, 0}, {0, 0, 100, 101, 1}, {1, 1, 100, 101, 0}, {1, 1, 100, 99, 0},
      {1, 2, 100, 102, 1}, {1, 2, 100, 98, 1},  {5, 0, 10, 15, 0},   {5, 0, 10, 16, 1},
      {254, 1, 0, 255, 1}, {255, 1, 0, 255, 0}, {254, 2, 255, 1, 0}, {254, 2, 255, 0, 1},
  };
  for (const Case& c : cases) {
    RgbPicture a{2, 1, std::vector<uint8_t>(6, 100)};
    RgbPicture b = a;
    a.rgb[3 + static_cast<size_t>(c.channel)] = static_cast<uint8_t>(c.from);
    b.rgb[3 + static_cast<size_t>(c.channel)] = static_cast<uint8_t>(c.to);
    const PictureDifference d = comparePictures(a, b, c.tolerance);
    EXPECT_EQ(d.differing, c.differing) << "tolerance " << c.tolerance << ", " << c.from << " against " << c.to;
    const uint8_t* m = &d.marked.rgb[3];
    EXPECT_EQ(m[0] == 255 && m[1] == 0 && m[2] == 0, c.differing == 1);
  }
}

// Masks are cut to the picture wherever they reach past it, however far, and the pixels
// they leave out are neither counted nor marked: grey in the marked picture.
TEST(PictureComparison, MasksAreCutToThePictureAndDrawnGrey) {
  constexpr int kW = 5, kH = 4;
  struct Case {
    std::vector<PictureRect> masks;
    std::vector<int> leftOut;  // pixel indexes, y * kW + x
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{3, 2, 100, 100}}, {13, 14, 18, 19}},              // past the right and bottom edges
      {{{-2, -3, 3, 4}}, {0}},                             // from before the top left
      {{{5, 0, 2, 2}, {0, 4, 9, 9}, {9, 9, 1, 1}}, {}},    // wholly outside
      {{{1, 1, 2, 1}, {2, 1, 2, 1}}, {6, 7, 8}},           // overlapping
      {{{0, 0, 2147483647, 1}}, {0, 1, 2, 3, 4}},          // a width whose end overflows an int
      {{{4, 3, 1, 1}, {0, 3, 0, 9}}, {19}},                // an empty one among them
  };
  for (const Case& c : cases) {
    RgbPicture a{kW, kH, std::vector<uint8_t>(kW * kH * 3, 30)};
    // Every pixel of the reference differs.
    const RgbPicture b{kW, kH, std::vector<uint8_t>(kW * kH * 3, 200)};
    const PictureDifference d = comparePictures(a, b, 0, c.masks);
    SCOPED_TRACE(::testing::PrintToString(c.leftOut));
    EXPECT_EQ(d.differing, static_cast<long>(kW * kH - c.leftOut.size()));
    ASSERT_EQ(d.marked.rgb.size(), a.rgb.size());
    for (int i = 0; i < kW * kH; ++i) {
      const bool out = std::find(c.leftOut.begin(), c.leftOut.end(), i) != c.leftOut.end();
      const uint8_t* m = &d.marked.rgb[3 * static_cast<size_t>(i)];
      if (out)
        EXPECT_TRUE(m[0] == kLeftOutGrey && m[1] == kLeftOutGrey && m[2] == kLeftOutGrey) << i;
      else
        EXPECT_TRUE(m[0] == 255 && m[1] == 0 && m[2] == 0) << i;
    }
  }
  // An equal pixel outside the masks is faded, not grey: the screen stays readable.
  const RgbPicture same{kW, kH, std::vector<uint8_t>(kW * kH * 3, 30)};
  const PictureDifference d = comparePictures(same, same, 0, {{0, 0, 1, 1}});
  EXPECT_EQ(d.differing, 0);
  EXPECT_EQ(d.marked.rgb[3], 255 - (255 - 30) / 3);
}

// The reference written in the format of its name, whatever the picture's was.
TEST_F(PictureFile, RgbPictureIsWrittenAsPngOrBitmapByName) {
  RgbPicture p{3, 2, {}};
  for (int i = 0; i < 18; ++i) p.rgb.push_back(static_cast<uint8_t>(i * 13));
  for (const char* name : {"r.png", "r.bmp", "r.BMP"}) {
    const std::string path = (dir_ / name).string();
    ASSERT_EQ(writeRgbPictureFile(p, path), 1) << name;
    std::ifstream in(path, std::ios::binary);
    char sig[2] = {};
    in.read(sig, 2);
    EXPECT_EQ(std::string(sig, 2), isPngName(path) ? std::string("\x89P") : std::string("BM")) << name;
    RgbPicture back;
    std::string error;
    ASSERT_TRUE(readPictureFile(path, back, error)) << error;
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.rgb, p.rgb) << name;
  }
}

TEST(DifferenceFileName, TakesTheNameLessItsPictureExtension) {
  EXPECT_EQ(differenceFileName("now.png"), "now-diff.png");
  EXPECT_EQ(differenceFileName("dir.v2/now.BMP"), "dir.v2/now-diff.png");
  EXPECT_EQ(differenceFileName("now"), "now-diff.png");
}

}  // namespace
}  // namespace quillon::hardcopy
