#pragma once
// The screen read: the request of the chosen row, and the decoding of whatever has
// arrived (header, run-length coding, the row's decoder) into the picture.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "hardcopy/dib_image.h"
#include "hardcopy/module_table.h"

namespace quillon::hardcopy {

// One hardcopy in progress.
struct HardcopyState {
  int row = -1;
  int32_t width = 0;
  int32_t height = 0;
  std::unique_ptr<uint8_t[]> receiveBuffer;  // raw reply bytes
  uint32_t receiveCapacity = 0;
  std::unique_ptr<uint8_t[]> decodedBuffer;  // screen data after header and run-length
  uint32_t decodedCapacity = 0;
  uint32_t received = 0;
  uint32_t position = 0;  // parse position in the receive buffer; 0 until the header passed
  uint32_t decoded = 0;
  uint32_t rowsDone = 0;  // source rows (bands) converted
  uint32_t expected = 0;  // decoded bytes of a complete picture
  uint32_t rowLength = 0;
  uint32_t headerLength = 0;
  int runLength = 0;
  int planeValue1 = 0;
  int planeValue2 = 0;
  bool blackWhiteReply = false;  // Vpan160x104 marked 'L': saved at one bit per pixel
};

// Picture rows top (inclusive) to bottom (exclusive) changed by a decoding step.
struct RowBand {
  int top = 0;
  int bottom = 0;
  bool empty() const { return bottom <= top; }
};

// Sets the state up for a read of `row` at width x height and allocates its buffers
// (room for the reply with run-length coding at its worst; decoded room for the picture
// and a little more). 1, or 0 when memory is short (state then holds no buffers).
int allocateScreenRead(HardcopyState& s, int row, int width, int height);
// Sets the counters and the plan (rowLength, expected, headerLength) for a new read.
void startScreenRead(HardcopyState& s);
// Where received bytes go, and how many still fit.
inline uint8_t* receiveRoom(HardcopyState& s) { return s.receiveBuffer.get() + s.received; }
inline size_t receiveRoomLeft(const HardcopyState& s) { return s.receiveCapacity - s.received; }
// Takes n bytes placed at receiveRoom() and converts every source row they complete
// into the picture (created for the row, see pictureDepth). Bytes past the expected
// amount are ignored, and nothing outside the buffers and the picture is written, for
// any bytes at all.
RowBand decodeReceived(HardcopyState& s, DibImage& picture, size_t n);
// The picture is complete.
inline bool screenComplete(const HardcopyState& s) {
  return s.expected > 0 && s.decoded >= s.expected;
}
// Progress in rows of the picture (bands of vertical bytes count as their eight rows;
// two bit planes go through the picture twice).
uint32_t rowsReadForProgress(const HardcopyState& s);
uint32_t rowsTotalForProgress(const HardcopyState& s);

}  // namespace quillon::hardcopy
