#pragma once
#include <string>
#include <vector>

namespace quillon {

// What the platform knows of the USB device behind a port; empty fields are unknown.
struct UsbDetails {
  std::string vendorId;      // four hex digits, "0403"
  std::string productId;     // four hex digits, "6001"
  std::string manufacturer;  // as the device names itself
  std::string product;
  std::string serial;
  // Which function of a device with several (two hex digits, "00"): a dual-port adapter
  // has one port per interface, under the same serial number.
  std::string interfaceNumber = {};
  // Where the device hangs: bus and hub port path, "1-2.3" (bus 1, port 2 of the root
  // hub, port 3 of the hub there). Stays the same for a socket of a rack across replugs.
  std::string location = {};
};

// What a connection is; the numbers are the ones users see ("kind 2").
enum class PortKind : int {
  Serial = 1,   // a serial port or a USB-serial converter
  UsbCdc = 2,   // a USB CDC device: the baud rate does not matter
  Adapter = 3,  // the USB adapter reached through the D2XX library
};

// One serial device the machine offers, as the platform finds it.
struct PortInfo {
  PortKind kind = PortKind::Serial;  // never Adapter: the platform lists serial devices
  int number = 0;          // COM number
  std::string path;        // device path (Linux) or "COMn" (Windows)
  std::string friendlyName;  // what the user sees, carries "(COMn)"
  // The kind was read from the device's own driver (Linux: sysfs), so a USB CDC port is
  // one whatever rate a probe reads back. Where only a registering driver is known
  // (Windows), a USB CDC port that reads back 9600 is treated like a serial port.
  bool kindCertain = false;
  UsbDetails usb;
};

// How users of this system name a serial port: by its device path beside the COM number
// (/dev/ttyUSB0 on Linux), or by its COM number alone (Windows).
enum class PortNaming { DevicePaths, ComNumbers };

// Port discovery and the COM-number <-> device mapping.
class PortSource {
 public:
  virtual ~PortSource() = default;
  // Every port found, kind 1 first in the platform's order, then kind 2.
  virtual std::vector<PortInfo> listPorts() = 0;
  // The device path that a COM number stands for ("" when the number maps to nothing).
  virtual std::string devicePath(int number) = 0;
  // The COM number of a device path, or -1 when it has none.
  virtual int numberForPath(const std::string& path) = 0;
};

}  // namespace quillon
