#pragma once
// The display modules quillon-sim can stand in for: one per row of the terminal's
// module type table, in the same order, since the row decides the request forms and
// reply formats a module uses.
#include <array>
#include <cstdint>
#include <string_view>

namespace quillon::sim {

struct SimModuleType {
  std::string_view name;
  int width;
  int height;
  char layout;  // 'V' vertical bytes, 'h' horizontal LSB-left, 'H' horizontal MSB-left
  int colours;  // 2, 4, 16 or 65536
  char series;  // 'A' or 'B'
};

inline constexpr std::array<SimModuleType, 19> kModuleTypes{{
    {"BRD120x32", 120, 32, 'V', 2, 'A'},
    {"BRD122x32", 122, 32, 'V', 2, 'A'},
    {"QF128x64", 128, 64, 'V', 2, 'A'},
    {"BRD128x64", 128, 64, 'V', 2, 'A'},
    {"BRD160x80", 160, 80, 'h', 2, 'A'},
    {"BRD160x128", 160, 128, 'H', 2, 'A'},
    {"BRD240x64", 240, 64, 'H', 2, 'A'},
    {"BRD240x128", 240, 128, 'H', 2, 'A'},
    {"BRD320x240", 320, 240, 'H', 2, 'A'},
    {"BRD320x240C", 320, 240, 'H', 16, 'A'},
    {"vPAN128x64", 128, 64, 'H', 2, 'B'},
    {"vPAN160x104", 160, 104, 'H', 2, 'B'},
    {"vPAN240x128", 240, 128, 'H', 2, 'B'},
    {"vPAN320x240", 320, 240, 'H', 2, 'B'},
    {"vPANTFT320x240", 320, 240, 'H', 65536, 'A'},
    {"vPANTFT480x272", 480, 272, 'H', 65536, 'A'},
    {"vPANTFT640x480", 640, 480, 'H', 65536, 'A'},
    {"vPANTFT800x480", 800, 480, 'H', 65536, 'A'},
    {"xSLATE172x72", 172, 72, 'H', 4, 'A'},
}};

// The row with this name (any letter case) or number, or -1.
int findModuleType(std::string_view nameOrNumber);

// The family a row belongs to by its name: "BRD", "vPAN" or "xSLATE".
std::string_view familyOfRow(int row);

}  // namespace quillon::sim
