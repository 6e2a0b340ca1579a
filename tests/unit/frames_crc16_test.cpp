/*
 * Tests crc16 and crc16Update, the CRC-16 with polynomial 0x1021 starting from 0xFFFF, against the
 * standard check value, frame headers, and a bit-at-a-time reference. The reference shifts each
 * byte in from the top bit; the byte-wise update must give the same register for any start state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/crc16.h"

namespace quillon {
namespace {

// Bit-at-a-time division by 0x1021, MSB first: the definition the byte-wise form
// must agree with.
uint16_t crcBitwise(const uint8_t* data, size_t n, uint16_t reg) {
  for (size_t i = 0; i < n; ++i) {
    // The byte enters the high half, so the top bit of the register decides each of the eight
    // steps.
    reg ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b)
      reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
  }
  return reg;
}

TEST(Crc16, CheckValueAndFrameExamples) {
  const char* digits = "123456789";
  EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(digits), std::strlen(digits)), 0x29B1);
  const uint8_t dataA[] = {0x13, 0x01, 0x00, 0x41};
  // These inputs include the lead byte and the two-byte length, so the check covers the frame
  // header too.
  EXPECT_EQ(crc16(dataA, sizeof dataA), 0x6B6E);
  const uint8_t requestI[] = {0x14, 0x01, 0x00, 0x49};
  EXPECT_EQ(crc16(requestI, sizeof requestI), 0xBB4B);
  // An empty input leaves the starting value.
  EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
}

TEST(Crc16, ByteWiseEqualsBitWise) {
  // Every byte value fed from a spread of register states.
  for (uint32_t start = 0; start < 0x10000; start += 0x0101) {
    for (int b = 0; b < 256; ++b) {
      uint16_t reg = static_cast<uint16_t>(start);
      crc16Update(reg, static_cast<uint8_t>(b));
      const uint8_t byte = static_cast<uint8_t>(b);
      ASSERT_EQ(reg, crcBitwise(&byte, 1, static_cast<uint16_t>(start))) << start << " " << b;
    }
  }
  uint8_t block[300];
  for (int i = 0; i < 300; ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  // Over 300 bytes crc16 agrees with the reference started at 0xFFFF, which shows crc16 starts
  // there.
  EXPECT_EQ(crc16(block, sizeof block), crcBitwise(block, sizeof block, 0xFFFF));
}

}  // namespace
}  // namespace quillon
