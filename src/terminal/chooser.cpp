#include "terminal/chooser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_ops.h"
#include "console/line_editor.h"
#include "core/baud_rates.h"
#include "platform/text_format.h"
#include "protocol/protocol.h"
#include "simulator/simulator_link.h"

namespace quillon {
namespace {

constexpr uint8_t kNormal = attr::White;
constexpr uint8_t kHighlight = attr::BrightWhite;
// The simulators' window needs a moment after the program starts.
constexpr int kWindowLooks = 20;
constexpr uint32_t kWindowLookMs = 50;
constexpr uint32_t kKeyPollMs = 10;
constexpr int kSimulatorColumn = 50;
constexpr int kLetters = 26;
// A key the menus take as "leave": ALT+F4, or a console that will never type again.
constexpr int kLeave = -1;


// The next typed character, upper case, or kLeave. Keys that type nothing (function
// keys, cursor keys) and ALT combinations are passed over, as are key releases.
int nextKey(ChooserServices& s) {
  s.console.flush();
  for (;;) {
    InputEvent ev;
    if (s.console.waitingEvents() > 0 && s.console.readEvent(ev)) {
      if (ev.kind != InputEvent::Kind::Key || !ev.key.keyDown) continue;
      const KeyRecord& k = ev.key;
      const bool alt = (k.controlKeyState & (ks::LeftAlt | ks::RightAlt)) != 0;
      if (alt && k.virtualKey == vk::F4) return kLeave;
      // Desktops take ALT+F4 for themselves (and close the terminal's window), so ESC
      // leaves as well.
      if (!alt && k.character == 27) return kLeave;
      if (alt || k.character == 0) continue;
      return std::toupper(k.character);
    }
    // Nobody can answer any more: waiting on would never end.
    if (s.console.inputEnded()) return kLeave;
    s.bus.poll(0);
    s.clock.sleep(kKeyPollMs);
  }
}

// Cuts a friendly name to `width` characters, keeping its ending "(device) (COMn)" (the
// last two parenthesised parts) whole, since that is what tells ports apart.
std::string fitPortName(const std::string& name, size_t width) {
  if (name.size() <= width) return name;
  size_t tail = name.rfind(" (");
  if (tail != std::string::npos && tail > 0) {
    const size_t before = name.rfind(" (", tail - 1);
    if (before != std::string::npos) tail = before;
  }
  if (tail == std::string::npos || name.size() - tail + 3 > width) return name.substr(0, width);
  return name.substr(0, width - (name.size() - tail) - 3) + "..." + name.substr(tail);
}

int failWithKey(ChooserServices& s, const std::string& message, bool withReason) {
  s.console.setAttribute(kNormal);
  s.console.write(message);
  const std::string why = s.link.lastError();
  if (withReason && !why.empty()) s.console.write("\n (" + why + ")");
  s.console.write("\n press any key...\n");
  s.console.flush();
  waitKey(s.console);
  return 0;
}

std::string cannotOpen(int port) { return formatText("\nError: cannot open COM%d!", port); }

// Shows the baud menu for this port and reads the choice into state.baudRate (a rate
// already set skips the keys). 0 when the user left.
int chooseBaudRate(ChooserServices& s, const PortEntry& entry) {
  Console& c = s.console;
  TerminalState& st = s.state;
  clearScreen(c);
  c.setAttribute(kNormal);
  c.write(formatText("%s\n\n", entry.name.c_str()));
  c.setAttribute(kHighlight);
  c.write("choose a baudrate (ALT+F4 = EXIT)\n");
  int row = 4;
  for (const BaudChoice& choice : kBaudChoices) {
    if (isHighBaud(choice.rate) && !st.highBaudRates) continue;
    moveCursor(c, 2, row);
    c.setAttribute(kHighlight);
    c.write(std::string(1, choice.key));
    moveCursor(c, 4, row);
    c.setAttribute(kNormal);
    c.write(formatText("= %6ld Baud", static_cast<long>(choice.rate)));
    ++row;
  }
  c.write("\n");
  while (st.baudRate == 0) {
    const int key = nextKey(s);
    if (key == kLeave) return 0;
    st.baudRate = baudForKey(key);
  }
  c.write(formatText("%ld Baud\n", static_cast<long>(st.baudRate)));
  return 1;
}

int portPath(ChooserServices& s) {
  TerminalState& st = s.state;
  Link& link = s.link;
  st.portIndex = s.ports.findPortEntry(st.comPort);
  const PortEntry* entry = s.ports.at(st.portIndex);
  if (entry == nullptr)
    return failWithKey(s, cannotOpen(st.comPort) + "\n (not in the list of ports)", false);
  if (link.openPort(st.comPort, 9600) != 1) return failWithKey(s, cannotOpen(st.comPort), true);
  const uint32_t reported = link.queryBaudRate();
  link.closePort();
  st.highBaudRates = link.openPort(st.comPort, 230400) == 1;
  link.closePort();

  // Where the kind is the device's own (read from its driver), a USB CDC port is one
  // even though the probe reads back the 9600 it has just set.
  const bool usbCdc = entry->kind == PortKind::UsbCdc &&
                      (entry->kindCertain || reported != 9600);
  if (usbCdc) {
    // The rate means nothing to a USB CDC port, but opening it at rate 0 would hang up
    // the line (or fail outright), and the port is opened again at baudRate whenever it
    // is taken back; so it keeps the rate it reported.
    st.chunkSize = kLargestPacket;
    st.rtsCts = false;
    if (st.baudRate == 0) st.baudRate = reported > 0 ? static_cast<int32_t>(reported) : 9600;
  } else if (chooseBaudRate(s, *entry) != 1) {
    return 0;
  }

  if (link.openPort(st.comPort, st.baudRate) == 1) return 1;
  if (isHighBaud(st.baudRate)) {
    return failWithKey(
        s, formatText("\nError: cannot open COM%d with %d Baud!", st.comPort, st.baudRate), true);
  }
  return failWithKey(s, cannotOpen(st.comPort), true);
}

int simulatorPath(ChooserServices& s) {
  TerminalState& st = s.state;
  const std::string name = st.selectedSimulator();
  WindowHandle window = s.bus.findWindowByClass(name);
  if (window != 0) {
    bringToForeground(s.bus, window);
  } else {
    const std::string program = s.programDir + name + s.processes.programSuffix();
    const bool started = s.processes.launchProgram(program, {}) == 1;
    const std::string why = started ? std::string() : s.processes.lastError();
    for (int i = 0; i < kWindowLooks && window == 0; ++i) {
      s.clock.sleep(kWindowLookMs);
      window = s.bus.findWindowByClass(name);
    }
    // The session looks like one with a simulator behind it; without a word the user
    // would type into nothing.
    if (window == 0 && !started)
      s.note = "Simulator " + name + ": " + program + " could not be started (" +
               (why.empty() ? "no reason given" : why) + "); nothing answers until it runs.";
    else if (window == 0)
      s.note = "Simulator " + name + ": " + program +
               " was started, but its window has not appeared; it is taken when it does.";
  }
  if (window == 0) window = s.bus.findWindowByClass(name);
  if (window != 0) s.bus.postMessage(window, msg::Attach, 0, static_cast<int64_t>(st.consoleWindow));
  // The main loop finds the window anew for every exchange, so a simulator whose window
  // is late is still served, and its characters must then be translated all the same.
  if (name.rfind("omn", 0) == 0) st.codeTableOn = true;
  return 1;
}

}  // namespace

std::string nothingAvailableHint(PortNaming naming) {
  if (naming == PortNaming::ComNumbers)
    return "Start Quillon with a port and a baud rate, for example\n"
           "  quillon -C3 -B115200      or      quillon -C1 -B9600\n"
           "(-C3 is COM3, as the Device Manager lists it under \"Ports (COM & LPT)\")\n"
           "or with a simulator's class name. See quillon --help.\n";
  return "Start Quillon with a port and a baud rate, for example\n"
         "  quillon -C/dev/ttyUSB0 -B115200      or      quillon -C1 -B9600\n"
         "or with a simulator's class name. See quillon --help.\n";
}

int chooseConnection(ChooserServices& s) {
  Console& c = s.console;
  TerminalState& st = s.state;
  clearScreen(c);
  c.setAttribute(kNormal);
  c.write("Quillon V4.7 (29.03.2017)\n\n");
  c.write("SHIFT+F7: activates shortprotocol for ZR omniLC series\n");
  c.write("SHIFT+F8: activates smallprotocol for ZR vPAN series\n");
  c.write("F12: every key and the current state; Q there quits. ESC leaves this list.\n\n");

  findSimulators(s.bus, st);
  st.programDir = cutText(s.programDir, kPathLength);
  const std::vector<std::string> sections =
      s.profile.sectionNames(st.programDir + kSimulatorListFile, kMaxSimulators);
  for (const std::string& section : sections) {
    bool listed = false;
    for (const std::string& n : st.simulatorClassNames) listed = listed || n == section;
    if (!listed) st.addSimulatorName(section);
  }

  PortList& ports = s.ports;
  const auto& sims = st.simulatorClassNames;
  if (ports.entries.empty() && sims.empty()) {
    c.write("\nError: there is no COM-Port or BRD-Simulator available\n\n");
    c.write(nothingAvailableHint(s.portNaming));
    c.write("\n press any key...\n");
    c.flush();
    waitKey(c);
    return 0;
  }

  c.setAttribute(kHighlight);
  c.write("choose destination for Quillon (ALT+F4 = EXIT)\n\n");
  const int top = cursorRow(c);

  // What each letter stands for, in the order the letters are shown: the ports numbered
  // 10 and up, then the simulators. Letters end at Z; what lies beyond is shown without
  // a key.
  sortPortList(ports);
  std::vector<int> letterPorts;  // list positions of the ports with a letter
  int row = top;
  for (size_t i = 0; i < ports.entries.size(); ++i, ++row) {
    const PortEntry& e = ports.entries[i];
    char key = ' ';
    if (e.kind == PortKind::Adapter) {
      key = '0';
    } else if (e.port >= 1 && e.port <= 9) {
      key = static_cast<char>('0' + e.port);
    } else if (letterPorts.size() < kLetters) {
      key = static_cast<char>('A' + letterPorts.size());
      letterPorts.push_back(static_cast<int>(i));
    }
    moveCursor(c, 2, row);
    c.setAttribute(kHighlight);
    c.write(formatText("%c", key));
    moveCursor(c, 4, row);
    c.setAttribute(kNormal);
    // A long name (a /dev/serial/by-id name, say) would run into the simulators' column.
    const std::string name =
        sims.empty() ? e.name : fitPortName(e.name, kSimulatorColumn - 1 - 6);
    c.write(formatText("= %s", name.c_str()));
  }
  const int column = ports.entries.empty() ? 2 : kSimulatorColumn;
  const int simLetters =
      std::min(static_cast<int>(sims.size()), kLetters - static_cast<int>(letterPorts.size()));
  for (size_t i = 0; i < sims.size(); ++i) {
    moveCursor(c, column, top + static_cast<int>(i));
    c.setAttribute(kHighlight);
    c.write(formatText("%c", static_cast<int>(i) < simLetters
                                 ? static_cast<char>('A' + letterPorts.size() + i)
                                 : ' '));
    moveCursor(c, column + 2, top + static_cast<int>(i));
    c.setAttribute(kNormal);
    c.write(formatText("= %s simulator\n", sims[i].c_str()));
  }
  // Whatever follows (an error, the chosen rate) starts below both lists.
  moveCursor(c, 1, top + static_cast<int>(std::max(ports.entries.size(), sims.size())));

  while (st.comPort <= 0 && st.simulatorIndex < 0) {
    const int key = nextKey(s);
    if (key == kLeave) return 0;
    if (key == '0') {
      if (!ports.entries.empty() && ports.entries[0].kind == PortKind::Adapter)
        st.comPort = kAdapterPort;
    } else if (key >= '1' && key <= '9') {
      const int index = ports.findPortEntry(key - '0');
      if (index >= 0) {
        st.portIndex = index;
        st.comPort = ports.entries[static_cast<size_t>(index)].port;
      }
    } else if (key >= 'A' && key <= 'Z') {
      const int k = key - 'A';
      const int portLetters = static_cast<int>(letterPorts.size());
      if (k < portLetters) {
        st.portIndex = letterPorts[static_cast<size_t>(k)];
        st.comPort = ports.entries[static_cast<size_t>(st.portIndex)].port;
      } else if (k < portLetters + simLetters) {
        st.simulatorIndex = k - portLetters;
        const std::string& name = sims[static_cast<size_t>(st.simulatorIndex)];
        for (size_t p = 0; p < sections.size(); ++p)
          if (sections[p] == name) st.simulatorProfile = static_cast<int32_t>(p);
      }
    }
  }

  if (st.comPort > 0) return portPath(s);
  return simulatorPath(s);
}

}  // namespace quillon
