#include "platform/win32/port_source_win32.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/platform.h"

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
  return ports;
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
