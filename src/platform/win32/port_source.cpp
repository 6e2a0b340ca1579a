#include "platform/win32/port_source_win32.h"

#include <windows.h>
// After windows.h, which they build on.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/usb_instance_id.h"

namespace quillon {
namespace {

// Every value is read into a buffer of this size; a longer one counts as unreadable.
constexpr DWORD kValueBuffer = 200;

class RegKey {
 public:
  RegKey(const std::string& path) {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }

  // The value's data; false when it is missing or longer than the buffer.
  bool read(const char* name, std::string& data, DWORD& type) const {
    char buf[kValueBuffer];
    DWORD size = sizeof buf;
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
        ERROR_SUCCESS)
      return false;
    data.assign(buf, size);
    return true;
  }
  bool readText(const char* name, std::string& text) const {
    DWORD type = 0;
    if (!read(name, text, type)) return false;
    // Registry strings need not end in a NUL, and may hold more than one.
    text.resize(strnlen(text.data(), text.size()));
    return true;
  }

 private:
  HKEY key_ = nullptr;
};

bool sameNoCase(const std::string& a, const char* b) {
  return _stricmp(a.c_str(), b) == 0;
}

// The device setup class "Ports (COM & LPT)"; spelt out so that no GUID library is needed.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string deviceId(DEVINST device) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDA(device, id, sizeof id - 1, 0) != CR_SUCCESS) return {};
  return id;
}

// The first of the device's location paths, "" when it has none.
std::string locationPath(DEVINST device) {
  char paths[1024] = {};
  ULONG size = sizeof paths - 2;  // two NULs stay at the end of a list cut short
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyA(device, CM_DRP_LOCATION_PATHS, &type, paths, &size, 0) !=
          CR_SUCCESS ||
      type != REG_MULTI_SZ)
    return {};
  return paths;
}

// The COM number of a port name, "COM7" -> 7; -1 for another name.
int comNumber(const char* name) {
  if (_strnicmp(name, "COM", 3) != 0 || !name[3]) return -1;
  int n = 0;
  for (const char* c = name + 3; *c; ++c) {
    if (*c < '0' || *c > '9' || n > 100000) return -1;
    n = n * 10 + (*c - '0');
  }
  return n >= 1 ? n : -1;
}

}  // namespace

Win32PortSource::Win32PortSource(std::string keyPrefix, std::map<int, std::string> pins)
    : prefix_(std::move(keyPrefix)), pins_(std::move(pins)) {}

int Win32PortSource::numberInFriendlyName(const std::string& friendlyName) {
  const size_t at = friendlyName.find("(COM");
  if (at == std::string::npos) return -1;
  size_t i = at + 4;
  long n = 0;
  size_t digits = 0;
  while (i < friendlyName.size() && friendlyName[i] >= '0' && friendlyName[i] <= '9' && digits < 6) {
    n = n * 10 + (friendlyName[i] - '0');
    ++i;
    ++digits;
  }
  // "(COM" followed by no number names no port that could be opened.
  if (digits == 0 || n < 1 || i >= friendlyName.size() || friendlyName[i] != ')') return -1;
  return static_cast<int>(n);
}

void Win32PortSource::scanSerialDriver(const std::string& key, PortKind kind,
                                       std::vector<PortInfo>& out) {
  RegKey driver(prefix_ + key);
  if (!driver) return;
  std::string data;
  DWORD type = 0;
  if (!driver.read("Count", data, type) || data.size() < 4) return;
  uint32_t count = 0;
  std::memcpy(&count, data.data(), 4);
  // A damaged Count must not keep start-up busy for minutes; no machine has more.
  if (count > 1000) count = 1000;
  for (uint32_t i = 0; i < count; ++i) {
    std::string instance;
    if (!driver.readText(std::to_string(i).c_str(), instance) || instance.empty()) continue;
    RegKey device(prefix_ + "SYSTEM\\CurrentControlSet\\Enum\\" + instance);
    if (!device) continue;
    std::string name;
    if (!device.readText("FriendlyName", name)) continue;
    const int number = numberInFriendlyName(name);
    if (number < 1) continue;
    PortInfo p;
    p.kind = kind;
    p.number = number;
    p.path = devicePath(number);
    p.friendlyName = name;
    out.push_back(std::move(p));
  }
}

std::vector<PortInfo> Win32PortSource::listPorts() {
  std::vector<PortInfo> ports;
  scanSerialDriver("SYSTEM\\CurrentControlSet\\Services\\serenum\\Enum", PortKind::Serial, ports);
  scanSerialDriver("SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum", PortKind::UsbCdc, ports);
  // Only the system's own keys belong to the devices the device manager knows.
  if (prefix_.empty()) {
    const std::map<int, UsbDetails> identities = usbIdentities();
    for (PortInfo& p : ports)
      if (auto it = identities.find(p.number); it != identities.end()) p.usb = it->second;
  }
  return ports;
}

std::map<int, UsbDetails> Win32PortSource::usbIdentities() {
  std::map<int, UsbDetails> found;
  HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // Bounded like the registry's Count: no machine has more ports.
  for (DWORD i = 0; i < 1000 && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) continue;
    char name[32] = {};
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) continue;
    const int number = comNumber(name);
    if (number < 1) continue;
    DEVINST parent = 0;
    const bool hasParent = CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS;
    UsbDetails usb = usbFromInstanceIds(deviceId(device.DevInst), hasParent ? deviceId(parent) : "");
    if (usb.vendorId.empty()) continue;
    // A port of FTDI's bus has no location of its own; the USB device above it has.
    usb.location = usbLocationFromPath(locationPath(device.DevInst));
    if (usb.location.empty() && hasParent) usb.location = usbLocationFromPath(locationPath(parent));
    found[number] = std::move(usb);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

std::string Win32PortSource::devicePath(int number) {
  if (auto it = pins_.find(number); it != pins_.end()) return it->second;
  if (number < 1) return {};
  // The device namespace form opens every port, COM10 and above included.
  return "\\\\.\\COM" + std::to_string(number);
}

int Win32PortSource::numberForPath(const std::string& path) {
  for (const auto& [number, pinned] : pins_)
    if (sameNoCase(path, pinned.c_str())) return number;
  std::string name = path;
  if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
  if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) return -1;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 100000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n >= 1 ? n : -1;
}

std::unique_ptr<PortSource> makePortSource() { return std::make_unique<Win32PortSource>(); }

PortNaming portNaming() { return PortNaming::ComNumbers; }

std::unique_ptr<PortSource> makePortSource(const std::map<int, std::string>& pins) {
  return std::make_unique<Win32PortSource>("", pins);
}

}  // namespace quillon
