#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/port_source.h"

namespace quillon {

// Ports found under sysfs, numbered by the fixed table in port_source.cpp, with pins
// (COM number -> device path, from the settings file) that override the table both ways.
// The names under <devRoot>/serial/by-id become the friendly names of their devices.
class PosixPortSource : public PortSource {
 public:
  explicit PosixPortSource(std::string sysRoot = "/sys", std::map<int, std::string> pins = {},
                           std::string devRoot = "/dev");

  std::vector<PortInfo> listPorts() override;
  std::string devicePath(int number) override;
  int numberForPath(const std::string& path) override;

  // The table alone: the number of a device name such as "ttyUSB0" or "pts/3", -1 when
  // it has none; and the device name of a number, "" when it has none.
  static int tableNumber(const std::string& deviceName);
  static std::string tableDeviceName(int number);
  // Follows symbolic links (also dangling ones) to the path they finally name.
  static std::string resolveLinks(const std::string& path);

 private:
  int pinnedNumber(const std::string& path, const std::string& resolved) const;
  // device name ("ttyUSB0") -> its name under serial/by-id
  std::map<std::string, std::string> byIdNames() const;

  std::string sysRoot_;
  std::string devRoot_;
  std::map<int, std::string> pins_;
};

}  // namespace quillon
