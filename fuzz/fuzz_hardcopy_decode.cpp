// A screen reply of any shape, for any module row, fed to the decoding in pieces of
// any size: nothing may be written outside the buffers and the picture, and the counts
// must stay within them. The first bytes choose the row, the size (the table's, its
// portrait swap, or any small size) and the piece length.
#include <algorithm>
#include <cstring>

#include "hardcopy/screen_read.h"

using namespace quillon::hardcopy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int row = data[0] % kModuleTypeCount;
  const uint8_t shape = data[1];
  const ModuleType& t = moduleType(row);
  int w = t.width, h = t.height;
  if (shape & 1) std::swap(w, h);
  if (shape & 2) {
    w = 1 + data[2] % 200;
    h = 1 + data[3] % 200;
  }
  const size_t piece = 1 + (shape >> 2) * 37;
  data += 4;
  size -= 4;

  HardcopyState s;
  DibImage picture;
  if (!allocateScreenRead(s, row, w, h)) return 0;
  if (!createDib(picture, w, h, pictureDepth(row))) return 0;
  startScreenRead(s);
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min({piece, size - at, receiveRoomLeft(s)});
    std::memcpy(receiveRoom(s), data + at, n);
    const RowBand band = decodeReceived(s, picture, n);
    if (!band.empty() && (band.top < 0 || band.bottom > h)) __builtin_trap();
    if (s.received > s.receiveCapacity || s.decoded > s.expected ||
        s.expected > s.decodedCapacity || s.position > s.received)
      __builtin_trap();
    if (s.rowLength && s.rowsDone * s.rowLength > s.decoded) __builtin_trap();
    if (screenComplete(s)) break;
  }
  return 0;
}
