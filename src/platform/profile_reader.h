#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Reads settings files with the profile-file rules: sections and keys match without
// regard to case, the first match wins, values are cut at 255 characters, a missing
// file or key gives the default.
class ProfileReader {
 public:
  virtual ~ProfileReader() = default;
  virtual std::string getString(std::string_view file, std::string_view section,
                                std::string_view key, std::string_view defaultValue) = 0;
  // Section names in file order (at most maxNames, each cut at 99 characters).
  virtual std::vector<std::string> sectionNames(std::string_view file, size_t maxNames) = 0;
  // Every key=value line of a section, in file order (first occurrence of the section).
  virtual std::vector<std::pair<std::string, std::string>> sectionEntries(
      std::string_view file, std::string_view section) = 0;
};

}  // namespace quillon
