#include "terminal/paste.h"

#include <cctype>
#include <cstdint>
#include <filesystem>

#include "core/terminal_state.h"
#include "platform/utf8.h"

namespace quillon {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    int more = 0;
    if (b < 0x80) more = 0;
    else if (b >= 0xC2 && b <= 0xDF) more = 1;
    else if (b >= 0xE0 && b <= 0xEF) more = 2;
    else if (b >= 0xF0 && b <= 0xF4) more = 3;
    else return false;
    if (s.size() - i <= static_cast<size_t>(more)) return false;
    uint32_t cp = more == 0 ? b : b & (0x7F >> (more + 1));
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms and surrogates are no UTF-8.
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kFileScheme = "file://";

bool isFileUri(std::string_view text) {
  if (text.size() < kFileScheme.size()) return false;
  for (size_t i = 0; i < kFileScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kFileScheme[i]) return false;
  return true;
}

// The path of a file:// URI on this machine ("file:///p", "file://localhost/p"), %XX
// decoded; "" for a URI of another host or a broken one.
std::string uriPath(std::string_view uri) {
  uri.remove_prefix(kFileScheme.size());
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return {};
  uri.remove_prefix(slash);
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path.push_back(uri[i]);
      continue;
    }
    if (i + 2 >= uri.size()) return {};
    const int hi = hexValue(uri[i + 1]), lo = hexValue(uri[i + 2]);
    if (hi < 0 || lo < 0) return {};
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // A drive path travels as file:///C:/dir/file; the drive letter starts the path, and
  // its separators are the ones drive paths are written with.
  if (path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) &&
      path[2] == ':') {
    path.erase(0, 1);
    for (char& c : path)
      if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

std::string pastedPath(std::string_view text) {
  // One trailing line end: a path copied together with its line end is still a path.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")
    text.remove_suffix(2);
  else if (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  const std::string path = isFileUri(text) ? uriPath(text) : std::string(text);
  if (path.empty() || path.size() > kPathLength) return {};
  // Line ends left inside mean several lines; other control bytes are no file name a
  // user means, and must not reach a file question's prefilled text.
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
  return path;
}

bool namesExistingFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Windows turns a UTF-8 path into the wide one its file system takes; a narrow path
  // there is read in the locale's code page, and the conversion would refuse bytes
  // that are no UTF-8.
  if (isUtf8(path))
    return std::filesystem::is_regular_file(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size())),
        ec);
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

std::string utf8OfDelivered(std::u32string_view units) {
  std::string out;
  auto encode = [&out](char32_t cp) { appendUtf8(out, cp); };
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      encode(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u - 0xDC00));
    } else if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
      encode(0xFFFD);
    } else {
      encode(u);
    }
  }
  return out;
}

}  // namespace quillon
