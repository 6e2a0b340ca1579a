/*
 * Tests the screen comparison. parseScreenRect reads "x,y,width,height" text into a ScreenRect.
 * compareScreens reads a picture and a reference, counts the pixels that differ outside the masks
 * and beyond the tolerance, and decides the result against maxDiff. The record and accept options
 * decide when the reference file is written or replaced. Each test writes its pictures into the
 * fixture's temporary folder, then reads the files' bytes back to show what was changed and what
 * was left alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "automation/screen_test.h"
#include "fakes/temp_folder.h"
#include "hardcopy/picture_file.h"

namespace quillon {
namespace {

using hardcopy::RgbPicture;
using Result = ComparisonRecord::Result;
using Change = ComparisonRecord::ReferenceChange;

// Sets only masks, tolerance and maxDiff, so record and accept keep the values a
// default-constructed CompareOptions has.
CompareOptions with(std::vector<ScreenRect> masks, int tolerance, long maxDiff) {
  CompareOptions o;
  o.masks = std::move(masks);
  o.tolerance = tolerance;
  o.maxDiff = maxDiff;
  return o;
}

TEST(ScreenRectText, IsFourWholeNumbersWithAnAreaAtAll) {
  struct Case {
    const char* text;
    bool ok;
    ScreenRect rect;
  };
  // Width and height must be non-zero. A sign, a space, a trailing comma, an empty field or the
  // value 1000000000 is refused, while 999999999 is taken, so the upper bound lies between the
  // two.
  const std::vector<Case> cases = {
      {"0,0,1,1", true, {0, 0, 1, 1}},
      {"10,20,300,40", true, {10, 20, 300, 40}},
      {"999999999,0,999999999,1", true, {999999999, 0, 999999999, 1}},
      {"1,2,3", false, {}},          {"1,2,3,4,5", false, {}},  {"1,2,0,4", false, {}},
      {"1,2,3,0", false, {}},        {"-1,2,3,4", false, {}},   {"1, 2,3,4", false, {}},
      {"1,2,3,4,", false, {}},       {"", false, {}},           {"a,b,c,d", false, {}},
      {"1,2,3,1000000000", false, {}}, {"1,,3,4", false, {}},
  };
  for (const Case& c : cases) {
    // r starts as all 7s, but it is checked only when parsing succeeds; a refused text may leave
    // it in any state.
    ScreenRect r{7, 7, 7, 7};
    std::string error;
    EXPECT_EQ(parseScreenRect(c.text, r, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.x, c.rect.x);
      EXPECT_EQ(r.y, c.rect.y);
      EXPECT_EQ(r.width, c.rect.width);
      EXPECT_EQ(r.height, c.rect.height);
    } else {
      // The error quotes the whole input in single quotes, so the empty case must contain "''".
      EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    }
  }
}

struct ScreenCompare : test::TempFolderTest {
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A width x height picture of one grey level, pixel (0,0) of value first.
  std::string picture(const std::string& name, int width, int height, uint8_t level, uint8_t first) {
    // Three bytes per pixel, all set to level; width * height is computed in int before the cast.
    RgbPicture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height * 3), level)};
    // Only pixel (0,0)'s three channels get the value first, so a case can make exactly one pixel
    // differ.
    p.rgb[0] = p.rgb[1] = p.rgb[2] = first;
    EXPECT_EQ(hardcopy::writeRgbPictureFile(p, path(name)), 1);
    return path(name);
  }
  std::string bytes(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(ScreenCompare, OptionsDecideThePassAndTheCountIsAlwaysTold) {
  // The reference is 8x4, so 32 pixels, all at level 100; every case below is measured against it.
  const std::string ref = picture("ref.png", 8, 4, 100, 100);
  struct Case {
    uint8_t level, first;  // the new picture: all pixels, then pixel (0,0)
    CompareOptions options;
    Result result;
    long differing;
    std::string message;
  };
  // Traces: level 101 differs in all 32 pixels until tolerance 1 absorbs it. At 102 with tolerance
  // 1, the 4x4 mask hides 16 pixels and leaves 32 - 16 = 16. maxDiff 32 passes at exactly 32 and
  // 31 fails it, so the bound is inclusive. Masking (0,0) hides the one pixel that differs.
  const std::vector<Case> cases = {
      {100, 100, {}, Result::Same, 0, "0 pixels differ"},
      {100, 0, {}, Result::Differ, 1, "1 pixels differ"},
      {100, 0, with({{0, 0, 1, 1}}, 0, 0), Result::Same, 0, "0 pixels differ"},
      {101, 101, with({}, 1, 0), Result::Same, 0, "0 pixels differ"},
      {101, 101, {}, Result::Differ, 32, "32 pixels differ"},
      {101, 0, with({}, 1, 0), Result::Differ, 1, "1 pixels differ"},
      {102, 102, with({{0, 0, 4, 4}}, 1, 0), Result::Differ, 16, "16 pixels differ"},
      {102, 102, with({}, 0, 32), Result::Same, 32, "32 pixels differ (up to 32 allowed)"},
      {102, 102, with({}, 0, 31), Result::Differ, 32, "32 pixels differ (up to 31 allowed)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file name because the difference file is named after the picture, so
    // every exists check below sees only its own case's output.
    const std::string now = picture("now" + std::to_string(n++) + ".png", 8, 4, c.level, c.first);
    const ComparisonRecord r = compareScreens(now, ref, c.options);
    SCOPED_TRACE(now);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.differing, c.differing);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.passed(), c.result == Result::Same);
    // The marked differences beside the picture whenever a pixel counts, passed or not.
    EXPECT_EQ(std::filesystem::exists(hardcopy::differenceFileName(now)), c.differing > 0);
    EXPECT_EQ(r.referenceChange, Change::None);
  }
}

TEST_F(ScreenCompare, SizesThatDifferAndFilesThatCannotBeReadNeverPass) {
  const std::string now = picture("now.png", 480, 272, 10, 10);
  const std::string small = picture("small.bmp", 320, 240, 10, 10);
  ComparisonRecord r = compareScreens(now, small, {});
  EXPECT_EQ(r.result, Result::SizesDiffer);
  EXPECT_EQ(r.message, "sizes differ: 480x272 against 320x240");
  EXPECT_FALSE(r.passed());
  // Even when the difference is allowed for.
  EXPECT_FALSE(compareScreens(now, small, with({{0, 0, 480, 272}}, 255, 999999999)).passed());

  // The file exists but holds text, so the reference counts as unreadable rather than missing.
  std::ofstream(path("broken.png")) << "not a picture";
  r = compareScreens(now, path("broken.png"), {});
  EXPECT_EQ(r.result, Result::Unreadable);
  EXPECT_FALSE(r.referenceMissing);
  EXPECT_NE(r.message.find("cannot read the reference"), std::string::npos) << r.message;
  r = compareScreens(path("broken.png"), now, {});
  EXPECT_EQ(r.result, Result::Unreadable);
  EXPECT_NE(r.message.find("cannot read the picture"), std::string::npos) << r.message;
  EXPECT_FALSE(r.passed());
  // --record mends a missing reference only: an unreadable one stays as it is.
  CompareOptions record;
  record.record = true;
  r = compareScreens(now, path("broken.png"), record);
  EXPECT_FALSE(r.passed());
  EXPECT_EQ(bytes(path("broken.png")), "not a picture");
}

// Leaving ref unwritten makes this test start from a missing reference.
TEST_F(ScreenCompare, AMissingReferenceFailsUnlessRecordedAndIsNeverOverwrittenUnasked) {
  const std::string now = picture("now.png", 8, 4, 50, 50);
  const std::string ref = path("ref.png");
  ComparisonRecord r = compareScreens(now, ref, {});
  EXPECT_EQ(r.result, Result::Unreadable);
  EXPECT_TRUE(r.referenceMissing);
  EXPECT_EQ(r.message, "no reference picture " + ref + ": run with --record to make it");
  EXPECT_FALSE(r.passed());
  EXPECT_FALSE(std::filesystem::exists(ref));
  // --accept replaces an existing reference only.
  CompareOptions accept;
  accept.accept = true;
  // Accept alone leaves a missing reference missing and the run failing.
  EXPECT_FALSE(compareScreens(now, ref, accept).passed());
  EXPECT_FALSE(std::filesystem::exists(ref));

  CompareOptions record;
  record.record = true;
  r = compareScreens(now, ref, record);
  EXPECT_TRUE(r.passed());
  EXPECT_EQ(r.referenceChange, Change::Recorded);
  EXPECT_EQ(r.message, "no reference picture " + ref + ": recorded from " + now);
  // Both files are PNG, so the recorded reference is a byte-for-byte copy of the picture.
  EXPECT_EQ(bytes(ref), bytes(now));
  // A second recording of another picture leaves the reference as it is, and fails.
  const std::string other = picture("other.png", 8, 4, 51, 51);
  r = compareScreens(other, ref, record);
  EXPECT_EQ(r.result, Result::Differ);
  EXPECT_EQ(r.referenceChange, Change::None);
  EXPECT_FALSE(r.passed());
  EXPECT_EQ(bytes(ref), bytes(now));
  // The temporary ".quillon-part" file beside the reference must not remain after a comparison.
  EXPECT_FALSE(std::filesystem::exists(ref + ".quillon-part"));

  // Accepted: replaced, and passes; the count of what was accepted still told.
  r = compareScreens(other, ref, accept);
  EXPECT_EQ(r.referenceChange, Change::Accepted);
  EXPECT_TRUE(r.passed());
  EXPECT_EQ(r.message, "32 pixels differ");
  EXPECT_EQ(r.note, "reference " + ref + " replaced by " + other);
  EXPECT_EQ(bytes(ref), bytes(other));
  // Nothing to accept: the file is left alone.
  const auto before = std::filesystem::last_write_time(ref);
  // The time is set back one hour so that a rewrite, even within the same second, would show as a
  // changed time.
  std::filesystem::last_write_time(ref, before - std::chrono::hours(1));
  r = compareScreens(other, ref, accept);
  EXPECT_EQ(r.referenceChange, Change::None);
  EXPECT_EQ(std::filesystem::last_write_time(ref), before - std::chrono::hours(1));
  // Another size accepted too: the module's screen changed on purpose.
  const std::string wide = picture("wide.png", 9, 4, 51, 51);
  EXPECT_TRUE(compareScreens(wide, ref, accept).passed());
  EXPECT_EQ(bytes(ref), bytes(wide));
}

// A reference of another format than the picture is written in its own format (a .bmp
// file that holds a PNG would be read, but no other program would take it).
TEST_F(ScreenCompare, ARecordedReferenceTakesTheFormatOfItsName) {
  const std::string now = picture("now.png", 8, 4, 50, 7);
  CompareOptions record;
  record.record = true;
  ASSERT_TRUE(compareScreens(now, path("ref.bmp"), record).passed());
  // A BMP file starts with "BM", so the reference was written in BMP rather than copied from the
  // PNG.
  EXPECT_EQ(bytes(path("ref.bmp")).substr(0, 2), "BM");
  RgbPicture a, b;
  std::string error;
  ASSERT_TRUE(hardcopy::readPictureFile(now, a, error)) << error;
  ASSERT_TRUE(hardcopy::readPictureFile(path("ref.bmp"), b, error)) << error;
  EXPECT_EQ(a.rgb, b.rgb);
  EXPECT_EQ(compareScreens(now, path("ref.bmp"), {}).differing, 0);
}

TEST_F(ScreenCompare, AReferenceThatCannotBeWrittenIsAFailureAndLeavesTheOldOneWhole) {
  const std::string now = picture("now.png", 8, 4, 50, 50);
  CompareOptions record;
  record.record = true;
  // The folder does not exist, so the write fails and the failure shows in referenceError.
  ComparisonRecord r = compareScreens(now, path("no/such/dir/ref.png"), record);
  EXPECT_FALSE(r.passed());
  EXPECT_NE(r.referenceError.find("cannot write the reference"), std::string::npos) << r.referenceError;
  // The file beside it cannot be made: the old reference stays.
  const std::string ref = picture("ref.png", 8, 4, 60, 60);
  const std::string old = bytes(ref);
  // A non-empty directory under the temporary name blocks the file that is written before the
  // reference is replaced.
  std::filesystem::create_directory(ref + ".quillon-part");
  std::ofstream(ref + ".quillon-part/x") << "x";
  CompareOptions accept;
  accept.accept = true;
  r = compareScreens(now, ref, accept);
  EXPECT_FALSE(r.passed());
  EXPECT_EQ(r.referenceChange, Change::None);
  EXPECT_FALSE(r.referenceError.empty());
  EXPECT_EQ(bytes(ref), old);
}

}  // namespace
}  // namespace quillon
