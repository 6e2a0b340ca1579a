#pragma once
// printf-style text, for every layer (the backends included, hence here at the bottom).
#include <cstdarg>
#include <cstdio>
#include <string>

// Lets the compiler check the arguments against the format; mingw names the printf
// its C library really uses (the GNU-compatible one).
#if defined(__MINGW_PRINTF_FORMAT)
#define QUILLON_PRINTF_FORMAT(formatAt, argumentsAt) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, formatAt, argumentsAt)))
#else
#define QUILLON_PRINTF_FORMAT(formatAt, argumentsAt) \
  __attribute__((format(printf, formatAt, argumentsAt)))
#endif

namespace quillon {

// The text printf would print, whatever its length.
QUILLON_PRINTF_FORMAT(1, 2) inline std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

}  // namespace quillon
