/*
 * Keeps settings in memory for tests: set files key/value pairs under a section found without
 * regard to case, and the lookups find sections and keys the same way, first match winning.
 * getString and sectionNames record each file name in filesAsked but never read a file;
 * sectionEntries ignores its file and records nothing.
 */
#include "fakes/fake_profile_reader.h"

#include <cctype>

namespace quillon::test {

namespace {
// Both strings go through tolower byte by byte; the cast to unsigned char keeps bytes above 127
// from reaching tolower as negative values.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

// A repeated key is appended, not replaced, so the older value keeps winning: set("A","k","1")
// then set("a","K","2") leaves getString at "1".
void FakeProfileReader::set(const std::string& section, const std::string& key, const std::string& value) {
  for (Section& s : sections) {
    if (same(s.name, section)) {
      s.entries.emplace_back(key, value);
      return;
    }
  }
  sections.push_back({section, {{key, value}}});
}

std::string FakeProfileReader::getString(std::string_view file, std::string_view section,
                                         std::string_view key, std::string_view defaultValue) {
  filesAsked.emplace_back(file);
  for (const Section& s : sections) {
    if (!same(s.name, section)) continue;
    for (const auto& [k, v] : s.entries)
      if (same(k, key)) return v.substr(0, 255);
    // Only the first section with a matching name is searched; a missing key there falls to the
    // default.
    break;
  }
  return std::string(defaultValue);
}

std::vector<std::string> FakeProfileReader::sectionNames(std::string_view file, size_t maxNames) {
  filesAsked.emplace_back(file);
  std::vector<std::string> names;
  for (const Section& s : sections)
    if (names.size() < maxNames) names.push_back(s.name.substr(0, 99));
  return names;
}

std::vector<std::pair<std::string, std::string>> FakeProfileReader::sectionEntries(std::string_view,
                                                                                   std::string_view section) {
  for (const Section& s : sections)
    if (same(s.name, section)) return s.entries;
  return {};
}

}  // namespace quillon::test
