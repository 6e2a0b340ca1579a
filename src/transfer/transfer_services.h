#pragma once
#include <cstdint>
#include <string_view>

#include "core/terminal_state.h"
#include "platform/console.h"
#include "platform/window_bus.h"
#include "protocol/protocol.h"

namespace quillon {

// What sending files, macros and the clock needs from the program: the settings, the
// console for messages and progress, the module's protocol, and the window bus that
// reaches a simulator.
struct TransferServices {
  TerminalState& state;
  Console& console;
  Protocol& protocol;
  WindowBus& bus;
};

// Sends text to the module in one data frame of the current mode; true when it was
// acknowledged.
inline bool sendText(TransferServices& s, std::string_view text) {
  return s.protocol.sendData(static_cast<int>(text.size()), reinterpret_cast<const uint8_t*>(text.data())) != 0;
}

}  // namespace quillon
