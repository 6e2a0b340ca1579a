#pragma once
// A port named by the USB device behind it, whatever tty or COM number the system gave
// it today: usb:VID:PID, or usb:VID:PID:SERIAL where the serial number may hold the
// wildcards * (any run) and ? (one character).
#include <string>
#include <vector>

#include "link/port_list.h"
#include "platform/port_source.h"

namespace quillon {

struct UsbTarget {
  std::string vendorId;   // four lower-case hex digits
  std::string productId;  // four lower-case hex digits
  std::string serial;     // the pattern; "" when any serial number will do
};

// Whether the text is meant as a USB identity ("usb:" in any case).
bool isUsbTargetText(const std::string& text);
// false with `why` set when the text is not one: each id 1-4 hex digits in any case, a
// serial pattern that is not empty when its colon is there.
bool parseUsbTarget(const std::string& text, UsbTarget& target, std::string& why);
// Ids compare as numbers, the serial number by its pattern; both without regard to case,
// as Windows keeps serial numbers in capitals.
bool usbTargetMatches(const UsbTarget& target, const UsbDetails& usb);
// `pattern` with * and ?, matched against the whole text, case-insensitively.
bool usbSerialMatches(const std::string& pattern, const std::string& text);

// The identity as the target form that names this device ("usb:0403:6001:A1B2C3"),
// blanks and control bytes of the serial number as '?'; "" for a port that is no USB one.
std::string usbTargetText(const UsbDetails& usb);
// The identity for a script to read, after the target form: "usb:0403:6001:A1B2C3
// interface=00 location=1-2.3" (the parts not known left out); "" when not USB.
std::string usbIdentityText(const UsbDetails& usb);

// The one entry of the list the target text names; nullptr with `why` set when the text
// is no target, no USB port matches (`why` lists the USB ports there are) or more than
// one does (`why` lists them).
const PortEntry* pickUsbPort(const PortList& ports, const std::string& text, std::string& why);
// Every entry that matches.
std::vector<const PortEntry*> findUsbPorts(const PortList& ports, const UsbTarget& target);

}  // namespace quillon
