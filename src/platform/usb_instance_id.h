#pragma once
// Reading a USB identity out of the names Windows gives devices. Plain text work, kept
// apart from the Windows calls so that it is checked on every system.
//
// A COM port's device instance ID names its bus, ids and instance:
//   USB\VID_0403&PID_6001\A1B2C3              a USB device; the instance is its serial
//   USB\VID_2341&PID_0043&MI_02\6&1A2B&0&0002 one function (interface 02) of a device;
//                                             the serial number is its parent's
//   USB\VID_16C0&PID_0483\5&2F1C&0&3          no serial: Windows made the instance ('&')
//   FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000    FTDI's own bus: the serial number with the
//                                             port's letter after it (A = interface 00)
// Its location path says where it hangs: PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3).
#include <cctype>
#include <string>

#include "platform/port_source.h"

namespace quillon {
namespace usb_instance_detail {

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The four hex digits after `key` in the text ("VID_"), lower-case; "" when not there.
inline std::string hexAfter(const std::string& upperText, const char* key) {
  const size_t at = upperText.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + std::char_traits<char>::length(key);
  if (upperText.size() < from + 4) return {};
  std::string id = upperText.substr(from, 4);
  for (char& c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

}  // namespace usb_instance_detail

// Ids, interface and serial number from a COM port's instance ID and its parent's ("" when
// it has none); empty ids for a port that is no USB one.
inline UsbDetails usbFromInstanceIds(const std::string& id, const std::string& parentId) {
  using namespace usb_instance_detail;
  UsbDetails usb;
  const std::string up = upper(id);
  const size_t bus = up.find('\\');
  if (bus == std::string::npos) return usb;
  const std::string busName = up.substr(0, bus);
  const size_t instanceAt = up.find('\\', bus + 1);
  const std::string hardware =
      up.substr(bus + 1, instanceAt == std::string::npos ? std::string::npos : instanceAt - bus - 1);
  const std::string instance = instanceAt == std::string::npos ? "" : id.substr(instanceAt + 1);
  usb.vendorId = hexAfter(hardware, "VID_");
  usb.productId = hexAfter(hardware, "PID_");
  if (usb.vendorId.empty() || usb.productId.empty() || (busName != "USB" && busName != "FTDIBUS"))
    return {};
  if (busName == "FTDIBUS") {
    // VID_0403+PID_6001+A1B2C3A: the serial number is the last part less its letter.
    const size_t plus = hardware.rfind('+');
    if (plus == std::string::npos) return {};
    std::string serial = id.substr(bus + 1 + plus + 1, hardware.size() - plus - 1);
    if (!serial.empty() && serial.back() >= 'A' && serial.back() <= 'Z') {
      const int port = serial.back() - 'A';
      usb.interfaceNumber = {"0123456789abcdef"[port / 16], "0123456789abcdef"[port % 16]};
      serial.pop_back();
    }
    usb.serial = serial;
    return usb;
  }
  if (const size_t mi = hardware.find("&MI_"); mi != std::string::npos) {
    const std::string number = hardware.substr(mi + 4, 2);
    if (number.size() == 2 && std::isxdigit(static_cast<unsigned char>(number[0])) &&
        std::isxdigit(static_cast<unsigned char>(number[1])))
      usb.interfaceNumber = {static_cast<char>(std::tolower(static_cast<unsigned char>(number[0]))),
                             static_cast<char>(std::tolower(static_cast<unsigned char>(number[1])))};
    // One function of a device: the device itself, one level up, carries the serial.
    const UsbDetails parent = usbFromInstanceIds(parentId, "");
    if (parent.vendorId == usb.vendorId && parent.productId == usb.productId && parent.interfaceNumber.empty())
      usb.serial = parent.serial;
    return usb;
  }
  // An instance Windows made up holds '&'; a serial number never does.
  if (instance.find('&') == std::string::npos && instance.find('\\') == std::string::npos)
    usb.serial = instance;
  return usb;
}

// Where the device hangs, from its location path: the PCI address of its host controller
// and the hub ports below ("PCI(1400)-2.3"); "" when the path does not lead through USB.
inline std::string usbLocationFromPath(const std::string& path) {
  using namespace usb_instance_detail;
  const std::string up = upper(path);
  const size_t root = up.find("#USBROOT(");
  if (root == std::string::npos) return {};
  const size_t pci = up.rfind("PCI(", root);
  std::string host = pci == std::string::npos ? "USBROOT" : path.substr(pci, root - pci);
  std::string ports;
  for (size_t at = up.find("#USB(", root); at != std::string::npos; at = up.find("#USB(", at + 1)) {
    const size_t close = up.find(')', at);
    if (close == std::string::npos) break;
    const std::string number = up.substr(at + 5, close - at - 5);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return {};
    ports += (ports.empty() ? "" : ".") + number;
  }
  if (ports.empty()) return {};
  return host + "-" + ports;
}

}  // namespace quillon
