#include "platform/file_identity.h"

#include <windows.h>

#include <vector>

namespace quillon {

FileIdentity fileIdentity(const std::string& name) {
  FileIdentity id;
  // No access asked for, every sharing allowed: the file may be open for writing here
  // (a trace, a capture) and is only looked at. The backup flag lets a folder open too.
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL got = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (got) {
      id.exists = true;
      id.volume = info.dwVolumeSerialNumber;
      id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      return id;
    }
  }
  std::vector<char> full(MAX_PATH + 1);
  DWORD n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  id.path = n > 0 && n < full.size() ? std::string(full.data(), n) : name;
  // Names differ in case only are one file here.
  if (!id.path.empty()) CharLowerBuffA(id.path.data(), static_cast<DWORD>(id.path.size()));
  for (char& c : id.path)
    if (c == '/') c = '\\';
  return id;
}

}  // namespace quillon
