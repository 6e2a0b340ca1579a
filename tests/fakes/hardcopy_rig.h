#pragma once
#include "fakes/fake_clock.h"
#include "fakes/fake_serial_device.h"
#include "fakes/fake_window_bus.h"
#include "hardcopy/hardcopy_link.h"
#include "link/link.h"
#include "protocol/protocol.h"
#include "core/terminal_state.h"

namespace quillon::test {

// The records and services of a hardcopy on fakes, COM1 open at `baud`. The module at
// the far end is the test's choice (a FakeModule or a ScriptedModule on `device`).
struct HardcopyRig {
  explicit HardcopyRig(ProtocolMode mode = ProtocolMode::Raw, int32_t baud = 115200) {
    state.protocolMode = mode;
    state.comPort = 1;
    state.baudRate = baud;
    state.consoleWindow = bus.self;
    link.openPort(1, baud);
  }
  TerminalState state;
  FakeSerialDevice device;
  FakeClock clock;
  FakeWindowBus bus;
  Link link{state, device, clock};
  QuietProgress progress;
  Protocol protocol{state, link, progress};
  hardcopy::ModuleTable table;
  hardcopy::HardcopyContext context{state, link, protocol, bus, clock, table};
};

}  // namespace quillon::test
