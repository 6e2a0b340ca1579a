/*
 * Decodes a screen reply that arrives in pieces into a DibImage. allocateScreenRead checks the
 * size, sets the format row and allocates both buffers. startScreenRead resets the counters before
 * each read. Each decodeReceived call then counts the bytes the caller placed at receiveRoom,
 * takes the header once, and moves data into the decoded buffer, by run-length decoding or a
 * straight copy. It then converts just the source rows completed since the last call, with the
 * row's decoder. HardcopyState carries this progress between calls, and each call returns the band
 * of picture rows it changed.
 */
#include "hardcopy/screen_read.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillon::hardcopy {

namespace {

constexpr uint32_t kDecodedSlack = 1500;

// Reverses the bit order by swapping nibbles, then pairs, then single bits: 0x01 becomes 0x80 and
// 0xC0 becomes 0x03.
uint8_t reverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Spreads 5 or 6 bits over 0..255: widen5(31) = 248+7 = 255, widen5(16) = 132, widen6(63) = 252+3
// = 255.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>(v * 8 + v / 4); }
uint8_t widen6(uint32_t v) { return static_cast<uint8_t>(v * 4 + v / 16); }

// Appends up to n bytes to the decoded buffer, never past the expected amount.
void appendDecoded(HardcopyState& s, const uint8_t* bytes, uint32_t n) {
  const uint32_t take = std::min(n, s.expected - s.decoded);
  std::memcpy(s.decodedBuffer.get() + s.decoded, bytes, take);
  s.decoded += take;
}

void appendRepeated(HardcopyState& s, uint8_t lo, uint8_t hi, uint32_t count) {
  uint8_t* d = s.decodedBuffer.get();
  // Writes a pair only when both bytes fit, so the expected count is never passed.
  for (uint32_t i = 0; i < count && s.decoded + 2 <= s.expected; ++i) {
    d[s.decoded++] = lo;
    d[s.decoded++] = hi;
  }
}

// The first look at the reply once its header is in: flags, palette, plane values.
void takeHeader(HardcopyState& s, DibImage& picture) {
  const uint8_t* header = s.receiveBuffer.get();
  const ScreenFormat& f = screenFormat(s.row);
  // Only colour rows read the run-length flag; every other decoder takes the data raw.
  s.runLength = f.decoder == Decoder::ColourRows ? header[kRunLengthFlagOffset] : 0;
  if (f.decoder == Decoder::BitmapRows) {
    const uint32_t bytes = std::min(s.headerLength - kPaletteOffset, picture.colourTableBytes);
    std::memcpy(picture.palette(), header + kPaletteOffset, bytes);
  }
  // A zero planeValue1 means the values are not yet chosen for this read. Two planes give 1 and 2,
  // which OR to 3 where both are set. A grey mark swaps them and recounts expected for two planes.
  // Otherwise the first plane sets 3 and the second adds nothing.
  if (f.decoder == Decoder::BitPlanes && s.planeValue1 == 0) {
    s.planeValue1 = 3;
    s.planeValue2 = 0;
    if (f.planes == 2) {
      s.planeValue1 = 1;
      s.planeValue2 = 2;
    } else if (header[kPlaneMarkOffset] == kPlaneMarkGrey) {
      s.planeValue1 = 2;
      s.planeValue2 = 1;
      s.expected = expectedBytes(s.row, s.width, s.height, 2);
    } else {
      s.blackWhiteReply = header[kPlaneMarkOffset] == kPlaneMarkBlackWhite;
    }
  }
  // Moving past the header also marks it as taken.
  s.position = s.headerLength;
}

void runLengthDecode(HardcopyState& s) {
  const uint8_t* r = s.receiveBuffer.get();
  while (s.received - s.position >= 3 && s.decoded < s.expected) {
    const uint8_t c = r[s.position];
    // The high bit marks a repeat, and the low 7 bits hold the count less one. 0x83 repeats one
    // 2-byte pixel 4 times from 3 bytes; 0x02 is a literal of 3 pixels, 7 bytes with its control
    // byte.
    const uint32_t count = (c & 0x7Fu) + 1;
    if (c & 0x80) {
      appendRepeated(s, r[s.position + 1], r[s.position + 2], count);
      s.position += 3;
    } else {
      const uint32_t bytes = 2 * count;
      // A literal run is taken whole or not yet: its control byte stays until all of
      // its pixels are in.
      if (s.received - s.position < bytes + 1) break;
      appendDecoded(s, r + s.position + 1, bytes);
      s.position += bytes + 1;
    }
  }
}

void setPixel4(uint8_t* row, uint32_t x, int value) {
  // Two pixels a byte, even x in the high nibble. The value is ORed in, so the second plane adds
  // to the first.
  row[x / 2] |= static_cast<uint8_t>((x & 1) ? value & 0x0F : (value & 0x0F) << 4);
}

// Converts source rows [from, to) and returns the picture rows they touched.
RowBand convertRows(HardcopyState& s, DibImage& p, uint32_t from, uint32_t to) {
  const uint8_t* d = s.decodedBuffer.get();
  const auto h = static_cast<uint32_t>(p.height);
  const auto w = static_cast<uint32_t>(p.width);
  const uint32_t len = s.rowLength;
  // The band starts inverted (top h, bottom 0) and widens with each row; if nothing was touched,
  // an empty band is returned.
  RowBand band{static_cast<int>(h), 0};
  auto touch = [&band](uint32_t top, uint32_t bottom) {
    band.top = std::min(band.top, static_cast<int>(top));
    band.bottom = std::max(band.bottom, static_cast<int>(bottom));
  };
  switch (screenFormat(s.row).decoder) {
    case Decoder::StraightRows:
    case Decoder::ReversedRows: {
      const bool reversed = screenFormat(s.row).decoder == Decoder::ReversedRows;
      const uint32_t bytes = std::min(len, p.stride);
      for (uint32_t r = from; r < to && r < h; ++r) {
        uint8_t* out = p.row(static_cast<int>(r));
        const uint8_t* in = d + static_cast<size_t>(r) * len;
        for (uint32_t i = 0; i < bytes; ++i) out[i] = reversed ? reverseBits(in[i]) : in[i];
        touch(r, r + 1);
      }
      break;
    }
    case Decoder::VerticalBands:
      // Each source row is a band of 8 picture rows, and each byte a column with bit i on row
      // 8r+i. For r=2, byte 10, bit 3, picture row 19 gets bit 0x20 of byte 1.
      for (uint32_t r = from; r < to && 8 * r < h; ++r) {
        const uint8_t* in = d + static_cast<size_t>(r) * len;
        for (uint32_t x = 0; x < len && x < w; ++x) {
          for (uint32_t i = 0; i < 8 && 8 * r + i < h; ++i)
            if (in[x] & (1u << i)) p.row(static_cast<int>(8 * r + i))[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        touch(8 * r, std::min(8 * r + 8, h));
      }
      break;
    case Decoder::ColourRows:
      for (uint32_t r = from; r < to && r < h; ++r) {
        uint8_t* out = p.row(static_cast<int>(r));
        const uint8_t* in = d + static_cast<size_t>(r) * len;
        for (uint32_t x = 0; x < w && 2 * x + 1 < len; ++x) {
          // Little-endian 5-6-5, stored low field first: the blue, green, red order that
          // pictureColours reads.
          const uint32_t v = in[2 * x] | static_cast<uint32_t>(in[2 * x + 1]) << 8;
          out[3 * x + 0] = widen5(v & 0x1F);
          out[3 * x + 1] = widen6((v >> 5) & 0x3F);
          out[3 * x + 2] = widen5(v >> 11);
        }
        touch(r, r + 1);
      }
      break;
    case Decoder::BitmapRows: {
      // Stored rows arrive bottom row first, already in the picture's format; row by row
      // so a row length that differs from the stride never spills.
      const uint32_t bytes = std::min(len, p.stride);
      for (uint32_t r = from; r < to && r < h; ++r) {
        std::memcpy(p.bits() + static_cast<size_t>(r) * p.stride, d + static_cast<size_t>(r) * len, bytes);
        // Buffer row r is picture row h-1-r, so the band is reported in picture rows.
        touch(h - 1 - r, h - r);
      }
      break;
    }
    case Decoder::BitPlanes:
      // Source rows 0..h-1 are the first plane and h..2h-1 the second, drawn over the same picture
      // rows.
      for (uint32_t r = from; r < to && r < 2 * h; ++r) {
        const bool first = r < h;
        const uint32_t y = first ? r : r - h;
        const int value = first ? s.planeValue1 : s.planeValue2;
        uint8_t* out = p.row(static_cast<int>(y));
        const uint8_t* in = d + static_cast<size_t>(r) * len;
        for (uint32_t x = 0; x < w && x / 8 < len; ++x)
          if (in[x / 8] & (0x80 >> (x % 8))) setPixel4(out, x, value);
        touch(y, y + 1);
      }
      break;
  }
  if (band.empty()) return {};
  return band;
}

}  // namespace

int allocateScreenRead(HardcopyState& s, int row, int width, int height) {
  // Reset first, so a refused or failed call leaves no buffers.
  s = HardcopyState{};
  if (row < 0 || row >= kModuleTypeCount || width < 1 || height < 1 ||
      width > kMaxPictureSide || height > kMaxPictureSide)
    return 0;
  s.row = row;
  s.width = width;
  s.height = height;
  const uint32_t p = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) *
                     static_cast<uint32_t>(pictureDepth(row)) / 8;
  // Screen data at most as long as the picture; the header and run-length coding at
  // its worst (1.5 times the data) must fit beside it.
  const int planes = screenFormat(row).decoder == Decoder::BitPlanes ? 2 : 1;
  const uint32_t largest = std::max(p, expectedBytes(row, width, height, planes));
  // The worst case of run-length coding is 1.5 times the data: largest 10000 gives 15000 plus the
  // header length.
  s.receiveCapacity = largest + largest / 2 + static_cast<uint32_t>(screenFormat(row).headerLength);
  s.decodedCapacity = largest + kDecodedSlack;
  s.receiveBuffer.reset(new (std::nothrow) uint8_t[s.receiveCapacity]);
  s.decodedBuffer.reset(new (std::nothrow) uint8_t[s.decodedCapacity]);
  if (!s.receiveBuffer || !s.decodedBuffer) {
    s = HardcopyState{};
    return 0;
  }
  return 1;
}

void startScreenRead(HardcopyState& s) {
  // The buffers are kept, so one allocation serves repeated reads.
  s.received = s.position = s.decoded = s.rowsDone = 0;
  s.runLength = 0;
  s.planeValue1 = s.planeValue2 = 0;
  s.blackWhiteReply = false;
  s.rowLength = rowLength(s.row, s.width);
  s.headerLength = static_cast<uint32_t>(screenFormat(s.row).headerLength);
  // Uses the format's plane count; takeHeader may recount this for a grey reply.
  s.expected = expectedBytes(s.row, s.width, s.height, screenFormat(s.row).planes);
}

uint32_t rowsReadForProgress(const HardcopyState& s) {
  if (!screenFormat(s.row).bands) return s.rowsDone;
  // Each band counts as 8 rows, capped: height 100 after 13 bands gives 100, not 104.
  return std::min(8 * s.rowsDone, static_cast<uint32_t>(s.height));
}

uint32_t rowsTotalForProgress(const HardcopyState& s) {
  if (screenFormat(s.row).bands) return static_cast<uint32_t>(s.height);
  // Source rows of the whole reply, so two planes count 2*height.
  return s.rowLength ? s.expected / s.rowLength : 0;
}

RowBand decodeReceived(HardcopyState& s, DibImage& picture, size_t n) {
  // n is clipped to the room left, so received never passes the capacity.
  s.received += static_cast<uint32_t>(std::min(n, receiveRoomLeft(s)));
  // Nothing is decoded until bytes beyond the header have arrived.
  if (s.received <= s.headerLength || !picture.allocated()) return {};
  if (s.position == 0) takeHeader(s, picture);
  if (s.runLength) {
    runLengthDecode(s);
  } else if (s.received > s.position) {
    appendDecoded(s, s.receiveBuffer.get() + s.position, s.received - s.position);
    // Bytes beyond the picture are passed over, not kept for later.
    s.position = s.received;
  }
  // Only whole rows are converted; the rest of a partial row waits for the next call.
  const uint32_t rowsAvail = s.rowLength ? s.decoded / s.rowLength : 0;
  if (rowsAvail <= s.rowsDone) return {};
  const RowBand band = convertRows(s, picture, s.rowsDone, rowsAvail);
  s.rowsDone = rowsAvail;
  return band;
}

}  // namespace quillon::hardcopy
