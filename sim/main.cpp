// quillon-sim: a virtual display module, and stand-ins for the editor and the
// hardcopy preview tool.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "options.h"
#include "transports.h"

namespace {

// Signal handlers can only reach process-wide flags.
quillon::sim::Signals* gSignals = nullptr;

void onSignal(int s) {
  if (!gSignals) return;
  if (s == SIGUSR1) gSignals->unplug = 1;
  else if (s == SIGUSR2) gSignals->replug = 1;
  else gSignals->stop = 1;
}

std::string programFolder() {
  char b[4096];
  const ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
  if (n <= 0) return "";
  std::string p(b, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon::sim;
  std::vector<std::string> args(argv, argv + argc);
  std::string iniPath = programFolder() + "simulator.ini";
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--ini") iniPath = args[i + 1];
  std::stringstream iniText;
  {
    std::ifstream in(iniPath);
    iniText << in.rdbuf();
  }
  Options o;
  std::string out, error;
  const int parsed = parseOptions(args, iniText.str(), o, out, error);
  if (parsed == 1) {
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  if (parsed == 2) {
    std::fprintf(stderr, "quillon-sim: %s (try --help)\n", error.c_str());
    return 2;
  }

  std::FILE* logFile = nullptr;
  if (o.logPath == "-") logFile = stderr;
  else if (!o.logPath.empty()) logFile = std::fopen(o.logPath.c_str(), "a");
  const EventLog log = [logFile](const std::string& line) {
    if (!logFile) return;
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
  };

  Signals sig;
  gSignals = &sig;
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int rc;
  if (o.mode == Mode::Editor || o.mode == Mode::PreviewTool) {
    rc = runTool(o, sig, log);
  } else {
    Line line(o.modules, o.faults, log);
    rc = o.mode == Mode::Window ? runWindow(o, line, sig, log) : runPty(o, line, sig, log);
  }
  gSignals = nullptr;
  if (logFile && logFile != stderr) std::fclose(logFile);
  return rc;
}
