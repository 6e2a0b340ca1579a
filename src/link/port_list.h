#pragma once
#include <string>
#include <vector>

#include "platform/port_source.h"

namespace quillon {

// One connection of the connection list.
struct PortEntry {
  PortKind kind = PortKind::Serial;
  int port = 0;
  int handshake = 0;       // RTS/CTS is this connection's default (kind 1)
  std::string name;        // friendly name, at most 127 characters
  std::string path;        // device path on this platform ("" for the adapter)
  // The kind is the device's own, not a guess from the registering driver (PortInfo).
  bool kindCertain = false;
  // What else is known of the device, for the port list: "USB 0403:6001 FTDI FT232R
  // USB UART, serial A1B2C3"; empty when nothing is.
  std::string details;
  UsbDetails usb = {};  // the identity, for addressing the port as usb:VID:PID:SERIAL
};

constexpr size_t kMaxPortEntries = 100;

struct PortList {
  std::vector<PortEntry> entries;  // at most kMaxPortEntries
  int highPortCount = 0;

  // Index of the first entry with this port number, or -1.
  int findPortEntry(int port) const;
  // The entry at index, or nullptr when index is outside the list.
  const PortEntry* at(int index) const;
};

// Adapter first (when present), then the platform's ports in its order.
PortList buildPortList(PortSource& source, bool adapterPresent);
// The details text of a USB device ("" when nothing is known).
std::string describeUsb(const UsbDetails& usb);
int comparePortEntries(const PortEntry& a, const PortEntry& b);
void sortPortList(PortList& list);

}  // namespace quillon
