#pragma once
#include <cstdint>

namespace quillon {

// The rates the program offers, lowest first, each with the key that picks it (ALT+key
// in the terminal, the key itself in the connection chooser's menu).
struct BaudChoice {
  char key;
  int32_t rate;
};
inline constexpr BaudChoice kBaudChoices[] = {
    {'1', 1200},  {'2', 2400},  {'4', 4800},    {'9', 9600},    {'0', 19200},   {'8', 38400},
    {'7', 57600}, {'5', 115200}, {'3', 230400}, {'6', 460800}, {'A', 921600},
};
// Rates above this one are offered only when the high rates are switched on.
constexpr int32_t kHighestStandardBaud = 115200;

constexpr bool isHighBaud(int32_t rate) { return rate > kHighestStandardBaud; }

// The rate a key picks, 0 for a key that picks none.
constexpr int32_t baudForKey(int key) {
  for (const BaudChoice& c : kBaudChoices)
    if (c.key == key) return c.rate;
  return 0;
}

constexpr bool isOfferedBaud(long rate) {
  for (const BaudChoice& c : kBaudChoices)
    if (c.rate == rate) return true;
  return false;
}

}  // namespace quillon
