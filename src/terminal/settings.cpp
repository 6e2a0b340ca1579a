/*
 * Turns the settings file and the command line into the terminal's state, with parseDecimal as the
 * number reader they share. readSettings fills the ASCII-line flag, the transfer time-out and the
 * code table from the profile, and readPortPins collects the ports section's values by COM number.
 * parseCommandLine applies each argument in turn, so a later option overrides an earlier one, and
 * gathers messages for the caller to show instead of writing them. usageText builds the help text,
 * with the port lines chosen by how the platform names its ports.
 */
#include "terminal/settings.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "core/baud_rates.h"
#include "link/usb_target.h"
#include "protocol/protocol.h"
#include "platform/text_format.h"

namespace quillon {

// Skips leading whitespace, takes one optional sign, then reads digits up to the first non-digit
// and ignores the rest. valid is true only with at least one digit and a magnitude within
// INT32_MAX; a larger one is clamped. Examples: "  -12x" gives -12 (valid), "" gives 0 (invalid),
// "99999999999" gives 2147483647 (invalid).
long parseDecimal(const std::string& text, bool* valid) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  bool digits = false, fits = true;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    digits = true;
    // Once the value has passed INT32_MAX it stops growing, so the long long peaks near
    // INT32_MAX*10+9 and cannot overflow, however many digits follow.
    if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) fits = false;
  }
  if (!fits) value = INT32_MAX;
  if (valid) *valid = digits && fits;
  return static_cast<long>(negative ? -value : value);
}

void readSettings(ProfileReader& reader, const std::string& file, TerminalState& state) {
  // Any nonzero number switches it on; a missing key (default "0") or text without digits reads as
  // 0, which means off.
  state.makeAsciiLine = parseDecimal(reader.getString(file, "Macro", "MakeAsciiLine", "0")) != 0;
  bool ok = false;
  const long timeout = parseDecimal(reader.getString(file, "transfer", "timeout", "500"), &ok);
  // A negative time-out would make every CTS wait fail before the first try, so that
  // no byte could ever be written; keep the default then.
  state.transferTimeout = (ok && timeout >= 0) ? static_cast<int32_t>(timeout) : 500;
  // Starts from the identity table, so a byte whose key is missing, unreadable or outside 1..255
  // keeps mapping to itself. Keys are three-digit decimals: "065=97" maps 65 to 97.
  state.codeTable = identityCodeTable();
  for (int i = 0; i < 256; ++i) {
    const std::string key = formatText("%03d", i);
    bool valid = false;
    const long v = parseDecimal(reader.getString(file, "CODETABLE", key, "-1"), &valid);
    if (valid && v >= 1 && v <= 255) state.codeTable[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  }
}

std::map<int, std::string> readPortPins(ProfileReader& reader, const std::string& file) {
  std::map<int, std::string> pins;
  // Keys may be written "COM3" or "3", with the prefix in any case. A key that is only "COM" is
  // parsed whole and fails. When two keys give the same number, the first in the reader's order is
  // kept. A number must be at least 1 and its value non-empty.
  for (const auto& [key, value] : reader.sectionEntries(file, "ports")) {
    std::string k = key;
    if (k.size() > 3 && std::toupper(static_cast<unsigned char>(k[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(k[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(k[2])) == 'M')
      k = k.substr(3);
    bool valid = false;
    const long n = parseDecimal(k, &valid);
    if (valid && n >= 1 && !value.empty() && !pins.count(static_cast<int>(n)))
      pins[static_cast<int>(n)] = value;
  }
  return pins;
}

CommandLineResult parseCommandLine(const std::vector<std::string>& args, TerminalState& state,
                                   const PortList& ports, PortSource* source) {
  CommandLineResult result;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "-?") {
      result.help = true;
      continue;
    }
    if (arg == "--version") {
      result.version = true;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      // A lone "-" is skipped. The option letter is case-insensitive, and its value is the rest of
      // the argument.
      if (arg.size() < 2) continue;
      const std::string value = arg.substr(2);
      bool valid = false;
      switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
        case 'B': {
          // An unreadable or unoffered rate adds a message and sets baudRate to 0; the message
          // shows the parsed number, so "-Bx" reports 0.
          const long b = parseDecimal(value, &valid);
          if (valid && isOfferedBaud(b)) {
            state.baudRate = static_cast<int32_t>(b);
          } else {
            result.messages.push_back(formatText("\nBaudrate %ld is not supported !", b));
            state.baudRate = 0;
          }
          break;
        }
        case 'C': {
          int number = -1;
          std::string path;
          // Three forms name a port: a USB identity, a number, or a device path or URL. The last
          // is understood only when a port source was passed; anything else leaves number below 1.
          if (isUsbTargetText(value)) {
            // The port is where the device hangs today; its number is the list's.
            std::string why;
            if (const PortEntry* e = pickUsbPort(ports, value, why)) {
              number = e->port;
              path = e->path;
            } else {
              result.messages.push_back("\n" + why);
              state.comPort = -1;
              state.portPath.clear();
              break;
            }
          } else if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
            const long n = parseDecimal(value, &valid);
            if (valid && n >= 1) number = static_cast<int>(n);
          } else if (!value.empty() && (value[0] == '/' || value.find("://") != std::string::npos) &&
                     source) {
            // A device path or a network port's URL names the port directly; its COM
            // number is what the mapping gives it, or one outside the mapped blocks.
            path = value;
            number = source->numberForPath(value);
            // A path the mapping gives no number gets 9999.
            if (number < 1) number = 9999;
          }
          // A failed -C clears both the number and the path, so a port named by an earlier -C does
          // not survive it.
          if (number < 1) {
            result.messages.push_back("\nComport " + cutText(arg, 100) + " is not supported !");
            state.comPort = -1;
            state.portPath.clear();
            break;
          }
          state.comPort = number;
          state.portPath = path;
          state.portIndex = ports.findPortEntry(number);
          // The handshake follows the port list's entry when the list has one for this number.
          if (const PortEntry* e = ports.at(state.portIndex)) state.rtsCts = e->handshake;
          break;
        }
        case 'P':
          // Every -P selects the small protocol and turns the handshake off, even with no size or
          // an unusable one. Example: -P300 switches to the short protocol with the code table on
          // and a packet size of 300; -P5000 is cut to kLargestPacket; -P0 keeps the current size.
          state.protocolMode = ProtocolMode::Small;
          state.rtsCts = false;
          if (!value.empty()) {
            const long p = parseDecimal(value, &valid);
            // A packet size below 1 could never carry a byte; keep the current one.
            if (valid && p >= 1) {
              state.packetSize = static_cast<int32_t>(p);
              if (p > 255) {
                state.protocolMode = ProtocolMode::Short;
                state.codeTableOn = true;
                if (p > kLargestPacket) state.packetSize = kLargestPacket;
              }
            }
          }
          break;
        case 'S': {
          const long c = parseDecimal(value, &valid);
          // A value above 256 is stored as 256.
          state.chunkSize = static_cast<int32_t>(c > 256 ? 256 : c);
          break;
        }
        case 'T': {
          const long t = parseDecimal(value, &valid);
          // As in the settings file: a negative time-out would block every write.
          if (t >= 0) state.transferTimeout = static_cast<int32_t>(t);
          break;
        }
        default:
          break;
      }
      continue;
    }
    // Each bare argument is a simulator class name and sets simulatorIndex back to 0. The code
    // table is switched on when the first stored name begins with "omn".
    state.simulatorIndex = 0;
    state.addSimulatorName(arg);
    if (!state.simulatorClassNames.empty() && state.simulatorClassNames[0].rfind("omn", 0) == 0)
      state.codeTableOn = true;
  }
  return result;
}

// Only the -C port lines depend on the naming: device-path platforms show -C<n> with -C<path>, the
// others the COM-number form. The network and USB lines are the same for both.
std::string usageText(PortNaming naming) {
  const bool paths = naming == PortNaming::DevicePaths;
  const std::string portOptions =
      paths ? "  -C<n>        COM port number n (see the README for how numbers map to devices)\n"
              "  -C<path>     the serial device at path, e.g. -C/dev/ttyUSB0\n"
            : "  -C<n>        COM port number n, e.g. -C3 for COM3 (as the Device Manager\n"
              "               lists it under \"Ports (COM & LPT)\")\n";
  const std::string networkOptions =
      "  -C<url>      a port on another machine: -Crfc2217://HOST:PORT (a serial server\n"
      "               such as ser2net; the rate travels) or -Csocket://HOST:PORT (data\n"
      "               only); IPv6 as [::1]:7001\n"
      "  -Cusb:VID:PID[:SERIAL]\n"
      "               the USB serial port of that identity, whatever its device or\n"
      "               number today: ids in hex, * and ? allowed in the serial number\n"
      "               (--list shows each USB port's identity in this form)\n";
  return "Usage: quillon [options] [simulator class names]\n"
         "\n"
         "A terminal for intelligent graphic display modules: every key goes to the module,\n"
         "every byte it sends is shown.\n"
         "\n"
         "Options (the value follows the letter directly, upper or lower case alike):\n"
         + portOptions + networkOptions +
         "  -B<rate>     baud rate: 1200 2400 4800 9600 19200 38400 57600 115200\n"
         "               230400 460800 921600\n"
         "  -P[size]     small protocol (8-bit frames), handshake off; a size above 255\n"
         "               selects the short protocol (16-bit frames, at most 2042)\n"
         "  -S<n>        bytes per write when raw data is sent with CTS pacing (max 256)\n"
         "  -T<ticks>    transfer time-out in 10 ms ticks (default 500 = 5 s)\n"
         "  NAME         talk to the simulator window of class NAME (omn... also\n"
         "               switches the code table on)\n"
         "  --list       list the ports (COM number, device, kind, name, USB identity)\n"
         "               and the simulators, one line each, and end\n"
         "  --trace FILE write a time-stamped trace of the line to FILE: bytes both\n"
         "               ways with the frames decoded, and what happened to the port\n"
         "  --help       this text\n"
         "  --version    the program's version\n"
         "\n"
         "With -C and -B the port is opened at once; otherwise (and without a simulator\n"
         "name) a list of the ports and simulators found lets you pick one with a key.\n"
         "Settings are read from quillon.ini in the working directory (sections Macro,\n"
         "transfer, CODETABLE, ports).\n"
         "Keys: F1-F10 send 1-9 and 0; SHIFT+F1-F4 view ASCII/DEZ/HEX/MIX; CTRL+F10\n"
         "capture; CTRL+F3 trace; ALT+digit baud rates; ALT+F4 quits. F12 shows every key with its\n"
         "SHIFT, CTRL and ALT meanings and the current state; Q there quits (for desktops\n"
         "that take ALT+F4), ESC goes back. The top row lists the keys of the modifier\n"
         "you hold, in terminals that report modifier keys.\n"
         "Pasted text is typed; a pasted or dropped file name (quoted, or a file:// URI)\n"
         "sends that file.\n";
}

}  // namespace quillon
