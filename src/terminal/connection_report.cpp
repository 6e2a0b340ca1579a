/*
 * Builds the text lines of the connection list: the ports of a sorted copy of the list, then each
 * distinct simulator window class on the window bus, then the simulator list's sections not
 * already shown. Every line goes through one formatter so the columns line up. The caller's port
 * list stays unsorted, since it is taken by value.
 */
#include "terminal/connection_report.h"

#include <algorithm>
#include <cstdio>

#include "terminal/chooser.h"
#include "link/usb_target.h"
#include "simulator/simulator_link.h"
#include "core/terminal_state.h"
#include "platform/text_format.h"

namespace quillon {
namespace {

const char* kindText(PortKind kind) {
  switch (kind) {
    case PortKind::Serial: return "kind 1 serial port";
    case PortKind::UsbCdc: return "kind 2 USB CDC";
    case PortKind::Adapter: return "kind 3 USB adapter";
  }
  return "kind ?";
}

// Pads the first three fields to 8, 15 and 19 columns (longer values are not cut), then trims
// trailing blanks so an empty rest leaves no padding at the line's end.
std::string line(const std::string& first, const std::string& second, const std::string& third,
                 const std::string& rest) {
  std::string text =
      formatText("%-8s %-15s %-19s ", first.c_str(), second.c_str(), third.c_str()) + rest;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::vector<std::string> connectionReport(PortList ports, WindowBus& bus, ProfileReader& profile,
                                          const std::string& programDir,
                                          const std::string& programSuffix) {
  std::vector<std::string> lines;
  sortPortList(ports);
  for (const PortEntry& e : ports.entries) {
    // An adapter is reached through the library, not a device path, so a fixed label goes in the
    // path column.
    const std::string path = e.kind == PortKind::Adapter ? "(D2XX library)" : e.path;
    std::string rest = e.name;
    if (!e.details.empty()) rest += "  " + e.details;
    // Last, so that a script finds it as the line's final words.
    if (const std::string identity = usbIdentityText(e.usb); !identity.empty()) rest += "  " + identity;
    lines.push_back(line("COM" + std::to_string(e.port), path, kindText(e.kind), rest));
  }
  // Class names already listed; the simulator list below checks it too, so a running simulator or
  // a section named twice shows once.
  std::vector<std::string> running;
  for (const WindowInfo& w : bus.enumWindows()) {
    if (!isSimulatorWindow(w) || std::find(running.begin(), running.end(), w.className) != running.end())
      continue;
    running.push_back(w.className);
    lines.push_back(line("sim", w.className, "running", w.title));
  }
  const std::string listFile = programDir + kSimulatorListFile;
  for (const std::string& section : profile.sectionNames(listFile, kMaxSimulators)) {
    if (std::find(running.begin(), running.end(), section) != running.end()) continue;
    running.push_back(section);
    lines.push_back(line("sim", section, kSimulatorListFile, programDir + section + programSuffix));
  }
  return lines;
}

}  // namespace quillon
