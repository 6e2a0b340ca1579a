#include "protocol/crc16.h"

namespace quillon {

// A byte-wise form of the polynomial division that needs neither a table nor a
// bit loop; it gives the same register as shifting the eight bits through one by one.
void crc16Update(uint16_t& reg, uint8_t byte) {
  uint16_t r = static_cast<uint16_t>((reg >> 8) | (reg << 8));
  r ^= byte;
  r ^= static_cast<uint16_t>((r & 0xFF) >> 4);
  r ^= static_cast<uint16_t>(r << 12);
  r ^= static_cast<uint16_t>((r & 0xFF) << 5);
  reg = r;
}

uint16_t crc16(const uint8_t* data, size_t n) {
  uint16_t reg = kCrc16Preset;
  for (size_t i = 0; i < n; ++i) crc16Update(reg, data[i]);
  return reg;
}

}  // namespace quillon
