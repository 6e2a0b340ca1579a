#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace quillon {
namespace {

// The text in the ANSI code page; false when a character has no place there (a
// replacement would name another file, or none).
bool ansiOf(const std::wstring& wide, std::string& out) {
  BOOL replaced = FALSE;
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr,
                                    &replaced);
  if (n <= 0 || replaced) return false;
  out.assign(static_cast<size_t>(n), '\0');
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), n, nullptr,
                             &replaced) == n &&
         !replaced;
}

}  // namespace

std::string fileNameFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return {};
  // Where the ANSI code page is UTF-8 itself, the narrow file functions take it as it is.
  if (GetACP() == CP_UTF8) return utf8;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n) != n) return {};
  std::string narrow;
  if (ansiOf(wide, narrow)) return narrow;
  // A letter the ANSI code page lacks: the short (8.3) name, where the volume keeps
  // one, names the same file in plain ASCII.
  DWORD length = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (length == 0) return {};
  std::wstring shortName(length, L'\0');
  length = GetShortPathNameW(wide.c_str(), shortName.data(), length);
  if (length == 0 || length >= shortName.size()) return {};
  shortName.resize(length);
  if (ansiOf(shortName, narrow)) return narrow;
  return {};
}

}  // namespace quillon
