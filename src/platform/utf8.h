#pragma once
// UTF-8 as Linux spells file names: the length of one well-formed sequence, and the
// sequence of a code point. For the consoles that show and edit such names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// Bytes of the well-formed UTF-8 sequence that `s` starts with (1 for ASCII); 0 when it
// starts with none (a stray or overlong byte, a surrogate, a cut sequence) or is empty.
inline size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b = at(0);
  if (b < 0x80) return 1;
  size_t n = 0;
  uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // U+D800..U+DFFF are no characters
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < n; ++i)
    if ((at(i) & 0xC0) != 0x80) return 0;
  return n;
}

// How many bytes of `name` make its first character as a console shows it: a whole
// UTF-8 sequence, or 1 for a byte that begins none; 0 for an empty name.
inline size_t utf8NameCharLength(std::string_view name) {
  if (name.empty()) return 0;
  const size_t n = utf8SequenceLength(name);
  return n ? n : 1;
}

// Appends the UTF-8 sequence of a code point; a surrogate or one beyond U+10FFFF
// becomes U+FFFD.
inline void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UTF-8 sequence of a code point; "" for a surrogate or one beyond U+10FFFF.
inline std::string utf8Of(char32_t c) {
  std::string out;
  if (c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) appendUtf8(out, c);
  return out;
}

// What a key typed into a file name adds on a system that spells names in UTF-8: the
// key's character as delivered, or the raw byte a terminal sent that was no UTF-8
// (kept as U+DC80..U+DCFF); "" for a control character or when nothing was delivered.
inline std::string utf8NameTextOf(char32_t delivered) {
  if (delivered >= 0xDC80 && delivered <= 0xDCFF) return std::string(1, static_cast<char>(delivered - 0xDC00));
  if (delivered < 0x20 || delivered == 0x7F || (delivered >= 0x80 && delivered < 0xA0)) return {};
  return utf8Of(delivered);
}

}  // namespace quillon
