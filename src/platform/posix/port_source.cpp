// COM numbers on Linux. The numbers users type (-C5) and see ("COM5" in the title)
// stay, and each kind of serial device owns a fixed block of them, so a device keeps
// its number from one run to the next:
//
//   device            COM numbers        example
//   /dev/ttyS<k>      1 - 32    (k+1)    /dev/ttyS0    = COM1
//   /dev/ttyUSB<k>    33 - 64   (k+33)   /dev/ttyUSB0  = COM33
//   /dev/ttyACM<k>    65 - 96   (k+65)   /dev/ttyACM0  = COM65
//   /dev/ttyAMA<k>    97 - 112  (k+97)   /dev/ttyAMA0  = COM97
//   /dev/rfcomm<k>    113 - 128 (k+113)  /dev/rfcomm0  = COM113
//   /dev/pts/<k>      1001 - 4000 (k+1001) /dev/pts/3  = COM1004
//
// 4410 is never a device: it is the maker's USB adapter. Paths are compared after
// following symbolic links, so /dev/serial/by-id/... has the number of its device.
// The [ports] section of the settings file pins numbers to paths (5=/dev/serial/by-id/x);
// a pinned path has only its pinned number, and the table number it had is then free.
#include "platform/posix/port_source_posix.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/sysfs.h"
#include "platform/posix/udev_identity.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using sysfs::readAttribute;
using sysfs::readFirstLine;
using sysfs::usbDetails;

struct Block {
  const char* prefix;
  int first;
  int count;
};
constexpr Block kBlocks[] = {
    {"ttyS", 1, 32},    {"ttyUSB", 33, 32},  {"ttyACM", 65, 32},
    {"ttyAMA", 97, 16}, {"rfcomm", 113, 16}, {"pts/", 1001, 3000},
};

// What a user recognises the device by, in the form Windows uses ("... (COMn)"): its
// name under /dev/serial/by-id, else what the USB device calls itself, else its class.
std::string friendlyName(const std::string& driver, const std::string& device, int number,
                         const std::string& byId, const UsbDetails& usb) {
  std::string what = "Serial Port";
  if (!byId.empty())
    what = byId;
  else if (!usb.product.empty())
    what = usb.manufacturer.empty() ? usb.product : usb.manufacturer + " " + usb.product;
  else if (driver == "cdc_acm")
    what = "USB Serial Device";
  else if (device.rfind("ttyUSB", 0) == 0)
    what = "USB Serial";
  else if (device.rfind("ttyS", 0) == 0)
    what = "Communications Port";
  return what + " (" + device + ") (COM" + std::to_string(number) + ")";
}

}  // namespace

PosixPortSource::PosixPortSource(std::string sysRoot, std::map<int, std::string> pins,
                                 std::string devRoot)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)), pins_(std::move(pins)) {}

std::map<std::string, std::string> PosixPortSource::byIdNames() const {
  std::map<std::string, std::string> names;
  std::error_code ec;
  const fs::path folder = fs::path(devRoot_) / "serial" / "by-id";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string link = it->path().filename().string();
    const std::string device = fs::path(resolveLinks(it->path().string())).filename().string();
    // Several names for one device (interfaces of one adapter): the first in name order.
    auto found = names.find(device);
    if (found == names.end() || link < found->second) names[device] = link;
  }
  return names;
}

int PosixPortSource::tableNumber(const std::string& deviceName) {
  for (const Block& b : kBlocks) {
    const std::string prefix = b.prefix;
    if (deviceName.size() <= prefix.size() || deviceName.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string digits = deviceName.substr(prefix.size());
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(),
                                          [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (digits.size() > 1 && digits[0] == '0') continue;  // one name per number
    const int k = std::stoi(digits);
    if (k < b.count) return b.first + k;
  }
  return -1;
}

std::string PosixPortSource::tableDeviceName(int number) {
  for (const Block& b : kBlocks)
    if (number >= b.first && number < b.first + b.count)
      return b.prefix + std::to_string(number - b.first);
  return {};
}

std::string PosixPortSource::resolveLinks(const std::string& path) {
  fs::path p = path;
  std::error_code ec;
  // Bounded like the kernel's own limit, so a loop of links ends.
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
    p = p.lexically_normal();
  }
  return p.lexically_normal().string();
}

int PosixPortSource::pinnedNumber(const std::string& path, const std::string& resolved) const {
  for (const auto& [number, pinned] : pins_)
    if (pinned == path || resolveLinks(pinned) == resolved) return number;
  return -1;
}

std::string PosixPortSource::devicePath(int number) {
  if (auto it = pins_.find(number); it != pins_.end()) return it->second;
  const std::string name = tableDeviceName(number);
  if (name.empty()) return {};
  const std::string path = "/dev/" + name;
  // A device pinned to another number answers only to that one.
  if (pinnedNumber(path, path) >= 0) return {};
  return path;
}

int PosixPortSource::numberForPath(const std::string& path) {
  if (path.empty()) return -1;
  const std::string resolved = resolveLinks(path);
  if (const int pinned = pinnedNumber(path, resolved); pinned >= 0) return pinned;
  if (resolved.compare(0, 5, "/dev/") != 0) return -1;
  return tableNumber(resolved.substr(5));
}

std::vector<PortInfo> PosixPortSource::listPorts() {
  std::vector<PortInfo> ports;
  std::error_code ec;
  const fs::path ttyClass = fs::path(sysRoot_) / "class" / "tty";
  const std::map<std::string, std::string> byId = byIdNames();
  // The system's own tree is read through udev; a tree of another root (a test's) is
  // walked by hand, since udev knows only the one.
  std::unique_ptr<UdevIdentity> udev;
  if (sysRoot_ == "/sys") udev = std::make_unique<UdevIdentity>();
  for (fs::directory_iterator it(ttyClass, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string device = entry.filename().string();
    std::error_code e2;
    // Consoles, ptys and other virtual terminals have no device behind them.
    const fs::path driverLink = entry / "device" / "driver";
    if (!fs::is_symlink(driverLink, e2)) continue;
    const std::string driver = fs::read_symlink(driverLink, e2).filename().string();
    // The 8250 driver registers placeholder ports that have no hardware: type 0.
    if (fs::exists(entry / "type", e2) && readFirstLine(entry / "type") == "0") continue;
    const std::string path = "/dev/" + device;
    const int number = numberForPath(path);
    if (number < 1) continue;
    PortInfo p;
    p.kind = driver == "cdc_acm" ? PortKind::UsbCdc : PortKind::Serial;
    p.kindCertain = true;
    p.number = number;
    p.path = path;
    p.usb = udev ? udev->forTty(device) : usbDetails(entry, sysRoot_);
    const auto named = byId.find(device);
    p.friendlyName = friendlyName(driver, device, number,
                                  named == byId.end() ? std::string() : named->second, p.usb);
    ports.push_back(std::move(p));
  }
  // Pinned paths that sysfs does not know (a module simulator's pty, say) are offered
  // too, as long as they exist.
  for (const auto& [number, pinned] : pins_) {
    const bool listed = std::any_of(ports.begin(), ports.end(),
                                    [n = number](const PortInfo& p) { return p.number == n; });
    std::error_code e3;
    if (listed || number < 1 || !fs::exists(pinned, e3)) continue;
    PortInfo p;
    p.kind = PortKind::Serial;
    p.number = number;
    p.path = pinned;
    p.friendlyName = "Serial Device (" + pinned + ") (COM" + std::to_string(number) + ")";
    ports.push_back(std::move(p));
  }
  std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
  });
  return ports;
}

std::unique_ptr<PortSource> makePortSource() { return std::make_unique<PosixPortSource>(); }

PortNaming portNaming() { return PortNaming::DevicePaths; }

std::unique_ptr<PortSource> makePortSource(const std::map<int, std::string>& pins) {
  return std::make_unique<PosixPortSource>("/sys", pins);
}

}  // namespace quillon
