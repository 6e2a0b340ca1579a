#pragma once
#include <string>
#include <vector>

namespace quillon {

// One serial device the machine offers, as the platform finds it.
struct PortInfo {
  int kind = 1;            // 1 serial port/USB-serial converter, 2 USB CDC (baud rate irrelevant)
  int number = 0;          // COM number
  std::string path;        // device path (Linux) or "COMn" (Windows)
  std::string friendlyName;  // what the user sees, carries "(COMn)"
};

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
