#pragma once
#include <cstddef>
#include <cstdint>

namespace quillon {

// CRC-16/CCITT-FALSE (polynomial 0x1021, preset 0xFFFF, no reflection, no final XOR),
// the check value of the 16-bit frames. Over the nine digits "123456789" it is 0x29B1.
constexpr uint16_t kCrc16Preset = 0xFFFF;

// Updates the register in place by one byte.
void crc16Update(uint16_t& reg, uint8_t byte);

// The CRC of n bytes starting from the preset.
uint16_t crc16(const uint8_t* data, size_t n);

}  // namespace quillon
