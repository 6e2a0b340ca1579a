#pragma once
#include <cstdint>

namespace quillon::sim {

// A 5x7 font for the printable ASCII characters 32 to 126: five column bytes per
// character, bit 0 the top row. Other codes draw as '?'.
const uint8_t* glyphColumns(uint8_t ch);

}  // namespace quillon::sim
