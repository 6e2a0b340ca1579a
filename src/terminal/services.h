#pragma once
#include "link/link.h"
#include "link/port_list.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_dialogs.h"
#include "platform/window_bus.h"
#include "protocol/protocol.h"
#include "terminal/terminal_state.h"
#include "terminal/view.h"

namespace quillon {

// The process-wide records and platform services, built once by start-up (or by a
// test with fakes) and handed to every command.
struct Services {
  TerminalState& state;
  Console& console;
  Clock& clock;
  Link& link;
  Protocol& protocol;
  WindowBus& bus;
  View& view;
  PortList& ports;
  FileDialogs& dialogs;
};

}  // namespace quillon
