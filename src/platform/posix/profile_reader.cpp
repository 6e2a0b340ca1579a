#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/platform.h"

namespace quillon {
namespace {

// Longest value a profile read hands out (the Windows reader's 256-byte buffers).
constexpr size_t kValueLength = 255;
constexpr size_t kSectionNameLength = 99;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// The Windows rules: "[name]" opens a section, "key=value" is an entry, a line that
// starts with ';' is a comment; blanks around names and values do not count, and one
// pair of quotes around a whole value is taken off.
std::vector<Section> parse(const std::string& text) {
  std::vector<Section> sections;
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      const std::string_view name =
          close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      sections.push_back({std::string(trim(name)), {}});
      continue;
    }
    if (sections.empty()) continue;  // entries before any section belong to none
    const size_t eq = line.find('=');
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    sections.back().entries.emplace_back(std::string(key), std::string(value));
  }
  return sections;
}

class PosixProfileReader : public ProfileReader {
 public:
  std::string getString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view defaultValue) override {
    const std::vector<Section>& all = load(file);
    for (const Section& s : all) {
      if (!sameName(s.name, section)) continue;
      for (const auto& [k, v] : s.entries)
        if (sameName(k, key)) return v.substr(0, kValueLength);
      break;  // only the first section of a name is looked at
    }
    // Like the Windows reader, trailing blanks of the default do not count.
    std::string_view d = defaultValue.substr(0, kValueLength);
    while (!d.empty() && blank(d.back())) d.remove_suffix(1);
    return std::string(d);
  }

  std::vector<std::string> sectionNames(std::string_view file, size_t maxNames) override {
    std::vector<std::string> names;
    for (const Section& s : load(file)) {
      if (names.size() >= maxNames) break;
      names.push_back(s.name.substr(0, kSectionNameLength));
    }
    return names;
  }

  std::vector<std::pair<std::string, std::string>> sectionEntries(std::string_view file,
                                                                  std::string_view section) override {
    for (const Section& s : load(file)) {
      if (!sameName(s.name, section)) continue;
      auto entries = s.entries;
      for (auto& e : entries) e.second.resize(std::min(e.second.size(), kValueLength));
      return entries;
    }
    return {};
  }

 private:
  // The start-up reads one file 258 times in a row; it is parsed again only when it
  // changed on disk.
  const std::vector<Section>& load(std::string_view file) {
    std::string path(file);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      // Names written the Windows way (".\quillon.ini") work here too.
      std::string slashed = path;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      if (slashed == path || ::stat(slashed.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cachePath_.clear();
        sections_.clear();
        return sections_;
      }
      path = slashed;
    }
    if (path == cachePath_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec && st.st_size == size_ && st.st_ino == inode_)
      return sections_;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sections_ = in || in.eof() ? parse(text) : std::vector<Section>{};
    cachePath_ = path;
    mtime_ = st.st_mtim;
    size_ = st.st_size;
    inode_ = st.st_ino;
    return sections_;
  }

  std::string cachePath_;
  timespec mtime_{};
  off_t size_ = 0;
  ino_t inode_ = 0;
  std::vector<Section> sections_;
};

}  // namespace

std::unique_ptr<ProfileReader> makeProfileReader() { return std::make_unique<PosixProfileReader>(); }

}  // namespace quillon
