/*
 * Expands a shell wildcard pattern into the paths it matches, using the C library's glob.
 */
#include <glob.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillon {

std::vector<std::string> matchingPaths(const std::string& pattern) {
  std::vector<std::string> paths;
  glob_t found{};
  // No match or an error leaves the list empty.
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  globfree(&found);
  return paths;
}

}  // namespace quillon
