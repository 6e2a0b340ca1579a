#include "platform/platform.h"

namespace quillon {

// File names here are bytes, and terminals and desktops deliver them in UTF-8 as the
// file system holds them.
std::string fileNameFromUtf8(const std::string& utf8) { return utf8; }

}  // namespace quillon
