#pragma once
#include <cstdint>
#include <string>

namespace quillon::posix {

// The glyph a Windows console in code page 437 shows for each byte, control bytes
// included (0x01 is a smiley, 0x07 a bullet, 0x7F a house).
uint32_t cp437Glyph(uint8_t byte);

// The byte of code page 437 whose glyph is this code point; -1 when there is none.
// Control glyphs (0x01-0x1F, 0x7F) are not answered: a typed smiley is not CTRL+A.
int cp437ByteOf(uint32_t codePoint);

}  // namespace quillon::posix
