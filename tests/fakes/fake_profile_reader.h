#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/profile_reader.h"

namespace quillon::test {

// Settings held in memory: sections of key/value pairs, matched without regard to case,
// first match wins (the rules the real readers follow).
class FakeProfileReader : public ProfileReader {
 public:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections;
  std::vector<std::string> filesAsked;

  void set(const std::string& section, const std::string& key, const std::string& value);
  std::string getString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view defaultValue) override;
  std::vector<std::string> sectionNames(std::string_view file, size_t maxNames) override;
  std::vector<std::pair<std::string, std::string>> sectionEntries(std::string_view file,
                                                                   std::string_view section) override;
};

}  // namespace quillon::test
