#pragma once
// The same work on many modules at once: one Quillon process per port, started and
// watched by this one, their lines passed on with the port's name in front, and one
// summary at the end.
#include <functional>
#include <string>
#include <vector>

#include "link/port_list.h"
#include "platform/child_processes.h"

namespace quillon {

// The options of a run over several ports, taken off the command line.
struct EachOptions {
  bool given = false;     // --each was on the command line
  std::string ports;      // its PORTS text
  int jobs = 0;           // --jobs: modules at once; 0 for all
  long timeoutSeconds = 0;  // --timeout: one module's longest run; 0 for none
  std::string junitFile;  // --junit: one testcase per module
  std::string error;      // a usage error
};

// Takes --each, --jobs, --timeout and --junit out of args (those before --script only:
// what follows is the script's), and leaves what each module's run is given.
EachOptions takeEachOptions(std::vector<std::string>& args);

// One port to run on.
struct EachTarget {
  std::string portArg;    // what -C takes: a COM number, a device path, a URL
  std::string shortName;  // ttyUSB3, COM7, bench-pi_7001
  std::string serial;     // the USB serial number, "" when not known
  std::string server;     // a network port's host:port, "" for a local one
  // {serial}'s value: the serial number, or the short name where there is none; made
  // fit for a file name.
  std::string fileSerial() const;
  // The line prefix: "[ttyUSB3 A1B2C3]".
  std::string label() const;
};

// What the ports named can be looked up in.
struct PortLookup {
  const PortList* ports = nullptr;
  std::function<std::string(int)> devicePath;  // a COM number's device, "" when none
  // The existing files a pattern with * ? [ ] names, in order; none where not offered.
  std::function<std::vector<std::string>(const std::string&)> glob;
};

// PORTS (comma-separated: COM numbers, COMn, device paths, rfc2217:// and socket:// URLs,
// patterns over device paths, usb:VID:PID[:SERIAL]) as the ports to run on, in order and
// each once. false with why set (what was looked for, and the ports there are) when an
// item names none or is not a port's name.
bool resolveEachPorts(const std::string& text, const PortLookup& lookup, std::vector<EachTarget>& targets,
                      std::string& why);

// A network URL's short name: host_port.
std::string networkShortName(const std::string& url);
// arg with every {port} and {serial} replaced by the target's.
std::string substituteTarget(const std::string& arg, const EachTarget& target);
// The usage error of a file every module would write (--hardcopy, --capture, --trace,
// --report without {port} or {serial}) when there are several modules; "" when none.
std::string sharedOutputError(const std::vector<std::string>& args, size_t modules);

// The usage error of two modules whose files come out under one name all the same (two
// adapters with one serial number, two ports of one short name); "" when each module's
// files are its own.
std::string clashingOutputError(const std::vector<std::string>& args, const std::vector<EachTarget>& targets);

// How one module's run ended.
struct ModuleOutcome {
  EachTarget target;
  bool done = false;
  std::string result;          // "done", or the failure's one line
  std::string identification;  // what the module answered, "" when not asked
  double seconds = 0;
  int order = 0;  // 1 for the first module to end, 2 for the next, ...
};

// The summary table, one row per module in the order given, with a heading.
std::string summaryTable(const std::vector<ModuleOutcome>& outcomes);

struct EachRunSetup {
  std::string program;                  // this program's file
  std::vector<std::string> moduleArgs;  // each module's arguments, before substitution
  std::vector<EachTarget> targets;
  int jobs = 0;
  long timeoutSeconds = 0;
  std::function<uint64_t()> nowMs;
  std::function<void(const std::string&)> out;  // a line for standard output (with \n)
  std::function<void(const std::string&)> err;  // a line for standard error
  // Standard error is a terminal that takes ANSI escapes: below the lines that stay, one
  // line per running module shows its latest step, redrawn in place; only its errors
  // stay. 0: plain prefixed lines. Otherwise the board's width in columns.
  int boardWidth = 0;
};

// Runs every module, passes their lines on and returns how each ended (in the targets'
// order).
std::vector<ModuleOutcome> runEachModule(ChildProcesses& children, const EachRunSetup& setup);

}  // namespace quillon
