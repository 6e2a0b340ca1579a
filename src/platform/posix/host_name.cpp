/*
 * Reads this machine's host name, or an empty string on failure.
 */
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace quillon {

std::string hostName() {
  char name[256] = {};
  // One byte is held back so a truncated name stays zero-terminated.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace quillon
