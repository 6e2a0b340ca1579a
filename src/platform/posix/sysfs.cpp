#include "platform/posix/sysfs.h"

#include <fstream>

namespace quillon::sysfs {

namespace fs = std::filesystem;

std::string readFirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// Sysfs attribute texts are short; a bound keeps a strange file from filling the name.
constexpr size_t kAttributeLength = 64;

std::string readAttribute(const fs::path& p) { return cleanAttribute(readFirstLine(p)); }

std::string cleanAttribute(std::string text) {
  if (text.size() > kAttributeLength) text.resize(kAttributeLength);
  // Device-supplied strings may hold anything; only printable text reaches the screen.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The USB device a tty hangs off is the first folder above it with an idVendor file: the
// interface's parent for cdc_acm, one more level up for a USB-serial converter's port.
UsbDetails usbDetails(const fs::path& ttyEntry, const fs::path& sysRoot) {
  UsbDetails usb;
  std::error_code ec;
  fs::path dir = fs::canonical(ttyEntry / "device", ec);
  if (ec) return usb;
  const fs::path top = fs::canonical(sysRoot, ec);
  fs::path below;  // the interface once the device is reached
  for (int up = 0; up < 4 && dir != top && dir != dir.root_path(); ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) {
      below = dir;
      continue;
    }
    usb.vendorId = readAttribute(dir / "idVendor");
    usb.productId = readAttribute(dir / "idProduct");
    usb.manufacturer = readAttribute(dir / "manufacturer");
    usb.product = readAttribute(dir / "product");
    usb.serial = readAttribute(dir / "serial");
    if (!below.empty()) usb.interfaceNumber = readAttribute(below / "bInterfaceNumber");
    // The kernel names a USB device by where it hangs: bus, then the hub ports.
    usb.location = cleanAttribute(dir.filename().string());
    break;
  }
  return usb;
}

}  // namespace quillon::sysfs
