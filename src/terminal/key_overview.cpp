/*
 * Builds and shows the F12 overview screen. The lines come from the terminal state, the chosen
 * port entry and the shared key and rate tables, so the overview follows any change to those
 * tables. runKeyOverview draws them over the whole screen, reads console events until a key ends
 * it, and restores the console attribute it found.
 */
#include "terminal/key_overview.h"

#include <algorithm>
#include <cstdio>

#include "console/console_ops.h"
#include "core/baud_rates.h"
#include "console/line_editor.h"
#include "platform/text_format.h"
#include "terminal/key_table.h"

namespace quillon {
namespace {

const char* viewName(ViewMode m) {
  switch (m) {
    case ViewMode::ASCII: return "ASCII";
    case ViewMode::DEZ: return "DEZ (decimal)";
    case ViewMode::HEX: return "HEX";
    case ViewMode::MIX: return "MIX";
  }
  return "?";
}

const char* protocolName(ProtocolMode m) {
  switch (m) {
    case ProtocolMode::Raw: return "raw (no frames)";
    case ProtocolMode::Small: return "small protocol (8-bit frames)";
    case ProtocolMode::Short: return "short protocol (16-bit frames, CRC)";
  }
  return "?";
}

// Keeps what follows the last slash or backslash: "C:\logs\run.txt" gives "run.txt"; a path with
// neither is returned whole.
std::string fileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string row(const char* label, const std::string& value) {
  return formatText(" %-11s%s", label, value.c_str());
}

// What a key does with a modifier, "" for nothing.
const char* labelOf(uint16_t key, Modifier modifier) {
  // The first matching entry wins, and the modifier must match exactly, so an Any entry is found
  // only when Any is asked for.
  for (const KeyEntry& e : keyTable())
    if (e.key == key && e.modifier == modifier) return e.label;
  return "";
}

// A row of the overview's rate part: the keys, then what they do.
std::string keysRow(const std::string& keys, const std::string& meaning) {
  return formatText(" %-21s %s", keys.c_str(), meaning.c_str());
}

}  // namespace

std::vector<std::string> keyOverviewLines(const Services& s) {
  const TerminalState& st = s.state;
  // May be null, so each use below checks it before reading the entry.
  const PortEntry* entry = s.ports.at(st.portIndex);
  std::vector<std::string> lines;
  lines.push_back("Quillon keys and state                      Q = quit Quillon   ESC = back");

  std::string target;
  if (st.comPort >= 1) {
    target = "COM" + std::to_string(st.comPort);
    // A path held in the state is preferred over the port list's.
    const std::string path = !st.portPath.empty() ? st.portPath : entry ? entry->path : "";
    if (!path.empty()) target += " " + path;
    if (!s.link.anyOpen()) target += ", closed";
    if (entry && entry->kind == PortKind::UsbCdc)
      target += ", USB CDC";
    else
      target += ", " + std::to_string(st.baudRate) + " baud";
  }
  if (st.simulatorIndex >= 0) {
    if (!target.empty()) target += "; ";
    target += "simulator " + st.selectedSimulator();
  }
  if (target.empty()) target = "none";
  lines.push_back(row("target", target));
  // Shown on only when a port is chosen, the setting is on and the entry's handshake flag is set;
  // with no entry it reads off.
  const bool handshake = st.comPort >= 1 && st.rtsCts && entry && entry->handshake;
  lines.push_back(row("view", std::string(viewName(st.viewMode)) + "    code table " +
                                  (st.codeTableOn ? "on" : "off") + "    RTS/CTS " +
                                  (handshake ? "on" : "off")));
  lines.push_back(row("protocol", protocolName(st.protocolMode)));
  lines.push_back(row("module", st.moduleKind != 0 ? st.moduleName : "not identified"));
  // Both files on one row keeps the overview to one screen of the smallest console.
  lines.push_back(row("capture", (st.captureFile ? "to " + fileNamePart(st.captureName) : "off") +
                                     "    trace " + (st.traceRunning ? "to " + st.traceName : "off")));
  lines.push_back("");

  lines.push_back(
      formatText(" %-5s %-14s %-18s %-20s %s", "key", "alone", "SHIFT+", "CTRL+", "ALT+"));
  // A row a key, F1 to F12: the table lists keys by modifier, not in the keyboard's order.
  std::vector<uint16_t> keys;
  // A key has one entry per modifier, so each distinct key is collected once, then the keys are
  // ordered by key code.
  for (const KeyEntry& e : keyTable())
    if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  for (const uint16_t key : keys) {
    // The plain column shows an Any entry's label if there is one, else the unmodified one; F12
    // thus shows "this overview" here and nothing in the modifier columns.
    const char* alone = *labelOf(key, Modifier::Any) ? labelOf(key, Modifier::Any) : labelOf(key, Modifier::None);
    std::string line = formatText(" %-5s %-14s %-18s %-20s %s", keyName(key).c_str(), alone,
                                  labelOf(key, Modifier::Shift), labelOf(key, Modifier::Ctrl),
                                  labelOf(key, Modifier::Alt));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  std::string standardKeys = "ALT+", standardRates = "baud", highKeys = "ALT+", highRates = "baud";
  for (const BaudChoice& c : kBaudChoices) {
    const bool high = isHighBaud(c.rate);
    std::string& k = high ? highKeys : standardKeys;
    // Anything beyond the four characters of "ALT+" means a key is already there, so a blank
    // separates the next one: "ALT+1 2", not "ALT+ 1".
    if (k.size() > 4) k += ' ';
    k += c.key;
    (high ? highRates : standardRates) += ' ' + std::to_string(c.rate);
  }
  lines.push_back(keysRow(standardKeys, standardRates));
  lines.push_back(keysRow(highKeys, st.highBaudRates ? highRates : "(this port takes no higher rates)"));
  lines.push_back(keysRow("ALT+keypad digits", "send that byte (the number modulo 256)"));
  // Two rows, so that the overview stays within the 25 rows of the smallest console.
  lines.push_back(" Other keys and pasted text are typed; a pasted or dropped file name sends it.");
  lines.push_back(" The top row shows the held modifier's keys where the terminal reports them.");
  return lines;
}

bool runKeyOverview(Services& s) {
  Console& c = s.console;
  const uint8_t before = c.attribute();
  c.setAttribute(attr::White);
  clearScreen(c);
  const ScreenSize size = c.screenSize();
  const std::vector<std::string> lines = keyOverviewLines(s);
  // Lines beyond the screen's height are not drawn; a console reporting zero columns is treated as
  // 80 wide.
  for (size_t i = 0; i < lines.size() && static_cast<int>(i) < size.rows; ++i) {
    moveCursor(c, 1, static_cast<int>(i) + 1);
    c.setAttribute(i == 0 ? attr::BrightWhite : attr::White);
    c.write(cutText(lines[i], static_cast<size_t>(size.columns > 0 ? size.columns : 80)));
  }
  c.flush();
  bool quit = false;
  InputEvent ev;
  // When the loop ends because no event comes, quit stays false and the caller goes back to the
  // terminal.
  while (nextEvent(c, ev)) {
    if (ev.kind != InputEvent::Kind::Key || !ev.key.keyDown) continue;
    const KeyRecord& k = ev.key;
    // Only the left ALT counts, matching the key table's Alt. Any other ALT combination is
    // ignored, so ALT+Q does not quit.
    const bool alt = (k.controlKeyState & ks::LeftAlt) != 0;
    if (alt && k.virtualKey == vk::F4) {
      quit = true;
      break;
    }
    if (alt) continue;
    if (k.character == 'q' || k.character == 'Q') {
      quit = true;
      break;
    }
    if (k.virtualKey == vk::Escape || k.character == 27 || k.virtualKey == vk::F12) break;
  }
  c.setAttribute(before);
  return quit;
}

}  // namespace quillon
