/*
 * Derives the running program's folder from its own path, keeping the trailing slash.
 */
#include <string>

#include "platform/child_processes.h"
#include "platform/platform.h"

namespace quillon {

std::string programDirectory() {
  const std::string path = ownProgramPath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // slash + 1 keeps the slash: "/opt/q/run" gives "/opt/q/".
  return path.substr(0, slash + 1);
}

}  // namespace quillon
