/*
 * Builds the connection list from a PortSource, with the adapter entry first when it is present.
 * Entries stop at kMaxPortEntries, and ports numbered 10 or above are counted. PortList finds
 * entries by port number or by index. sortPortList orders entries by port number and leaves a
 * leading adapter entry in place.
 */
#include "link/port_list.h"

#include <algorithm>

#include "core/terminal_state.h"

namespace quillon {

// Longer friendly names are cut; the "(COMn)" the user looks for then may be lost, but
// the entry keeps its number.
constexpr size_t kPortNameLength = 127;

int PortList::findPortEntry(int port) const {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].port == port) return static_cast<int>(i);
  return -1;
}

const PortEntry* PortList::at(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) return nullptr;
  return &entries[static_cast<size_t>(index)];
}

PortList buildPortList(PortSource& source, bool adapterPresent) {
  PortList list;
  if (adapterPresent)
    list.entries.push_back({PortKind::Adapter, kAdapterPort, 0, "ZR 4410-xUSB", "", false, "", {}});
  for (const PortInfo& p : source.listPorts()) {
    // A machine with more ports than the list holds shows the first hundred.
    if (list.entries.size() >= kMaxPortEntries) break;
    // Entries without a usable number (0 or negative) are left out and not counted.
    if (p.number < 1) continue;
    // Any kind other than UsbCdc is listed as Serial; only Serial entries get handshake 1
    // (RTS/CTS) as their default.
    const PortKind kind = p.kind == PortKind::UsbCdc ? PortKind::UsbCdc : PortKind::Serial;
    list.entries.push_back({kind, p.number, kind != PortKind::UsbCdc ? 1 : 0,
                            cutText(p.friendlyName, kPortNameLength), p.path, p.kindCertain,
                            describeUsb(p.usb), p.usb});
    // Only entries that made it into the list are counted, so ports past the cap never raise
    // highPortCount.
    if (p.number >= 10) ++list.highPortCount;
  }
  return list;
}

// Vendor "0403", product "6001", manufacturer "FTDI", product name "FT232R USB UART" and serial
// "A1B2C3" give "USB 0403:6001 FTDI FT232R USB UART, serial A1B2C3"; a serial alone gives "serial
// A1B2C3".
std::string describeUsb(const UsbDetails& usb) {
  std::string text;
  if (!usb.vendorId.empty() || !usb.productId.empty())
    text = "USB " + usb.vendorId + ":" + usb.productId;
  std::string name = usb.manufacturer;
  if (!usb.product.empty()) name += (name.empty() ? "" : " ") + usb.product;
  if (!name.empty()) text += (text.empty() ? "" : " ") + name;
  if (!usb.serial.empty()) text += (text.empty() ? "serial " : ", serial ") + usb.serial;
  return text;
}

int comparePortEntries(const PortEntry& a, const PortEntry& b) {
  // Gives -1, 0 or 1 from two comparisons, which avoids the overflow a subtraction could hit.
  return (a.port > b.port) - (a.port < b.port);
}

void sortPortList(PortList& list) {
  auto& e = list.entries;
  auto first = e.begin();
  // The adapter is recognised by its number at the front and kept there. With it, fewer than two
  // other entries need no sort; without it, fewer than two entries need none.
  if (!e.empty() && e.front().port == kAdapterPort) {
    if (e.size() < 3) return;
    ++first;
  } else if (e.size() < 2) {
    return;
  }
  // std::sort is not stable, so entries with equal port numbers may change order.
  std::sort(first, e.end(),
            [](const PortEntry& a, const PortEntry& b) { return comparePortEntries(a, b) < 0; });
}

}  // namespace quillon
