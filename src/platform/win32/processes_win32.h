#pragma once
#include <string>
#include <vector>

namespace quillon {

// One argument quoted so that the started program's C runtime (CommandLineToArgvW
// rules) gets it back unchanged: blanks, tabs, quotes and backslashes before a quote.
std::string quoteArgument(const std::string& argument);
// The whole command line: the program path, then every argument, each quoted as needed.
std::string buildCommandLine(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace quillon
