#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillon {
namespace {

constexpr size_t kSectionNameLength = 99;
// Large enough for any list of section names or any section a person writes by hand;
// a smaller buffer would cut the last name in two and offer the piece as a name.
constexpr DWORD kListBuffer = 64 * 1024;

// The profile functions look a name without a folder up in the Windows folder, not in
// the current one; the settings file is meant to be the one in the current folder.
std::string profilePath(std::string_view file) {
  std::string path(file);
  if (path.find_first_of("\\/:") == std::string::npos) path = ".\\" + path;
  return path;
}

std::string z(std::string_view s) { return std::string(s); }

// Splits a buffer of NUL-ended strings that ends in an empty one.
std::vector<std::string> splitList(const std::vector<char>& buffer, DWORD used) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < used && buffer[pos] != '\0') {
    const size_t len = strnlen(&buffer[pos], used - pos);
    items.emplace_back(&buffer[pos], len);
    pos += len + 1;
  }
  return items;
}

class Win32ProfileReader : public ProfileReader {
 public:
  std::string getString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view defaultValue) override {
    char value[256] = {};
    const DWORD n = GetPrivateProfileStringA(z(section).c_str(), z(key).c_str(),
                                             z(defaultValue).c_str(), value, sizeof value,
                                             profilePath(file).c_str());
    return std::string(value, std::min<DWORD>(n, sizeof value - 1));
  }

  std::vector<std::string> sectionNames(std::string_view file, size_t maxNames) override {
    std::vector<char> buffer(kListBuffer);
    const DWORD used =
        GetPrivateProfileSectionNamesA(buffer.data(), kListBuffer, profilePath(file).c_str());
    std::vector<std::string> names = splitList(buffer, used);
    if (names.size() > maxNames) names.resize(maxNames);
    for (std::string& n : names) n.resize(std::min(n.size(), kSectionNameLength));
    return names;
  }

  std::vector<std::pair<std::string, std::string>> sectionEntries(std::string_view file,
                                                                  std::string_view section) override {
    std::vector<char> buffer(kListBuffer);
    const DWORD used = GetPrivateProfileSectionA(z(section).c_str(), buffer.data(), kListBuffer,
                                                 profilePath(file).c_str());
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& line : splitList(buffer, used)) {
      const size_t eq = line.find('=');
      std::string key = line.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      value.resize(std::min<size_t>(value.size(), 255));
      entries.emplace_back(std::move(key), std::move(value));
    }
    return entries;
  }
};

}  // namespace

std::unique_ptr<ProfileReader> makeProfileReader() { return std::make_unique<Win32ProfileReader>(); }

}  // namespace quillon
