/*
 * Turns a Windows error code into a single line for the user, trying English text first and then
 * the system's default language, trimming trailing line breaks, spaces and stops, and adding the
 * code.
 */
#include "platform/win32/error_text.h"

#include <algorithm>

namespace quillon {

std::string windowsErrorText(DWORD code) {
  char buf[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
  // A zero count means no English text was found; language 0 lets the system choose.
  if (n == 0)
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buf, sizeof buf, nullptr);
  std::string text(buf, std::min<DWORD>(n, sizeof buf));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error";
  return text + " (error " + std::to_string(code) + ")";
}

}  // namespace quillon
