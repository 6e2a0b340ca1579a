#pragma once
// Quillon without a person at the keyboard: actions named on the command line run in
// order against the module, each reporting what it did, and the run ends with an exit
// code a script can act on. Nothing is drawn full-screen and no key is read.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/screen_test.h"
#include "core/text_escapes.h"
#include "hardcopy/module_table.h"
#include "platform/console.h"
#include "platform/file_identity.h"
#include "terminal/services.h"

namespace quillon {

class RunResults;

// The exit codes of a run of actions.
namespace action_exit {
constexpr int Done = 0;
constexpr int Failure = 1;   // no module, refused, time-out, lost port, a file
constexpr int Usage = 2;     // unknown action, missing or bad value
constexpr int Differ = 3;    // the hardcopy is not the reference picture, or there is none
constexpr int NotSeen = 4;   // the expected text did not come in time
}  // namespace action_exit

struct Action {
  enum class Kind { Type, Send, Identify, SetClock, Hardcopy, Compare, Expect, Capture };
  Kind kind;
  std::string value;  // the text, file or reference; for Type and Expect already unescaped
  long limit = 0;     // Expect: milliseconds to wait; Capture: seconds to capture
  CompareOptions compare;  // Compare: its masks, tolerance and allowance, and the run's
                           // --record / --accept
};

struct ActionPlan {
  std::vector<Action> actions;
  bool quiet = false;
  bool record = false;  // a missing reference is made from the picture
  bool accept = false;  // a reference that differs is replaced by the picture
  std::string junitFile;  // --junit: the run's results as JUnit XML, "" for none
  std::string reportDir;  // --report: the page with the comparisons' pictures, "" for none
  std::string host;       // the machine's name, for the results
  std::string error;  // a usage error; the plan is not to be run
  bool any() const { return !actions.empty() || !error.empty(); }
};

// Default wait of --expect without --within.
constexpr long kDefaultExpectMs = 5000;
// The longest --for: its milliseconds still fit the clock's 32-bit count.
constexpr long kLongestCaptureSeconds = 4294967;

// Takes the action options (and --quiet) out of args, in order, and leaves every other
// argument for the terminal's own parsing. A value may follow as the next argument or
// after "=". --within and --for set the limit of the --expect or --capture before them,
// --mask, --tolerance and --max-diff the options of the --compare before them.
// scriptRun: a --script runs instead of actions, and --junit and --report take its
// comparisons.
ActionPlan takeActionOptions(std::vector<std::string>& args, bool scriptRun = false);

// The usage error of a run whose files would spoil each other, "" when there is none:
// the trace (written through the whole run) and any file an action names, a capture
// and a hardcopy into one file, a --compare whose reference is the picture it compares,
// and under --record or --accept a reference that is also a file the run writes.
// identify tells which file a name leads to (fileIdentity).
std::string sharedFileError(const ActionPlan& plan, const std::string& traceFile,
                            const std::function<FileIdentity(const std::string&)>& identify);

// The lines of the option list that --help shows for the actions.
std::string actionUsageText();

// Where a run reports. Results are lines on standard output, progress and errors go to
// standard error; a quiet run keeps errors and the values asked for (identification,
// differing pixels) only.
class ActionReport {
 public:
  virtual ~ActionReport() = default;
  // A result the user asked for.
  virtual void result(std::string_view line) = 0;
  // What was done, or a step of it.
  virtual void info(std::string_view line) = 0;
  // The one line that says why the run failed.
  virtual void error(std::string_view line) = 0;
  // How far a long step is (done of total units); ended by the next info or error.
  virtual void progress(std::string_view what, uint64_t done, uint64_t total, std::string_view unit) = 0;
};

// Runs the plan against the target the services are connected to (a port that is open,
// or a selected simulator window). Returns the run's exit code; the first failing action
// ends the run.
int runActions(Services& s, const ActionPlan& plan, ActionReport& report, hardcopy::ModuleTable& table);

// The results of a script's run: what it added (its comparisons) and its end as a test
// of its own (code and message as the run ends with them), written to the files the
// plan asks for. Returns code, or a failure when a file could not be written.
int finishScriptResults(const Services& s, const ActionPlan& plan, RunResults& results, hardcopy::ModuleTable& table,
                        const std::string& script, int code, const std::string& message, ActionReport& report);

// A run that could not reach its target (target: "COM3", "simulator X"): reports why,
// and its results (--junit, --report) say so, its actions not run. Returns Failure.
int unreachedRun(const ActionPlan& plan, const std::string& target, const std::string& why, ActionReport& report);

// The console of a run without a person: draws nothing, and no key ever comes. What the
// commands write there (a send's heading and percentages, their messages) is passed on
// to the report as lines, backspaced progress folded into the line it redraws.
class ReportConsole final : public Console {
 public:
  explicit ReportConsole(ActionReport& report) : report_(report) {}
  ~ReportConsole() override { flush(); }
  uint32_t waitingEvents() override { return 0; }
  bool readEvent(InputEvent&) override { return false; }
  void flushInput() override {}
  bool inputEnded() override { return true; }
  bool waitInput(int) override { return false; }
  bool interactive() override { return false; }
  void write(std::string_view text) override;
  void setAttribute(uint8_t attribute) override { attribute_ = attribute; }
  uint8_t attribute() const override { return attribute_; }
  void setTitle(std::string_view) override {}
  void writeHelpRow(std::string_view, uint8_t) override {}
  ScreenSize screenSize() override { return {}; }
  int cursorRow() override { return 1; }
  void moveCursor(int, int) override {}
  void clearScreen() override {}
  // Passes on a line begun but not ended.
  void flush() override;

 private:
  ActionReport& report_;
  std::string line_;
  uint8_t attribute_ = attr::White;
};

// The report on the process's standard streams. progressBar: stderr is a terminal, so
// progress redraws one line as a bar; otherwise it is a plain line now and then.
class StreamReport final : public ActionReport {
 public:
  StreamReport(bool quiet, bool progressBar) : quiet_(quiet), bar_(progressBar) {}
  void result(std::string_view line) override;
  void info(std::string_view line) override;
  void error(std::string_view line) override;
  void progress(std::string_view what, uint64_t done, uint64_t total, std::string_view unit) override;
  // false, with the reason, when a result did not reach standard output (a full disk, a
  // closed stream): the run has then failed, whatever its actions did.
  bool resultsWritten(std::string& why) const;

 private:
  void endBar();
  int lostErrno_ = 0;
  bool quiet_;
  bool bar_;
  bool barShown_ = false;
  int lastTenth_ = -1;  // plain progress: the last tenth reported
};

}  // namespace quillon
