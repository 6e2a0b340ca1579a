/*
 * Names ports by the USB device behind them and finds them in a PortList. parseUsbTarget checks
 * the usb: prefix and splits the text at its first two colons. It normalises both ids through
 * normalId to four lower-case hex digits, so "403" and "0403" are equal. usbTargetMatches
 * normalises the device's ids the same way and then checks the serial with the wildcard matcher.
 * pickUsbPort chains parse and find, and accepts only a single match. usbTargetText builds the
 * reverse form, which parses back into a target that names the same device.
 */
#include "link/usb_target.h"

#include <cctype>

#include "core/terminal_state.h"

namespace quillon {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// 1-4 hex digits as four lower-case ones; "" when the text is not such an id.
std::string normalId(const std::string& text) {
  // "403" gets one '0' of padding and becomes "0403", and "ABCD" becomes "abcd"; "" and "12345"
  // are rejected outright.
  if (text.empty() || text.size() > 4) return {};
  std::string id(4 - text.size(), '0');
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    id += lower(c);
  }
  return id;
}

std::string portLine(const PortEntry& e) {
  return "COM" + std::to_string(e.port) + " " + e.path + " " + usbIdentityText(e.usb);
}

}  // namespace

bool isUsbTargetText(const std::string& text) {
  return text.size() >= 4 && lower(text[0]) == 'u' && lower(text[1]) == 's' &&
         lower(text[2]) == 'b' && text[3] == ':';
}

bool parseUsbTarget(const std::string& text, UsbTarget& target, std::string& why) {
  why.clear();
  target = {};
  const std::string shown = cutText(text, 100);
  const std::string form = " is no USB identity: usb:VID:PID or usb:VID:PID:SERIAL with the ids "
                           "in hex (usb:0403:6001:A1B2C3, * and ? allowed in the serial number)";
  if (!isUsbTargetText(text)) {
    why = shown + form;
    return false;
  }
  // "usb:403:6001:A1:B2" leaves rest "403:6001:A1:B2"; colon is 3 and second is 8, giving vendor
  // "0403", product "6001" and serial "A1:B2".
  const std::string rest = text.substr(4);
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) {
    why = shown + form;
    return false;
  }
  const size_t second = rest.find(':', colon + 1);
  target.vendorId = normalId(rest.substr(0, colon));
  target.productId =
      normalId(rest.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1));
  // The serial number is the rest, colons and all: a device may put one in it.
  if (second != std::string::npos) target.serial = rest.substr(second + 1);
  // "usb:0403:6001:" has the second colon but an empty serial and is refused. The target is reset,
  // so a caller never sees a partial parse.
  if (target.vendorId.empty() || target.productId.empty() ||
      (second != std::string::npos && target.serial.empty())) {
    target = {};
    why = shown + form;
    return false;
  }
  return true;
}

// Pattern "A*3" against "A1B2C3": the '*' first takes nothing, and each mismatch on '3' makes it
// take one more character until the final '3' lines up.
bool usbSerialMatches(const std::string& pattern, const std::string& text) {
  // The classic walk: on a mismatch after a '*', let that '*' take one more character.
  size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing '*'s have just been skipped, so a match needs the pattern fully used once the text
  // is.
  return p == pattern.size();
}

bool usbTargetMatches(const UsbTarget& target, const UsbDetails& usb) {
  // A target with no vendor id matches nothing, and a device whose id is not 1-4 hex digits
  // normalises to "" and fails.
  if (target.vendorId.empty() || normalId(usb.vendorId) != target.vendorId ||
      normalId(usb.productId) != target.productId)
    return false;
  // An empty serial pattern accepts any device serial, including none.
  return target.serial.empty() || usbSerialMatches(target.serial, usb.serial);
}

std::string usbTargetText(const UsbDetails& usb) {
  const std::string vendor = normalId(usb.vendorId), product = normalId(usb.productId);
  if (vendor.empty() || product.empty()) return {};
  std::string text = "usb:" + vendor + ":" + product;
  // Serial "A1 B2" becomes "usb:0403:6001:A1?B2", which still matches the device because '?' takes
  // the blank.
  if (!usb.serial.empty()) {
    text += ":";
    // One word a script can take, that still matches the device as a pattern.
    for (char c : usb.serial)
      text += (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) ? '?' : c;
  }
  return text;
}

std::string usbIdentityText(const UsbDetails& usb) {
  std::string text = usbTargetText(usb);
  // Ports without valid USB ids give "" and get no interface or location appended.
  if (text.empty()) return text;
  if (!usb.interfaceNumber.empty()) text += " interface=" + usb.interfaceNumber;
  if (!usb.location.empty()) text += " location=" + usb.location;
  return text;
}

std::vector<const PortEntry*> findUsbPorts(const PortList& ports, const UsbTarget& target) {
  std::vector<const PortEntry*> found;
  for (const PortEntry& e : ports.entries)
    if (usbTargetMatches(target, e.usb)) found.push_back(&e);
  return found;
}

const PortEntry* pickUsbPort(const PortList& ports, const std::string& text, std::string& why) {
  UsbTarget target;
  if (!parseUsbTarget(text, target, why)) return nullptr;
  const std::vector<const PortEntry*> found = findUsbPorts(ports, target);
  // Exactly one match is returned; no match or several matches fill `why` and return nullptr.
  if (found.size() == 1) return found.front();
  const std::string looked = "vendor " + target.vendorId + ", product " + target.productId +
                             (target.serial.empty() ? "" : ", serial " + cutText(target.serial, 64));
  if (found.empty()) {
    why = "no USB port is " + cutText(text, 100) + " (" + looked + ")";
    std::string usbPorts;
    // Lists only entries whose ids normalise, i.e. those usbTargetText can name.
    for (const PortEntry& e : ports.entries)
      if (!usbTargetText(e.usb).empty()) usbPorts += "\n  " + portLine(e);
    why += usbPorts.empty() ? "; no USB serial port is attached" : "; the USB ports are:" + usbPorts;
    return nullptr;
  }
  why = cutText(text, 100) + " matches " + std::to_string(found.size()) +
        " ports, one is needed:";
  for (const PortEntry* e : found) why += "\n  " + portLine(*e);
  return nullptr;
}

}  // namespace quillon
