#pragma once
#include <map>
#include <string>
#include <vector>

#include "link/port_list.h"
#include "platform/port_source.h"
#include "platform/profile_reader.h"
#include "core/terminal_state.h"

namespace quillon {

constexpr const char* kSettingsFile = "quillon.ini";

// Parses text the way the C library's atol does (optional blanks and sign, then
// digits; anything else ends it) but saturates instead of overflowing. `valid` tells
// whether at least one digit was read and the value fit in 32 bits.
long parseDecimal(const std::string& text, bool* valid = nullptr);

// Reads MakeAsciiLine, timeout and the CODETABLE section into state.
void readSettings(ProfileReader& reader, const std::string& file, TerminalState& state);
// The [ports] section: COM number -> device path pins ("5=/dev/ttyUSB0" or "COM5=...").
std::map<int, std::string> readPortPins(ProfileReader& reader, const std::string& file);

struct CommandLineResult {
  std::vector<std::string> messages;  // printed in order
  bool help = false;
  bool version = false;
};

// Applies the arguments (argv[0] skipped) left to right. Port numbers are looked up
// in ports; a -C given as a device path is mapped through source.
CommandLineResult parseCommandLine(const std::vector<std::string>& args, TerminalState& state,
                                   const PortList& ports, PortSource* source);

// The --help text; its port examples follow how ports are named here (-C3 for COM3
// where a port is its COM number alone, a device path where it has one).
std::string usageText(PortNaming naming);

}  // namespace quillon
