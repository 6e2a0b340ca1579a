#pragma once
#include <string>
#include <vector>

#include "link/port_list.h"
#include "platform/profile_reader.h"
#include "platform/window_bus.h"

namespace quillon {

// The connections the chooser would offer, one line each, for `quillon --list`: the
// ports in the chooser's order (COM number, device path, kind, friendly name, and what
// else is known of a USB device), then the running simulator windows, then the
// simulators of the simulator list beside the program that are not running.
//   COM33    /dev/ttyUSB0    kind 1 serial port  <friendly name>  <USB details>  <identity>
// where a USB port's identity is the form -C takes, then what else tells it apart:
//   usb:0403:6001:A1B2C3 interface=00 location=1-2.3
//   sim      omnSIM          running             <window title>
//   sim      BRDSIM          simulator.ini       <program started for it>
std::vector<std::string> connectionReport(PortList ports, WindowBus& bus, ProfileReader& profile,
                                          const std::string& programDir,
                                          const std::string& programSuffix);

}  // namespace quillon
