#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/port_source.h"

namespace quillon {

// The COM ports that the serenum (kind 1) and usbser (kind 2) drivers registered, read
// from HKEY_LOCAL_MACHINE without writing anything. keyPrefix is put in front of every
// key path ("" for the real keys; tests use a folder of their own). pins (COM number ->
// device name, from the settings file) override the device a number opens.
class Win32PortSource : public PortSource {
 public:
  explicit Win32PortSource(std::string keyPrefix = "", std::map<int, std::string> pins = {});

  std::vector<PortInfo> listPorts() override;
  std::string devicePath(int number) override;
  int numberForPath(const std::string& path) override;

  // The number in a friendly name's "(COMn)", -1 when it has none.
  static int numberInFriendlyName(const std::string& friendlyName);
  // COM number -> the identity of the USB device behind it, from the device manager
  // (SetupAPI and the configuration manager); ports that are no USB ones are not in it.
  static std::map<int, UsbDetails> usbIdentities();

 private:
  void scanSerialDriver(const std::string& key, PortKind kind, std::vector<PortInfo>& out);

  std::string prefix_;
  std::map<int, std::string> pins_;
};

}  // namespace quillon
