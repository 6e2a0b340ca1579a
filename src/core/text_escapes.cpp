/*
 * Turns escaped text into raw bytes in one pass. It stops at the first bad escape with the reason
 * in error, and bytes then holds only what came before that escape.
 */
#include "core/text_escapes.h"

namespace quillon {

bool unescapeText(std::string_view text, std::string& bytes, std::string& error) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) {
      error = "a backslash ends the text (write \\\\ for one)";
      return false;
    }
    switch (text[i]) {
      case 'r': bytes.push_back('\r'); break;
      case 'n': bytes.push_back('\n'); break;
      case 't': bytes.push_back('\t'); break;
      case '\\': bytes.push_back('\\'); break;
      case 'x': {
        auto hex = [](char c) {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return -1;
        };
        // A digit missing at the end of the text counts as not hex. For example, "\x41" gives hi 4
        // and lo 1, which is byte 65.
        const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step, this moves past both hex digits.
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + text[i] + " (\\r \\n \\t \\\\ \\xHH)";
        return false;
    }
  }
  return true;
}

}  // namespace quillon
