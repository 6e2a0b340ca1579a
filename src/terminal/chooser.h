#pragma once
#include <string>

#include "link/link.h"
#include "link/port_list.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_source.h"
#include "platform/processes.h"
#include "platform/profile_reader.h"
#include "platform/window_bus.h"
#include "core/terminal_state.h"

namespace quillon {

// What the connection chooser works with.
struct ChooserServices {
  TerminalState& state;
  Console& console;
  Link& link;
  PortList& ports;
  WindowBus& bus;
  ProfileReader& profile;
  Clock& clock;
  Processes& processes;
  std::string programDir;  // folder of the program file, with a trailing separator
  // How ports are named here, for the examples when nothing is available.
  PortNaming portNaming = PortNaming::DevicePaths;
  // Set by the chooser: one line for the session's screen about something that went
  // wrong without ending the session (a simulator whose window did not come); "" if none.
  std::string note = {};
};

// What the chooser says when it has nothing to offer: how to start Quillon with a port
// or a simulator instead, with port examples as users of this system write them.
std::string nothingAvailableHint(PortNaming naming);

// The list of simulators beside the program: its section names are simulator classes.
constexpr const char* kSimulatorListFile = "simulator.ini";

// The start-up dialogue that picks the connection: lists the adapter, the ports, the
// running simulators and those of the simulator list, takes one key, then either probes
// the port, asks for the baud rate and opens it, or finds (starting it when needed) the
// simulator's window and attaches to it.
// 1: a port is open at state.baudRate, or state.simulatorIndex names the simulator.
// 0: the user pressed ALT+F4, the console input ended, nothing was available, or the
// port did not open (the reason has been shown).
int chooseConnection(ChooserServices& s);

}  // namespace quillon
