// quillon-sim: a virtual display module, and stand-ins for the editor and the
// hardcopy preview tool.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host.h"
#include "options.h"
#include "platform/platform.h"
#include "transports.h"

int main(int argc, char** argv) {
  using namespace quillon::sim;
  std::vector<std::string> args(argv, argv + argc);
  // The last "--ini path" pair on the command line wins. It is scanned before parsing so the file
  // can be read and handed to parseOptions; an "--ini" given as the final argument is ignored.
  std::string iniPath = quillon::programDirectory() + "simulator.ini";
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--ini") iniPath = args[i + 1];
  std::stringstream iniText;
  {
    std::ifstream in(iniPath);
    // A missing or unreadable file leaves the text empty.
    iniText << in.rdbuf();
  }
  Options o;
  std::string out, error;
  const int parsed = parseOptions(args, iniText.str(), o, out, error);
  // A result of 1 means out holds text to print and the program ends successfully; 2 is an error;
  // any other value lets the run go on.
  if (parsed == 1) {
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  if (parsed == 2) {
    std::fprintf(stderr, "quillon-sim: %s (try --help)\n", error.c_str());
    return 2;
  }

  std::FILE* logFile = nullptr;
  // With "-" the log goes to stderr. An empty path, or a file that fails to open, leaves logFile
  // null, and the log then drops every line.
  if (o.logPath == "-") logFile = stderr;
  else if (!o.logPath.empty()) logFile = std::fopen(o.logPath.c_str(), "a");
  const EventLog log = [logFile](const std::string& line) {
    if (!logFile) return;
    std::fprintf(logFile, "%s\n", line.c_str());
    // Flushing each line keeps the log complete if the process ends abruptly.
    std::fflush(logFile);
  };

  Signals sig;
  installSignalHandlers(sig);

  int rc;
  if (o.mode == Mode::Editor || o.mode == Mode::PreviewTool) {
    rc = runTool(o, sig, log);
  } else {
    // Line lives only for the serving call, which uses it by reference.
    Line line(o.modules, o.faults, log);
    rc = o.mode == Mode::Window ? runWindow(o, line, sig, log) : runPty(o, line, sig, log);
  }
  if (logFile && logFile != stderr) std::fclose(logFile);
  return rc;
}
