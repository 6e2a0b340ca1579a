#pragma once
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

}  // namespace quillon
