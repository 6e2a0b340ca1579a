#pragma once
// quillon-sim's command line and its section of simulator.ini.
#include <string>
#include <utility>
#include <vector>

#include "line.h"

namespace quillon::sim {

enum class Mode { Pty, Window, Editor, PreviewTool };

struct Options {
  Mode mode = Mode::Pty;
  std::string windowClass;
  std::string link;             // --link: a symbolic link to the pty
  int toolSeconds = 0;          // --editor / --preview-tool: how long the port is wanted
  std::string holdPath;         // --hold: the device the tool keeps open once it asked
  bool toolIdle = false;        // --idle: the preview tool wants nothing before TakeHardcopy
  std::vector<ModuleConfig> modules;
  Faults faults;
  int baud = 0;                 // line pacing; 0: as fast as the pty goes
  std::string logPath;          // --log: one line per event ("-": standard error)
  std::string screenFile;       // --screen-file: the text on the screen, kept current
  std::string inputCodes;       // --input: bytes offered to the terminal as input codes
  int replugMs = -1;            // --replug: a new pty this long after an unplug
};

// The sections of a simulator.ini text, in file order, each with its key=value lines
// (keys in lower case).
using IniSections = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
IniSections parseIni(const std::string& text);

// Reads the command line (argv[0] included: a program started under the name of a
// simulator.ini section plays that simulator's window). Returns 0 to run, 1 when
// --help or --version was answered on out, 2 on a usage error (message in error).
int parseOptions(const std::vector<std::string>& args, const std::string& iniText,
                 Options& options, std::string& out, std::string& error);

// Unescapes \r, \n, \t, \\ and \xHH.
std::string unescape(const std::string& s);

}  // namespace quillon::sim
