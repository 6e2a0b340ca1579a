#include "terminal/startup.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/console_ops.h"
#include "console/file_dialogs.h"
#include "console/line_editor.h"
#include "terminal/chooser.h"
#include "terminal/connection_report.h"
#include "link/ftdi.h"
#include "link/link.h"
#include "link/network_device.h"
#include "link/network_ports.h"
#include "platform/child_processes.h"
#include "platform/dynamic_library.h"
#include "link/port_list.h"
#include "platform/null_window_bus.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/tcp_socket.h"
#include "platform/text_format.h"
#include "protocol/protocol.h"
#include "simulator/simulator_link.h"
#include "automation/actions.h"
#include "automation/each.h"
#include "automation/results.h"
#include "automation/script.h"
#include "terminal/capture.h"
#include "terminal/console_progress.h"
#include "terminal/main_loop.h"
#include "terminal/settings.h"
#include "terminal/trace.h"
#include "terminal/traced_bus.h"
#include "terminal/view.h"

namespace quillon {

namespace {

// `quillon --list`: what the chooser would offer, one line each, on standard output.
int listConnections() {
  std::unique_ptr<ProfileReader> profile = makeProfileReader();
  std::map<int, std::string> pins = readPortPins(*profile, kSettingsFile);
  std::vector<NetworkPort> networkPorts = takeNetworkPins(pins);
  std::unique_ptr<PortSource> localSource = makePortSource(pins);
  NetworkPortSource portSource(*localSource, std::move(networkPorts));
  std::unique_ptr<DynamicLibrary> ftdiLibrary = makeDynamicLibrary();
  FtdiBinding ftdi(*ftdiLibrary, ftdiLibraryFileName());
  ftdi.loadFtdiLibrary();
  const PortList ports = buildPortList(portSource, ftdi.findFtdiSerial(kAdapterSerial) == 1);
  std::unique_ptr<WindowBus> bus = makeWindowBus("QuillonList", "Quillon port list");
  if (!bus) bus = std::make_unique<NullWindowBus>();
  if (!bus->error().empty())
    std::fprintf(stderr, "quillon: running simulators not listed: %s\n", bus->error().c_str());
  std::unique_ptr<Processes> processes = makeProcesses();
  const std::vector<std::string> lines =
      connectionReport(ports, *bus, *profile, programDirectory(), processes->programSuffix());
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  if (lines.empty()) std::fprintf(stderr, "quillon: no COM port and no simulator found\n");
  return 0;
}

constexpr const char* kEachUsage =
    "usage: quillon --each PORTS [--jobs N] [--timeout SECONDS] [--junit FILE] -B BAUD ACTIONS...\n"
    "       quillon --each PORTS [--jobs N] [--timeout SECONDS] [--junit FILE] -B BAUD --script FILE ARG...\n";

// `quillon --each PORTS ...`: one Quillon per port, run from here, and the summary.
int runEach(const EachOptions& each, const std::vector<std::string>& moduleArgs) {
  auto usageError = [](const std::string& why) {
    std::fprintf(stderr, "quillon: %s\n%s", why.c_str(), kEachUsage);
    return action_exit::Usage;
  };
  if (!each.error.empty()) return usageError(each.error);
  // What every module would refuse is refused once, here.
  std::vector<std::string> check = moduleArgs;
  std::string scriptFile, scriptError, traceFile, traceError;
  std::vector<std::string> scriptArgs;
  if (!takeScriptOption(check, scriptFile, scriptArgs, scriptError)) return usageError(scriptError);
  if (!takeTraceOption(check, traceFile, traceError)) return usageError(traceError);
  const ActionPlan plan = takeActionOptions(check);
  if (!plan.error.empty()) return usageError(plan.error);
  if (plan.actions.empty() && scriptFile.empty()) return usageError("--each needs actions or a script to run");
  if (!scriptFile.empty() && !plan.actions.empty()) return usageError("--script runs without the actions");
  for (const std::string& a : check)
    if (a.rfind("-C", 0) == 0) return usageError("--each names the ports: " + a + " is not taken with it");

  std::unique_ptr<ProfileReader> profile = makeProfileReader();
  std::map<int, std::string> pins = readPortPins(*profile, kSettingsFile);
  std::vector<NetworkPort> networkPorts = takeNetworkPins(pins);
  std::unique_ptr<PortSource> localSource = makePortSource(pins);
  NetworkPortSource portSource(*localSource, std::move(networkPorts));
  const PortList ports = buildPortList(portSource, false);
  PortLookup lookup;
  lookup.ports = &ports;
  lookup.devicePath = [&portSource](int n) { return portSource.devicePath(n); };
  lookup.glob = matchingPaths;
  std::vector<EachTarget> targets;
  std::string why;
  if (!resolveEachPorts(each.ports, lookup, targets, why)) return usageError(why);
  if (const std::string shared = sharedOutputError(moduleArgs, targets.size()); !shared.empty())
    return usageError(shared);
  if (const std::string clash = clashingOutputError(moduleArgs, targets); !clash.empty()) return usageError(clash);
  if (!each.junitFile.empty() && (each.junitFile.find("{port}") != std::string::npos ||
                                  each.junitFile.find("{serial}") != std::string::npos))
    return usageError("--junit with --each is the run's one file, one testcase per module: no {port} in it");

  EachRunSetup setup;
  setup.program = ownProgramPath();
  if (setup.program.empty()) {
    std::fprintf(stderr, "quillon: cannot find this program's own file to start it per port\n");
    return action_exit::Failure;
  }
  setup.moduleArgs = moduleArgs;
  setup.targets = targets;
  setup.jobs = each.jobs;
  setup.timeoutSeconds = each.timeoutSeconds;
  setup.nowMs = monotonicMs;
  // One line per module redrawn in place, where the terminal takes the escapes for it.
  const char* term = std::getenv("TERM");
  if (standardErrorIsTerminal() && term && *term && std::string(term) != "dumb") setup.boardWidth = 80;
  setup.out = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };
  setup.err = [](const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  };
  const std::string started = localTimestamp();
  const uint64_t startMs = monotonicMs();
  std::unique_ptr<ChildProcesses> children = makeChildProcesses();
  const std::vector<ModuleOutcome> outcomes = runEachModule(*children, setup);
  bool allDone = true;
  for (const ModuleOutcome& o : outcomes) allDone = allDone && o.done;
  std::printf("\n%s", summaryTable(outcomes).c_str());
  std::fflush(stdout);
  int code = allDone ? action_exit::Done : action_exit::Failure;
  if (!each.junitFile.empty()) {
    RunResults results;
    results.run.port = each.ports;
    results.run.started = started;
    results.run.host = hostName();
    results.run.seconds = static_cast<double>(monotonicMs() - startMs) / 1000.0;
    for (const ModuleOutcome& o : outcomes) {
      TestRecord r;
      r.name = o.target.serial.empty() ? o.target.shortName : o.target.serial;
      r.kind = "module";
      r.seconds = o.seconds;
      r.outcome = o.done ? TestRecord::Outcome::Passed : TestRecord::Outcome::Error;
      r.message = o.done ? std::string("done") : o.result;
      r.message += " (port " + o.target.portArg + ")";
      if (!o.identification.empty()) r.message += "; identification: " + o.identification;
      results.add(std::move(r));
    }
    std::string junitWhy;
    if (!writeJunitFile(results, each.junitFile, junitWhy)) {
      std::fprintf(stderr, "quillon: %s\n", junitWhy.c_str());
      code = action_exit::Failure;
    }
  }
  return code;
}

}  // namespace

int runQuillon(int argc, char** argv) {
  holdClosedStandardStreams();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Many modules at once: this process only starts and watches one Quillon per port.
  if (EachOptions each = takeEachOptions(args); each.given) return runEach(each, args);
  // A script's arguments are its own: taken off before any option is looked for.
  std::string scriptFile, scriptError;
  std::vector<std::string> scriptArgs;
  const bool scriptTaken = takeScriptOption(args, scriptFile, scriptArgs, scriptError);
  // The trace of the line: taken off the command line before the actions and the settings
  // see it, so that an unattended run can be traced too, and started before the port
  // opens so that the opening is in it.
  std::string traceFile;
  {
    std::string traceError;
    if (!takeTraceOption(args, traceFile, traceError)) {
      std::fprintf(stderr, "quillon: %s\n", traceError.c_str());
      return 2;
    }
  }
  // Actions on the command line: the run is unattended, reports on the standard streams
  // and ends with an exit code of its own.
  ActionPlan plan = takeActionOptions(args, !scriptFile.empty());
  if (!plan.junitFile.empty() || !plan.reportDir.empty()) plan.host = hostName();
  const bool unattended = plan.any() || !scriptFile.empty() || !scriptTaken;
  StreamReport report(plan.quiet, standardErrorIsTerminal());
  auto usageError = [&report](const std::string& why) {
    report.error(why);
    std::fputs((usageText(portNaming()) + "\n" + actionUsageText()).c_str(), stderr);
    return action_exit::Usage;
  };
  if (!plan.error.empty()) return usageError(plan.error);
  if (!scriptTaken) return usageError(scriptError);
  if (!scriptFile.empty() && !plan.actions.empty()) return usageError("--script runs without the actions");
  // Before the trace starts: it empties its file.
  if (const std::string why = sharedFileError(plan, traceFile, fileIdentity); !why.empty()) return usageError(why);

  for (const std::string& a : args) {
    if (a == "--list") return listConnections();
    if (a == "--help" || a == "-h" || a == "-?") {
      std::fputs((usageText(portNaming()) + "\n" + actionUsageText()).c_str(), stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("quillon %s\n", QUILLON_VERSION);
      return 0;
    }
  }

  std::unique_ptr<Clock> clock = makeSystemClock();
  std::unique_ptr<ProfileReader> profile = makeProfileReader();
  TerminalState state;
  readSettings(*profile, kSettingsFile, state);
  std::map<int, std::string> pins = readPortPins(*profile, kSettingsFile);
  std::vector<NetworkPort> networkPorts = takeNetworkPins(pins);
  std::unique_ptr<PortSource> localSource = makePortSource(pins);
  NetworkPortSource portSource(*localSource, std::move(networkPorts));

  std::unique_ptr<Console> console =
      unattended ? std::unique_ptr<Console>(std::make_unique<ReportConsole>(report)) : makeConsole();
  PortList ports;
  View view(state, *console, ports);
  view.reset();

  // The maker's USB adapter is offered only when its library loads and the adapter is
  // attached; the binding's destructor unloads the library on every way out.
  std::unique_ptr<DynamicLibrary> ftdiLibrary = makeDynamicLibrary();
  FtdiBinding ftdi(*ftdiLibrary, ftdiLibraryFileName());
  ftdi.loadFtdiLibrary();
  ports = buildPortList(portSource, ftdi.findFtdiSerial(kAdapterSerial) == 1);
  const CommandLineResult cmd = parseCommandLine(args, state, ports, &portSource);
  if (unattended && !cmd.messages.empty()) {
    std::string why = cmd.messages.front();
    while (!why.empty() && (why.front() == '\n' || why.front() == ' ')) why.erase(0, 1);
    return usageError(why);
  }
  for (const std::string& m : cmd.messages) console->write(m);

  std::unique_ptr<WindowBus> bus = makeWindowBus("QuillonConsole", "Quillon");
  if (!bus) bus = std::make_unique<NullWindowBus>();
  if (!bus->error().empty())
    console->write("\nSimulator link not available: " + bus->error() + "\n");
  // Nothing is expected at the console window; a peer that sends anyway gets 0 at once
  // instead of waiting out its time-out.
  bus->setHandler([](uint32_t, uint64_t, int64_t) -> int64_t { return 0; });
  state.consoleWindow = bus->announcedWindow();

  std::unique_ptr<SerialDevice> localDevice = makeSerialDevice();
  NetworkSerialDevice networkDevice(makeTcpSocket(), *clock);
  PortDevice portDevice(*localDevice, networkDevice);
  SerialDevice* device = &portDevice;
  // Made before the link, which reports to it as long as the link lives.
  Trace trace(state, *clock);
  // The commands reach a simulator window through this, so that the trace shows its
  // bytes as a port's.
  TracedBus tracedBus(*bus);
  tracedBus.setObserver(&trace);
  Link link(state, *device, *clock, &ftdi);
  link.setPathResolver([&state, &portSource](int port) {
    if (port == state.comPort && !state.portPath.empty()) return state.portPath;
    return portSource.devicePath(port);
  });
  // The commands see the console through the key watch, so that keys pressed while
  // they wait for the module are read at once and ESC can end the wait.
  KeyWatch keys(*console);
  ConsoleSendProgress progress(keys);
  Protocol protocol(state, link, progress);
  // While a file question waits for the user, the main loop looks after the port.
  std::function<void()> whileAsking;
  const auto lookAfterLink = [&whileAsking] {
    if (whileAsking) whileAsking();
  };
  PromptFileDialogs prompt(keys);
  prompt.setWhileWaiting(lookAfterLink);
  // The system's dialogs where there are any, starting in the program's folder once the
  // chooser has found it; the bottom-line question otherwise.
  std::unique_ptr<FileDialogs> systemDialogs =
      makeSystemFileDialogs(prompt, [&state] { return state.programDir; }, lookAfterLink);
  FileDialogs& dialogs = systemDialogs ? *systemDialogs : prompt;
  Services services{{state, keys, protocol, tracedBus}, *clock, link, view, ports, dialogs, &keys};
  services.identifyFile = fileIdentity;
  link.setObserver(&trace);
  services.trace = &trace;
  // A file that cannot be written, not a wrong command line.
  if (!traceFile.empty() && !trace.start(traceFile)) {
    std::fprintf(stderr, "quillon: cannot write the trace file %s\n", trace.lastError().c_str());
    return action_exit::Failure;
  }

  if (unattended) {
    if (state.comPort >= 1 && state.baudRate >= 1) {
      if (link.openPort(state.comPort, state.baudRate) != 1) {
        const std::string path = state.portPath.empty() ? portSource.devicePath(state.comPort) : state.portPath;
        const std::string why = link.lastError().empty() ? path : link.lastError();
        return unreachedRun(plan, formatText("COM%d", state.comPort),
                            formatText("cannot open COM%d (%s)", state.comPort,
                                       why.empty() ? "no device for this number" : why.c_str()),
                            report);
      }
    } else if (state.simulatorIndex < 0) {
      return usageError(scriptFile.empty() ? "actions need a port (-C and -B) or a simulator's class name"
                                           : "a script needs a port (-C and -B) or a simulator's class name");
    } else if (!findSimulatorWindow(*bus, state)) {
      return unreachedRun(plan, "simulator " + state.selectedSimulator(),
                          "no simulator window of class " + state.selectedSimulator(), report);
    }
    hardcopy::ModuleTable table;
    int code = action_exit::Done;
    if (!scriptFile.empty()) {
      ScriptIo io;
      io.print = [&report](std::string_view line) { report.result(line); };
      RunResults results(plan.reportDir);
      results.run.started = localTimestamp();
      const uint32_t started = clock->milliseconds();
      if (!plan.junitFile.empty() || !plan.reportDir.empty()) io.results = &results;
      const ScriptOutcome o = runScript(services, table, scriptFile, scriptArgs, io);
      if (!o.message.empty()) std::fprintf(stderr, "%s\n", o.message.c_str());
      code = o.exitCode;
      std::string ending = o.message;
      // A capture the script left running ends with the run; what the file did not take
      // fails it as any file would.
      if (state.captureFile && std::fclose(state.captureFile.release()) != 0) {
        ending = "cannot write the capture " + state.captureName;
        report.error(ending);
        if (code == action_exit::Done) code = action_exit::Failure;
      }
      results.run.seconds = (clock->milliseconds() - started) / 1000.0;
      code = finishScriptResults(services, plan, results, table, scriptFile, code, ending, report);
    } else {
      code = runActions(services, plan, report, table);
    }
    link.closePort();
    // The trace's last lines, and the results, count as much as the actions: a script
    // that gets 0 relies on both being whole.
    trace.stop();
    if (!trace.endOfPass()) {
      report.error("Trace ended: cannot write " + trace.lastError());
      if (code == action_exit::Done) code = action_exit::Failure;
    }
    std::string why;
    if (!report.resultsWritten(why)) {
      report.error("cannot write the results to standard output (" + why + ")");
      if (code == action_exit::Done) code = action_exit::Failure;
    }
    return code;
  }

  std::string sessionNote;
  if (state.comPort >= 1 && state.baudRate >= 1) {
    if (link.openPort(state.comPort, state.baudRate) != 1) {
      if (looksLikePortUrl(state.portPath))
        console->write("\nError: cannot open " + state.portPath + "!");
      else
        console->write(formatText("\nError: cannot open COM%d!", state.comPort));
      const std::string path = state.portPath.empty() ? portSource.devicePath(state.comPort) : state.portPath;
      const std::string why = link.lastError().empty() ? path : link.lastError();
      console->write("\n (" + (why.empty() ? std::string("no device for this number") : why) + ")");
      console->write("\n press any key...");
      console->flush();
      waitKey(*console);
      console->write("\n");
      return 0;
    }
  } else if (state.simulatorIndex < 0) {
    std::unique_ptr<Processes> processes = makeProcesses();
    ChooserServices chooser{state, *console, link, ports, *bus, *profile, *clock, *processes,
                            programDirectory(), portNaming()};
    if (chooseConnection(chooser) != 1) {
      console->setAttribute(attr::White);
      console->write("\n");
      console->flush();
      return 0;
    }
    sessionNote = chooser.note;
  }

  state.hardcopyBaseName = hardcopyStartFolder(state.programDir) + "Hardcopy";
  view.prepareHelpLines(state.highBaudRates);
  view.showTitle(state.comPort);
  clearScreen(*console);
  view.showHelpLine(HelpLine::FunctionKeys);
  moveCursor(*console, 1, 2);
  // No errors, but what the user should know from the first line of the session: why a
  // USB adapter answers slower than it could, why no simulator answers.
  for (const std::string& note : {link.latencyNote(), sessionNote})
    if (!note.empty()) console->write(note + "\n");

  link.setWaitControl(&keys);
  std::unique_ptr<PortArrivals> arrivals = makePortArrivals();
  std::unique_ptr<EventWait> events = makeEventWait(*console, *device, *bus, arrivals.get());
  services.arrivals = arrivals.get();
  services.events = events.get();
  TerminalScripts scripts;
  services.scripts = &scripts;
  MainLoop loop(services);
  whileAsking = [&loop] { loop.whileAsking(); };
  loop.makePreview = makePreviewWindow;
  loop.narrowFileName = fileNameFromUtf8;
  std::unique_ptr<Clipboard> clipboard = makeClipboard(bus->receiverWindow());
  loop.clipboard = clipboard.get();
  const int code = loop.run();
  // The capture file is closed on every way out, so nothing captured is lost.
  closeCapture(state);
  if (code == 1) link.closePort();
  console->setAttribute(attr::White);
  console->write("\n");
  console->flush();
  return code;
}

}  // namespace quillon
