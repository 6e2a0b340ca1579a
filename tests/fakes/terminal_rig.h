#pragma once
#include "fakes/fake_clock.h"
#include "fakes/fake_console.h"
#include "fakes/fake_file_dialogs.h"
#include "fakes/fake_serial_device.h"
#include "fakes/fake_window_bus.h"
#include "terminal/console_progress.h"
#include "terminal/main_loop.h"

namespace quillon::test {

// The whole terminal on fakes: a main loop with its records and services, and COM3 (a
// port with RTS/CTS by default) in the port list but not yet open.
struct TerminalRig {
  TerminalState state;
  FakeConsole console;
  FakeClock clock;
  FakeSerialDevice device;
  FakeWindowBus bus;
  PortList ports;
  View view{state, console, ports};
  Link link{state, device, clock};
  // The commands see the console through the key watch, as in the program.
  KeyWatch keys{console};
  ConsoleSendProgress progress{keys};
  Protocol protocol{state, link, progress};
  FakeFileDialogs dialogs;
  Services services{{state, keys, protocol, bus}, clock, link, view, ports, dialogs, &keys};
  MainLoop loop{services};

  TerminalRig() {
    link.setWaitControl(&keys);
    ports.entries.push_back({PortKind::Serial, 3, 1, "Communications Port (COM3)", "COM3", false, ""});
    state.consoleWindow = bus.self;
    view.reset();
  }
  // Opens COM3 at 9600 baud as start-up would; 1 when it opened.
  int openCom3() {
    state.comPort = 3;
    state.baudRate = 9600;
    state.portIndex = 0;
    return link.openPort(3, 9600);
  }
  void passes(int n) {
    for (int i = 0; i < n && loop.running; ++i) loop.pass();
  }
};

}  // namespace quillon::test
