#include "platform/processes.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/child_processes.h"
#include "platform/platform.h"
#include "platform/win32/error_text.h"
#include "platform/win32/processes_win32.h"
#include "platform/win32/window_bus_win32.h"

namespace quillon {

std::string quoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there each one is doubled, and the
    // quote itself is escaped.
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: backslashes before it are doubled as well.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string buildCommandLine(const std::string& path, const std::vector<std::string>& arguments) {
  // The program name is read up to the next quote, without escapes, so it is only
  // wrapped in quotes (a path cannot hold a quote).
  // Appended piece by piece: mingw's GCC 12 misreads operator+ on a temporary as an
  // overlapping copy (a false -Wrestrict that -Wno-restrict does not silence there).
  std::string line;
  line.reserve(path.size() + 2);
  line += '"';
  line += path;
  line += '"';
  for (const std::string& a : arguments) {
    line += ' ';
    line += quoteArgument(a);
  }
  return line;
}

namespace {

class Win32Processes : public Processes {
 public:
  int launchProgram(const std::string& path, const std::vector<std::string>& arguments) override {
    std::string line = buildCommandLine(path, arguments);
    const size_t slash = path.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNOACTIVATE;
    PROCESS_INFORMATION pi{};
    // A console of its own is not wanted either: the simulator has a window, and it must
    // neither read the keys meant for the terminal nor write into its screen.
    const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                                   NORMAL_PRIORITY_CLASS | DETACHED_PROCESS, nullptr,
                                   dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (!ok) {
      error_ = windowsErrorText(GetLastError());
      return 0;
    }
    error_.clear();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
  }
  std::string lastError() const override { return error_; }
  std::string programSuffix() const override { return ".EXE"; }

 private:
  std::string error_;
};

}  // namespace

std::unique_ptr<Processes> makeProcesses() { return std::make_unique<Win32Processes>(); }

std::string programDirectory() {
  // The program file itself, whatever folder the program was started from.
  const std::string path = ownProgramPath();
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

}  // namespace quillon
