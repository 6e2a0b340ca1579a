#pragma once
// The one way the running terminal reaches the automation above it (actions, scripts):
// start-up hands the main loop a ScriptEntry in its services, and CTRL+F11 runs the
// script file the user names through it. The terminal itself knows no script language.
#include <string>

namespace quillon {

struct Services;

class ScriptEntry {
 public:
  virtual ~ScriptEntry() = default;
  // Runs the script file on the terminal's open port (or its selected simulator window)
  // until it ends. Its print() lines and its error are written to s.console as lines,
  // each begun with "\n" as the terminal's own lines are (the end's line follows them);
  // ESC, read from s.console (or s.keys) during any of its waits, ends it at that wait.
  // The port and the terminal's state stay as the script left them. Returns the one
  // line that says how it ended ("script ended", "script ended by ESC",
  // "FILE:LINE: reason"), for the terminal to show.
  virtual std::string runInTerminal(Services& s, const std::string& file) = 0;
};

}  // namespace quillon
