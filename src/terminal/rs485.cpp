#include "terminal/rs485.h"

#include "console/line_editor.h"
#include "platform/text_format.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace quillon {

namespace {

constexpr size_t kAddressLineMax = 255;
// Lets a module that was talking when the scan began finish before the first select.
constexpr uint32_t kScanSettle = 100;

// The decimal integer the line begins with (after blanks, with an optional sign);
// false when it begins with anything else or the number does not fit an int.
bool leadingNumber(const std::string& line, int& value) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  if (line[i] == '+') ++i;
  const char* first = line.data() + i;
  const char* last = line.data() + line.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end != first;
}

void showIdentity(Services& s, const std::string& text) {
  s.console.setAttribute(attr::BrightWhite);
  s.console.write(text + "\n");
  s.console.setAttribute(attr::White);
}

}  // namespace

void selectAddressCommand(Services& s) {
  Console& c = s.console;
  c.setAttribute(attr::White);
  if (s.state.protocolMode == ProtocolMode::Raw) {
    c.write("\nchanging RS485 address only possible with Smallprotocol!\n");
    s.view.showHelpLine(HelpLine::FunctionKeys);
    return;
  }
  c.write("\nEnter RS485 Address to select: ");
  std::string line;
  readLine(c, line, kAddressLineMax);
  int number = 0;
  if (leadingNumber(line, number)) {
    if (s.protocol.selectAddress(number)) {
      std::string text;
      s.protocol.readModuleIdentity(text, kIdentityTextMax);
      c.write(formatText("ok, selected address %d:  ", number));
      showIdentity(s, text);
    } else {
      c.write(formatText("error, no module found with address %d\n", number));
    }
  }
  s.view.showHelpLine(HelpLine::FunctionKeys);
}

void scanAddressesCommand(Services& s) {
  Console& c = s.console;
  c.setAttribute(attr::White);
  if (s.state.protocolMode == ProtocolMode::Raw) {
    c.write("\nscaning RS485 address only possible with Smallprotocol!\n");
    s.view.showHelpLine(HelpLine::FunctionKeys);
    return;
  }
  c.write("\nScanning RS485 Addresses (press any key to abort):\n");
  std::vector<int> found;
  s.link.purgeInput();
  s.clock.sleep(kScanSettle);
  // One attempt per address: a full scan already waits one time-out per empty address.
  s.state.retryCount = 1;
  for (int address = 0; address <= 255; ++address) {
    c.write(formatText("\raddress %3d:  ", address));
    if (s.protocol.selectAddress(address)) {
      std::string text;
      s.protocol.readModuleIdentity(text, kIdentityTextMax);
      showIdentity(s, text);
      found.push_back(address);
    }
    if (takeKeyPress(c) || s.link.stopRequested()) break;
  }
  // An ESC that ended a wait ended the scan like any key; the first module found is
  // still selected.
  if (s.keys) s.keys->clearStop();
  s.state.retryCount = 3;
  c.write(formatText("\rfound %d modules\n", static_cast<int>(found.size())));
  if (!found.empty() && s.protocol.selectAddress(found.front()))
    c.write(formatText("select first module with address %d\n", found.front()));
  s.view.showHelpLine(HelpLine::FunctionKeys);
}

}  // namespace quillon
