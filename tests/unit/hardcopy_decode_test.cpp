/*
 * Checks that the screen-read decoder turns each module row's reply format into the right picture.
 * The Read helper allocates and starts a read for a row and size, makes a picture of that row's
 * depth, then feeds bytes by copying them into the state's receive room and decoding that many.
 * Each test feeds the row's header first and then data, sometimes in pieces. It then inspects the
 * returned row band, the state's counters and the picture's pixels. The formats covered are
 * vertical bands, reversed and straight bit rows, RGB565 colour with and without run-length,
 * bottom-up bitmaps and grey planes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hardcopy/screen_read.h"

namespace quillon::hardcopy {
namespace {

using Bytes = std::vector<uint8_t>;

// One screen read of a row at a size, fed by hand.
struct Read {
  HardcopyState s;
  DibImage picture;
  // Allocation must come before starting the read, and both setup calls are expected to return 1;
  // the picture depth comes from the row, so the pixel readers below match it.
  Read(int row, int w, int h) {
    EXPECT_EQ(allocateScreenRead(s, row, w, h), 1);
    startScreenRead(s);
    EXPECT_EQ(createDib(picture, w, h, pictureDepth(row)), 1);
  }
  RowBand feed(const Bytes& b) {
    // Bytes beyond the room left are dropped, so one feed never overruns the receive buffer, and
    // the decoder is told only the count actually copied.
    const size_t n = std::min(b.size(), receiveRoomLeft(s));
    std::memcpy(receiveRoom(s), b.data(), n);
    return decodeReceived(s, picture, n);
  }
  // Pixel x of a 1-bit row sits in byte x/8 with the leftmost pixel in the top bit: x = 9 reads
  // bit 6 of byte 1.
  bool black(int x, int y) const { return (picture.row(y)[x / 8] >> (7 - x % 8)) & 1; }
  int nibble(int x, int y) const {
    const uint8_t b = picture.row(y)[x / 2];
    // Two 4-bit pixels a byte: even x is the high nibble, odd x the low one.
    return (x & 1) ? b & 0x0F : b >> 4;
  }
  Bytes bgr(int x, int y) const {
    // Three bytes a pixel, in blue, green, red order.
    const uint8_t* p = picture.row(y) + 3 * x;
    return {p[0], p[1], p[2]};
  }
  // Every set pixel of a 1-bit picture, as (x, y).
  std::vector<std::pair<int, int>> blackPixels() const {
    std::vector<std::pair<int, int>> v;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        if (black(x, y)) v.emplace_back(x, y);
    return v;
  }
};

// The 0xEE filler stands in for header bytes the decoder should pass over; tests overwrite the
// bytes that matter.
Bytes header(size_t n) { return Bytes(n, 0xEE); }
Bytes zeros(size_t n) { return Bytes(n, 0); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
using Pixels = std::vector<std::pair<int, int>>;

TEST(HardcopyDecode, VerticalBandsSetColumnsOfEightRows) {
  // Row 0 at 120 x 32 expects 120 columns times 4 bands of 8 rows, 480 bytes.
  Read r(0, 120, 32);
  EXPECT_EQ(r.s.expected, 480u);
  Bytes data = zeros(480);
  data[5] = 0x81;         // band 0, column 5: rows 0 and 7
  // Bit 1 of a band byte is the band's second row, so band 1 bit 1 is row 8 + 1 = 9: the lowest
  // bit is the top row.
  data[120 + 119] = 0x02; // band 1, column 119: row 9
  // The 2-byte header alone decodes no rows, so the band is empty.
  EXPECT_TRUE(r.feed(header(2)).empty());
  // 240 bytes are two whole bands of 120 columns, so rows 0 up to 16 are reported done.
  const RowBand band = r.feed(Bytes(data.begin(), data.begin() + 240));
  EXPECT_EQ(band.top, 0);
  EXPECT_EQ(band.bottom, 16);
  r.feed(Bytes(data.begin() + 240, data.end()));
  EXPECT_TRUE(screenComplete(r.s));
  EXPECT_EQ(r.blackPixels(), (Pixels{{5, 0}, {5, 7}, {119, 9}}));
}

TEST(HardcopyDecode, VerticalBandsDropBitsBelowTheLastRow) {
  // Portrait 64 x 122 would need 15.25 bands: the last band holds two real rows.
  Read r(1, 32, 122);
  Bytes data = zeros(r.s.expected);
  // 122 rows need 16 bands of 8, 512 bytes; the last band's bits for rows 122 to 127 must be
  // dropped without writing past the picture.
  ASSERT_EQ(r.s.expected, 32u * 16);
  data[15 * 32 + 3] = 0xFF;  // rows 120 to 127 of column 3
  r.feed(cat(header(2), data));
  EXPECT_TRUE(screenComplete(r.s));
  EXPECT_EQ(r.blackPixels(), (Pixels{{3, 120}, {3, 121}}));
}

TEST(HardcopyDecode, ReversedRowsPutTheLowestBitLeft) {
  // Row 4 packs 160 pixels into 20 bytes a row, lowest bit leftmost.
  Read r(4, 160, 80);
  Bytes data = zeros(20 * 80);
  data[0] = 0x01;        // leftmost pixel of row 0
  data[20 * 2 + 19] = 0x80;  // rightmost pixel of row 2
  // 60 bytes after the header are three whole rows, so the band ends at row 3.
  const RowBand band = r.feed(cat(header(2), Bytes(data.begin(), data.begin() + 60)));
  EXPECT_EQ(band.top, 0);
  EXPECT_EQ(band.bottom, 3);
  EXPECT_EQ(r.blackPixels(), (Pixels{{0, 0}, {159, 2}}));
}

TEST(HardcopyDecode, StraightRowsPutTheHighestBitLeft) {
  // Row 10 has a 7-byte header and 16-byte rows with the top bit leftmost: byte 1 bit 0 is pixel 8
  // + 7 = 15.
  Read r(10, 128, 64);
  Bytes data = zeros(16 * 64);
  data[0] = 0x80;
  data[1] = 0x01;
  data[16 * 63 + 15] = 0x01;
  r.feed(cat(header(7), data));
  EXPECT_TRUE(screenComplete(r.s));
  EXPECT_EQ(r.blackPixels(), (Pixels{{0, 0}, {15, 0}, {127, 63}}));
}

TEST(HardcopyDecode, ColourRowsWidenRgb565ToBgr) {
  Read r(14, 320, 240);
  // Pixels arrive as little-endian RGB565: bytes 00 F8 are 0xF800, pure red. Each channel widens
  // by shifting up and copying its top bits down, so 0x0841 (red 1, green 2, blue 1) gives
  // 1<<3|1>>2 = 8 and 2<<2|2>>4 = 8, grey 8, 8, 8.
  Bytes data = {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x41, 0x08};
  data.resize(2 * 320 * 240, 0);
  Bytes head = header(30);
  // Header byte 29 left at 0 gives uncompressed pixels; the run-length test sets it to 1.
  head[29] = 0;
  r.feed(cat(head, data));
  EXPECT_TRUE(screenComplete(r.s));
  EXPECT_EQ(r.bgr(0, 0), (Bytes{255, 255, 255}));
  EXPECT_EQ(r.bgr(1, 0), (Bytes{0, 0, 255}));
  EXPECT_EQ(r.bgr(2, 0), (Bytes{0, 255, 0}));
  EXPECT_EQ(r.bgr(3, 0), (Bytes{8, 8, 8}));
  // Pixel 4 comes from the zero padding and must read black.
  EXPECT_EQ(r.bgr(4, 0), (Bytes{0, 0, 0}));
}

TEST(HardcopyDecode, RunLengthRepeatsLiteralsAndWaitsForAWholeLiteralRun) {
  Read r(15, 480, 272);
  Bytes head = header(30);
  head[29] = 1;
  r.feed(head);
  // Control byte 0x85 has its top bit set: the next little-endian pixel is repeated 0x05 + 1 = 6
  // times, 12 bytes of picture from 3 of input.
  r.feed({0x85, 0x34, 0x12});  // six pixels 0x1234
  EXPECT_EQ(r.s.decoded, 12u);
  r.feed({0x01, 0xFF, 0xFF});  // a literal run of two pixels, only one in
  // A literal run with too few bytes decodes nothing yet, so decoded stays at 12.
  EXPECT_EQ(r.s.decoded, 12u);
  EXPECT_EQ(r.s.position, 33u);  // its control byte waits with it
  r.feed({0x00, 0xF8});
  EXPECT_EQ(r.s.decoded, 16u);
  // Position 38 is 30 header bytes, 3 of the repeat run and 5 of the literal run; decoded grows by
  // two pixels to 16.
  EXPECT_EQ(r.s.position, 38u);
  // The rest of row 0 and all other rows: runs of 128 black pixels.
  const uint32_t left = 480 * 272 - 8;
  Bytes runs;
  for (uint32_t n = left; n > 0;) {
    const uint32_t k = std::min<uint32_t>(n, 128);
    // 0x80 | (k - 1) repeats the zero pixel k times; 480 x 272 - 8 = 130552 pixels take 1020 runs,
    // the last of 120.
    runs.insert(runs.end(), {static_cast<uint8_t>(0x80 | (k - 1)), 0, 0});
    n -= k;
  }
  r.feed(runs);
  EXPECT_TRUE(screenComplete(r.s));
  // 0x1234: red 2, green 17, blue 20.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(r.bgr(x, 0), (Bytes{165, 69, 16})) << x;
  // Pixels 6 and 7 come from the literal run: 0xFFFF is white and 0xF800 is red.
  EXPECT_EQ(r.bgr(6, 0), (Bytes{255, 255, 255}));
  EXPECT_EQ(r.bgr(7, 0), (Bytes{0, 0, 255}));
}

TEST(HardcopyDecode, BitmapRowsComeBottomUpWithTheModulesPalette) {
  Read r(8, 320, 240);
  // Row 8's 62-byte header is a 14 + 40 byte bitmap header plus two 4-byte palette entries at
  // offset 54, which the decoder copies into the picture.
  Bytes head = header(62);
  const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0};  // red paper, green ink
  std::copy(palette.begin(), palette.end(), head.begin() + 54);
  Bytes data = zeros(40 * 240);
  data[0] = 0x80;  // first stored row is the bottom row
  // Rows are stored bottom-up, so the first 80 bytes, two 40-byte rows, fill picture rows 238 and
  // 239.
  const RowBand band = r.feed(cat(head, Bytes(data.begin(), data.begin() + 80)));
  EXPECT_EQ(band.top, 238);
  EXPECT_EQ(band.bottom, 240);
  r.feed(Bytes(data.begin() + 80, data.end()));
  EXPECT_TRUE(screenComplete(r.s));
  EXPECT_EQ(r.blackPixels(), (Pixels{{0, 239}}));
  EXPECT_EQ(Bytes(r.picture.palette(), r.picture.palette() + 8), palette);
}

TEST(HardcopyDecode, BitmapRowsOfAPortraitModuleKeepTheirPadding) {
  // 240 wide: a .bmp row of one bit per pixel is 32 bytes, not 30.
  Read r(8, 240, 320);
  // Stored row 1 is picture row 320 - 2 = 318, and the two padding bytes of each stored row must
  // be skipped to stay aligned.
  Bytes data = zeros(32 * 320);
  data[32 * 1 + 29] = 0x01;  // second stored row, pixel 239
  r.feed(cat(header(62), data));
  EXPECT_TRUE(screenComplete(r.s));
  EXPECT_EQ(r.blackPixels(), (Pixels{{239, 318}}));
}

TEST(HardcopyDecode, EightBitBitmapRowsTakeIndexBytes) {
  Read r(9, 320, 240);
  // 1078 = 54 header bytes plus 256 four-byte palette entries in blue, green, red, spare order, so
  // offset 2 in an entry is red.
  Bytes head = header(1078);
  head[54 + 4 * 7 + 2] = 200;  // entry 7: red 200
  Bytes data = zeros(320 * 240);
  data[3] = 7;
  data[320 * 239 + 319] = 1;
  r.feed(cat(head, data));
  EXPECT_TRUE(screenComplete(r.s));
  // Each stored byte is an index copied straight into the picture, bottom-up: stored row 0 becomes
  // picture row 239.
  EXPECT_EQ(r.picture.row(239)[3], 7);
  EXPECT_EQ(r.picture.row(0)[319], 1);
  EXPECT_EQ(r.picture.palette()[4 * 7 + 2], 200);
}

TEST(HardcopyDecode, GreyReplyOfRow11HasTwoPlanes) {
  Read r(11, 160, 104);
  Bytes head = header(7);
  // Header byte 2 picks the reply form: 'G' sends two planes, 'L' one.
  head[2] = 'G';
  Bytes plane1 = zeros(20 * 104), plane2 = zeros(20 * 104);
  plane1[0] = 0xC0;  // pixels 0 and 1
  plane2[0] = 0xA0;  // pixels 0 and 2
  plane2[20 * 103 + 19] = 0x01;
  r.feed(cat(head, plane1));
  // Once the header is read the expected count becomes 2 x 20 x 104 = 4160, and the first plane
  // alone completes no rows.
  EXPECT_EQ(r.s.expected, 4160u);
  EXPECT_FALSE(screenComplete(r.s));
  // Only the second plane finishes any pixel, so the whole picture, rows 0 to 104, comes back as
  // one band.
  const RowBand band = r.feed(plane2);
  EXPECT_EQ(band.top, 0);
  EXPECT_EQ(band.bottom, 104);
  EXPECT_TRUE(screenComplete(r.s));
  // For row 11, plane 1 is worth 2 and plane 2 worth 1: pixel 0 has both and reads 3, pixel 1 has
  // plane 1 and reads 2, pixel 2 has plane 2 and reads 1.
  EXPECT_EQ(r.nibble(0, 0), 3);
  EXPECT_EQ(r.nibble(1, 0), 2);
  EXPECT_EQ(r.nibble(2, 0), 1);
  EXPECT_EQ(r.nibble(3, 0), 0);
  EXPECT_EQ(r.nibble(159, 103), 1);
  EXPECT_FALSE(r.s.blackWhiteReply);
}

TEST(HardcopyDecode, BlackWhiteReplyOfRow11IsOnePlaneOfBlack) {
  Read r(11, 160, 104);
  Bytes head = header(7);
  head[2] = 'L';
  Bytes plane = zeros(20 * 104);
  plane[21] = 0x40;  // row 1, pixel 9
  r.feed(cat(head, plane));
  EXPECT_TRUE(screenComplete(r.s));
  // One plane halves the count to 2080, and each set bit becomes the value 3.
  EXPECT_EQ(r.s.expected, 2080u);
  EXPECT_TRUE(r.s.blackWhiteReply);
  EXPECT_EQ(r.nibble(9, 1), 3);
  EXPECT_EQ(r.nibble(8, 1), 0);
}

TEST(HardcopyDecode, LabelDisplayPlanesAreWorthOneAndTwo) {
  Read r(18, 172, 72);
  // 172 pixels take 22 bytes a row, in two planes of 72 rows.
  EXPECT_EQ(r.s.expected, 2u * 22 * 72);
  Bytes data = zeros(2 * 22 * 72);
  data[0] = 0x80;            // plane 1, pixel 0
  data[22 * 72 + 0] = 0xC0;  // plane 2, pixels 0 and 1
  data[22 * 72 + 22 * 71 + 21] = 0x10;  // plane 2, last row, pixel 171
  r.feed(cat(header(13), data));
  EXPECT_TRUE(screenComplete(r.s));
  // Unlike row 11, plane 1 is worth 1 and plane 2 worth 2: pixel 0 sums to 3, and pixel 1, set in
  // plane 2 only, reads 2.
  EXPECT_EQ(r.nibble(0, 0), 3);
  EXPECT_EQ(r.nibble(1, 0), 2);
  // Byte 21 bit 4 of the last row is pixel 21 x 8 + 3 = 171.
  EXPECT_EQ(r.nibble(171, 71), 2);
  EXPECT_EQ(r.nibble(170, 71), 0);
}

TEST(HardcopyDecode, ALongerReplyCompletesAtTheExpectedCount) {
  Read r(5, 160, 128);
  // The 500 bytes past the 2560 the picture needs are ignored: decoded stops at the expected
  // count.
  Bytes data(20 * 128 + 500, 0xFF);
  r.feed(cat(header(2), data));
  EXPECT_TRUE(screenComplete(r.s));
  EXPECT_EQ(r.s.decoded, 20u * 128);
  EXPECT_EQ(r.s.rowsDone, 128u);
  // Endless repeat runs on a colour module stop at the picture's end too.
  Read c(17, 800, 480);
  Bytes head = header(30);
  head[29] = 1;
  c.feed(head);
  // Each 0xFF control byte repeats 128 pixels of 0xFFFF; the loop bound ends the test even if the
  // decoder never completes.
  for (int i = 0; i < 4000 && !screenComplete(c.s); ++i) c.feed(Bytes(300, 0xFF));
  EXPECT_TRUE(screenComplete(c.s));
  // Exactly 2 x 800 x 480 = 768000 bytes, however many repeat runs follow.
  EXPECT_EQ(c.s.decoded, 2u * 800 * 480);
  EXPECT_EQ(c.bgr(799, 479), (Bytes{255, 255, 255}));
}

TEST(HardcopyDecode, AReplyThatStopsEarlyLeavesTheRestWhite) {
  Read r(7, 240, 128);
  // 307 bytes after the header are ten 30-byte rows and 7 bytes of an eleventh, which does not
  // count as done.
  r.feed(cat(header(2), Bytes(30 * 10 + 7, 0xFF)));
  EXPECT_FALSE(screenComplete(r.s));
  EXPECT_EQ(r.s.rowsDone, 10u);
  EXPECT_TRUE(r.black(239, 9));
  // Rows never received stay unset, which is white in this 1-bit picture.
  EXPECT_FALSE(r.black(0, 10));
}

}  // namespace
}  // namespace quillon::hardcopy
