#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillon {

// COM ports are no files in a folder: a pattern is matched against the port list instead.
std::vector<std::string> matchingPaths(const std::string&) { return {}; }

}  // namespace quillon
