#pragma once
// Lua scripts on the engine: the global table q holds the engine's operations, a failed
// call raises a Lua error with its reason, and the run ends with an exit code as the
// command-line actions do.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hardcopy/module_table.h"
#include "terminal/script_entry.h"
#include "terminal/services.h"

namespace quillon {

struct ScriptOutcome {
  enum class End {
    Done,       // the script ended, or called os.exit
    Error,      // an error it raised or a failed call it did not handle
    Unusable,   // it could not be read or does not compile
    Stopped,    // the stop request (ESC) ended it
  };
  End end = End::Done;
  int exitCode = 0;     // the run's exit code: 0, os.exit's, 1 for an error, 2 unusable
  std::string message;  // the error, "FILE:LINE: reason" where the script has a line
};

struct ScriptIo {
  // Each print(): its text (tab-separated values) without the line end.
  std::function<void(std::string_view line)> print;
  // Asked in every wait (and now and then between): true ends the script there.
  std::function<bool()> stopRequested;
};

// Runs the script file on the target the services are connected to; args are the
// script's arg[1]... (arg[0] is the file).
ScriptOutcome runScript(Services& s, hardcopy::ModuleTable& table, const std::string& file,
                        const std::vector<std::string>& args, const ScriptIo& io);

// `--script FILE [ARG...]`: takes it and everything after it out of args. false with the
// reason in error for a --script without a file; file stays "" without --script.
bool takeScriptOption(std::vector<std::string>& args, std::string& file, std::vector<std::string>& scriptArgs,
                      std::string& error);

// The running terminal's way to scripts (CTRL+F11): print() lines and the end on its
// console, ESC through its key watch.
class TerminalScripts final : public ScriptEntry {
 public:
  std::string runInTerminal(Services& s, const std::string& file) override;

 private:
  hardcopy::ModuleTable table_;
};

}  // namespace quillon
