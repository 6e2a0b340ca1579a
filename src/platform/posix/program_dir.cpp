#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace quillon {

std::string programDirectory() {
  // /proc/self/exe names the program file itself, whatever directory or symlink it was
  // started through.
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

}  // namespace quillon
