/*
 * Turns the command line's action options into an ActionPlan, checks that no two of its files
 * clash, and runs the plan. takeActionOptions parses and validates the options, keeping only the
 * first error, and sharedFileError rejects file names that would spoil each other. runActions
 * hands each action to Runner, which calls the Engine and turns its Outcome into report lines and
 * an exit code. Every action becomes a TestRecord, with those after the first failure marked as
 * not run, and writeResults writes the JUnit and report files. ReportConsole turns console text
 * into info lines, and StreamReport prints results to stdout and everything else to stderr.
 */
#include "automation/actions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "automation/engine.h"
#include "automation/results.h"
#include "automation/screen_test.h"
#include "hardcopy/picture_file.h"
#include "core/text_escapes.h"
#include "platform/text_format.h"

namespace quillon {

namespace {

bool parseCount(const std::string& text, long& value) {
  // Digits only, at most nine, so the value stays below 2^31 and fits a long anywhere. An empty
  // string, a sign or a tenth digit is refused: "0255" gives 255, while "-1" and "1234567890"
  // fail.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stol(text);
  return true;
}

// The lines and the exit code of a comparison: the count (or the sizes) always, a
// reference that is missing or unreadable as the error that ends the run.
int reportComparison(const ComparisonRecord& r, ActionReport& report) {
  using Change = ComparisonRecord::ReferenceChange;
  // Only an unreadable result whose reference was not just recorded counts as an error line. Every
  // other result, a difference included, is a result line.
  if (r.result == ComparisonRecord::Result::Unreadable && r.referenceChange != Change::Recorded)
    report.error(r.message);
  else
    report.result(r.message);
  if (!r.diff.empty()) report.info("differences marked in " + r.diff);
  if (!r.diffError.empty()) report.error(r.diffError);
  if (!r.note.empty()) report.result(r.note);
  // A reference error overrides the comparison's own verdict: the action fails even if the pixels
  // matched.
  if (!r.referenceError.empty()) {
    report.error(r.referenceError);
    return action_exit::Failure;
  }
  // Done when the comparison passed, Differ otherwise.
  return r.passed() ? action_exit::Done : action_exit::Differ;
}

// The actions as calls of the engine: each reports what its call returned, in the
// lines and exit codes the command line has always had.
class Runner final {
 public:
  Runner(Services& s, ActionReport& report, hardcopy::ModuleTable& table)
      : s_(s), report_(report), engine_(s, table) {
    // engine_ is a member, so these callbacks that capture this never outlive the Runner they
    // report through.
    engine_.progress = [this](std::string_view what, uint64_t done, uint64_t total, std::string_view unit) {
      report_.progress(what, done, total, unit);
    };
    engine_.note = [this](std::string_view line) { report_.info(line); };
  }

  // What the trace has gathered into its file, as the main loop does once a pass: a run
  // that is killed keeps its trace up to the last look. false, once said, when the
  // trace file could not take it.
  bool traceWritten() {
    std::string why;
    // On failure the engine fills why, and it is reported here before returning false.
    if (engine_.traceWritten(why)) return true;
    report_.error(why);
    return false;
  }

  int run(const Action& a) {
    switch (a.kind) {
      case Action::Kind::Type: return type(a.value);
      case Action::Kind::Send: return send(a.value);
      case Action::Kind::Identify: return identify();
      case Action::Kind::SetClock: return setClock();
      case Action::Kind::Hardcopy: return takeHardcopy(a.value);
      case Action::Kind::Compare: return compare(a);
      case Action::Kind::Expect: return expect(a.value, a.limit);
      case Action::Kind::Capture: return capture(a.value, a.limit);
    }
    // Reached only for a kind outside the enumerators listed above.
    return action_exit::Usage;
  }

  // The record of the last --compare, once: for the run's results.
  std::optional<ComparisonRecord> takeComparison() { return std::exchange(lastComparison_, std::nullopt); }

 private:
  // Every engine failure ends the action with Failure, its reason as the error line.
  int failed(const Outcome& o) {
    report_.error(o.reason);
    return action_exit::Failure;
  }

  int type(const std::string& bytes) {
    if (const Outcome o = engine_.type(bytes); !o.ok()) return failed(o);
    report_.info(formatText("typed %zu bytes", bytes.size()));
    return action_exit::Done;
  }

  int send(const std::string& file) {
    const Outcome o = engine_.sendFile(file);
    // Only when the console is a ReportConsole: its unfinished last line is reported now, so the
    // sending's own text comes before any error or "sent" line.
    if (ReportConsole* rc = dynamic_cast<ReportConsole*>(&s_.console)) rc->flush();
    if (!o.ok()) return failed(o);
    report_.info("sent " + file);
    return action_exit::Done;
  }

  int identify() {
    Identity id;
    const Outcome o = engine_.identify(id);
    // The identification text is reported even when the call failed, ahead of the error.
    if (!id.text.empty()) report_.result("identification: " + id.text);
    if (!o.ok()) return failed(o);
    if (id.typeKnown)
      report_.result(formatText("module type: %s, %dx%d, %d colours", id.type.c_str(), id.width, id.height,
                                id.colours));
    return action_exit::Done;
  }

  int setClock() {
    if (const Outcome o = engine_.setClock(); !o.ok()) return failed(o);
    report_.info("clock set");
    return action_exit::Done;
  }

  int takeHardcopy(const std::string& file) {
    HardcopyResult r;
    if (const Outcome o = engine_.hardcopy(file, r); !o.ok()) return failed(o);
    report_.info("hardcopy saved as " + r.file);
    // The name the engine actually saved under, which the next --compare reads.
    lastHardcopy_ = r.file;
    return action_exit::Done;
  }

  int compare(const Action& a) {
    // takeActionOptions refuses a --compare with no --hardcopy before it, and the loop in
    // runActions stops at a failed hardcopy, so lastHardcopy_ names the latest picture taken.
    ComparisonRecord r = compareScreens(lastHardcopy_, a.value, a.compare);
    const int code = reportComparison(r, report_);
    // Kept after reporting so runActions can take it with takeComparison for this action's test.
    lastComparison_ = std::move(r);
    return code;
  }

  int expect(const std::string& text, long withinMs) {
    ExpectResult r;
    // withinMs comes from parseCount, at most nine digits, so it fits uint32_t.
    if (const Outcome o = engine_.expect({text}, static_cast<uint32_t>(withinMs), r); !o.ok()) return failed(o);
    // A nonzero index means the text was seen.
    if (r.index != 0) {
      report_.info("seen: " + printableBytes(text));
      return action_exit::Done;
    }
    report_.error(formatText("'%s' not seen within %ld ms (received %llu bytes%s%s)", printableBytes(text).c_str(),
                             withinMs, static_cast<unsigned long long>(r.received), r.tail.empty() ? "" : ", ending: ",
                             printableBytes(r.tail).c_str()));
    return action_exit::NotSeen;
  }

  int capture(const std::string& file, long seconds) {
    // Opened before the first line is said, so that a file that cannot be written says
    // only that.
    if (OwnedFile probe(std::fopen(file.c_str(), "ab")); !probe) {
      report_.error("cannot write " + file + " (" + std::strerror(errno) + ")");
      return action_exit::Failure;
    }
    report_.info(formatText("capturing to '%s' for %ld s", file.c_str(), seconds));
    uint64_t count = 0;
    // The usage text gives 4294967 seconds as the longest; times 1000 that is 4294967000, just
    // under 2^32, so the product stays in uint32_t.
    if (const Outcome o = engine_.captureFor(file, static_cast<uint32_t>(seconds) * 1000u, count); !o.ok())
      return failed(o);
    report_.info(formatText("captured %llu bytes in '%s'", static_cast<unsigned long long>(count), file.c_str()));
    return action_exit::Done;
  }

  Services& s_;
  ActionReport& report_;
  Engine engine_;
  std::string lastHardcopy_;
  std::optional<ComparisonRecord> lastComparison_;
};

// An action as a test of the run's results: named as it was asked for.
TestRecord testOf(const Action& a) {
  // Builds the test's name from the option as typed. Type and expect values go through
  // printableBytes because they hold unescaped bytes, and the --within or --for limit is appended
  // as given.
  TestRecord t;
  switch (a.kind) {
    case Action::Kind::Type: t.kind = "type"; break;
    case Action::Kind::Send: t.kind = "send"; break;
    case Action::Kind::Identify: t.kind = "identify"; break;
    case Action::Kind::SetClock: t.kind = "set-clock"; break;
    case Action::Kind::Hardcopy: t.kind = "hardcopy"; break;
    case Action::Kind::Compare: t.kind = "compare"; break;
    case Action::Kind::Expect: t.kind = "expect"; break;
    case Action::Kind::Capture: t.kind = "capture"; break;
  }
  t.name = "--" + t.kind;
  if (a.kind == Action::Kind::Type || a.kind == Action::Kind::Expect) t.name += " " + printableBytes(a.value);
  else if (!a.value.empty()) t.name += " " + a.value;
  if (a.kind == Action::Kind::Expect) t.name += formatText(" --within %ld", a.limit);
  if (a.kind == Action::Kind::Capture) t.name += formatText(" --for %ld", a.limit);
  return t;
}

// What the run talked to and what answered, for the results.
void identifyRun(const Services& s, hardcopy::ModuleTable& table, RunIdentity& run) {
  const TerminalState& st = s.state;
  // A COM number of 1 or more means a real port, shown with its device path when there is one;
  // otherwise the selected simulator is named.
  if (st.comPort >= 1)
    run.port = st.portPath.empty() ? formatText("COM%d", st.comPort)
                                   : formatText("COM%d (%s)", st.comPort, st.portPath.c_str());
  else
    run.port = "simulator " + st.selectedSimulator();
  // The module's own name comes first, and the table's current row is joined to it with "; " when
  // both exist.
  if (st.moduleKind != 0) run.identification = st.moduleName;
  if (const hardcopy::ModuleType* t = table.currentRow()) {
    if (!run.identification.empty()) run.identification += "; ";
    // The name is printed with %.*s by its size, so it need not end in a null.
    run.identification += formatText("%.*s, %dx%d, %d colours", static_cast<int>(t->name.size()), t->name.data(),
                                     t->width, t->height, t->colours);
  }
}

// Writes the files the plan asked for; a file that cannot be written fails a run that
// had not failed already.
int writeResults(const ActionPlan& plan, const RunResults& results, ActionReport& report, int code) {
  std::string why;
  bool written = true;
  if (!plan.junitFile.empty()) {
    if (writeJunitFile(results, plan.junitFile, why)) report.info("results written to " + plan.junitFile);
    else written = false, report.error(why);
  }
  if (!plan.reportDir.empty()) {
    if (writeReportPage(results, plan.reportDir, why)) report.info("report written to " + plan.reportDir);
    else written = false, report.error(why);
  }
  // A file that could not be written turns only Done into Failure; for example, Differ (3) stays
  // 3.
  return !written && code == action_exit::Done ? action_exit::Failure : code;
}

}  // namespace

// Parses in one pass and goes on after an error, but fail keeps only the first message. Arguments
// that are not action options are handed back in args for the rest of the program.
ActionPlan takeActionOptions(std::vector<std::string>& args, bool scriptRun) {
  ActionPlan plan;
  static const struct {
    const char* name;
    Action::Kind kind;
    bool value;
  } kOptions[] = {
      {"--type", Action::Kind::Type, true},         {"--send", Action::Kind::Send, true},
      {"--identify", Action::Kind::Identify, false}, {"--set-clock", Action::Kind::SetClock, false},
      {"--hardcopy", Action::Kind::Hardcopy, true}, {"--compare", Action::Kind::Compare, true},
      {"--expect", Action::Kind::Expect, true},     {"--capture", Action::Kind::Capture, true},
  };
  std::vector<std::string> rest;
  auto fail = [&plan](std::string why) {
    if (plan.error.empty()) plan.error = std::move(why);
  };
  bool hardcopySeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Positional arguments and --list, --help and --version are not action options and pass
    // through.
    if (arg.rfind("--", 0) != 0 || arg == "--list" || arg == "--help" || arg == "--version") {
      rest.push_back(arg);
      continue;
    }
    // "--type=abc" splits into name and inline value; "--type abc" takes the next argument
    // instead.
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const bool inlineValue = eq != std::string::npos;
    // The value: after "=", or the next argument.
    auto value = [&](std::string& out) {
      if (inlineValue) {
        out = arg.substr(eq + 1);
        return true;
      }
      if (i + 1 >= args.size()) {
        fail(name + " needs a value");
        return false;
      }
      out = args[++i];
      return true;
    };
    // The plain flags accept no "=": "--quiet=1" matches none of these and ends up as an unknown
    // option.
    if (name == "--quiet" && !inlineValue) {
      plan.quiet = true;
      continue;
    }
    if (name == "--record" && !inlineValue) {
      plan.record = true;
      continue;
    }
    if (name == "--accept" && !inlineValue) {
      plan.accept = true;
      continue;
    }
    // These modify the last action, which must be a --compare. Masks accumulate, while a repeated
    // --tolerance or --max-diff replaces the earlier value.
    if (name == "--mask" || name == "--tolerance" || name == "--max-diff") {
      std::string v;
      if (!value(v)) continue;
      if (plan.actions.empty() || plan.actions.back().kind != Action::Kind::Compare) {
        fail(name + " belongs after a --compare");
        continue;
      }
      CompareOptions& o = plan.actions.back().compare;
      long n = 0;
      std::string why;
      ScreenRect rect;
      if (name == "--mask") {
        if (parseScreenRect(v, rect, why))
          o.masks.push_back(rect);
        else
          fail("--mask: " + why);
      } else if (name == "--tolerance") {
        if (parseCount(v, n) && n <= 255)
          o.tolerance = static_cast<int>(n);
        else
          fail("--tolerance needs a whole number from 0 to 255, not '" + v + "'");
      } else if (parseCount(v, n)) {
        o.maxDiff = n;
      } else {
        fail("--max-diff needs a whole number of pixels, not '" + v + "'");
      }
      continue;
    }
    if (name == "--junit" || name == "--report") {
      std::string v;
      if (!value(v)) continue;
      if (v.empty()) fail(name + " needs a value");
      (name == "--junit" ? plan.junitFile : plan.reportDir) = v;
      continue;
    }
    if (name == "--within" || name == "--for") {
      std::string v;
      long n = 0;
      if (!value(v)) continue;
      const Action::Kind owner = name == "--within" ? Action::Kind::Expect : Action::Kind::Capture;
      // --within takes any count of up to nine digits, zero included; --for must be from 1 to
      // kLongestCaptureSeconds.
      if (!parseCount(v, n) || (owner == Action::Kind::Capture && (n < 1 || n > kLongestCaptureSeconds))) {
        fail(name + " needs a whole number" +
             (owner == Action::Kind::Capture ? formatText(" of seconds from 1 to %ld", kLongestCaptureSeconds)
                                             : std::string(" of milliseconds")) +
             ", not '" + v + "'");
        continue;
      }
      // Only right after its owner: in "--expect x --type y --within 10", --within fails because
      // the last action is a --type.
      if (plan.actions.empty() || plan.actions.back().kind != owner) {
        fail(name + (owner == Action::Kind::Expect ? " belongs right after an --expect" : " belongs right after a --capture"));
        continue;
      }
      plan.actions.back().limit = n;
      continue;
    }
    const auto* option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                       [&name](const auto& o) { return name == o.name; });
    if (option == std::end(kOptions)) {
      fail("unknown option " + arg);
      continue;
    }
    Action a{option->kind, {}, 0, {}};
    if (option->value) {
      if (!value(a.value)) continue;
      if (a.value.empty()) {
        fail(name + " needs a value");
        continue;
      }
    } else if (inlineValue) {
      fail(name + " takes no value");
      continue;
    }
    // Escapes become bytes here, so the two characters \r become one CR byte.
    if (a.kind == Action::Kind::Type || a.kind == Action::Kind::Expect) {
      std::string bytes, why;
      if (!unescapeText(a.value, bytes, why)) {
        fail(name + ": " + why);
        continue;
      }
      a.value = bytes;
    }
    // The default is set when the action is created, so a --within that follows replaces it.
    if (a.kind == Action::Kind::Expect) a.limit = kDefaultExpectMs;
    if (a.kind == Action::Kind::Hardcopy) hardcopySeen = true;
    // hardcopySeen only knows arguments to the left, so a --compare before any --hardcopy is
    // refused even if one comes later.
    if (a.kind == Action::Kind::Compare && !hardcopySeen) {
      fail("--compare compares the picture of a --hardcopy before it");
      continue;
    }
    plan.actions.push_back(std::move(a));
  }
  // A --capture whose limit was never set by a --for after it is refused once all arguments have
  // been read.
  for (const Action& a : plan.actions)
    if (a.kind == Action::Kind::Capture && a.limit < 1) fail("--capture needs --for SECONDS after it");
  if (plan.quiet && plan.actions.empty()) fail("--quiet goes with an action");
  const bool compares = std::any_of(plan.actions.begin(), plan.actions.end(),
                                    [](const Action& a) { return a.kind == Action::Kind::Compare; });
  if ((plan.record || plan.accept) && !compares)
    fail(std::string(plan.record ? "--record" : "--accept") + " goes with a --compare");
  // Every action gets the flags, though only compare actions use them.
  for (Action& a : plan.actions) {
    a.compare.record = plan.record;
    a.compare.accept = plan.accept;
  }
  // A script run may write results without any action options, since the script supplies the
  // tests.
  if (plan.actions.empty() && !scriptRun && !plan.junitFile.empty()) fail("--junit goes with an action");
  if (plan.actions.empty() && !scriptRun && !plan.reportDir.empty()) fail("--report goes with an action");
  // args now holds only what was not consumed as an action option or value.
  args = std::move(rest);
  return plan;
}

// Returns the first clash as a message, or an empty string. identify maps each name to a
// FileIdentity, and sameFile decides whether two of them are one file.
std::string sharedFileError(const ActionPlan& plan, const std::string& traceFile,
                            const std::function<FileIdentity(const std::string&)>& identify) {
  struct Use {
    const char* option;
    const std::string* name;
    FileIdentity id;
    // Compare: the place of the hardcopy whose picture it compares.
    size_t compared = SIZE_MAX;
    bool written = false;  // Compare: its reference may be written (--record, --accept)
  };
  std::vector<Use> uses;
  // --trace and --junit are listed first, so in every pair checked below they are the earlier use
  // a.
  if (!traceFile.empty()) uses.push_back({"--trace", &traceFile, identify(traceFile)});
  // Written at the end, it would replace any file an action wrote or read.
  if (!plan.junitFile.empty()) uses.push_back({"--junit", &plan.junitFile, identify(plan.junitFile)});
  size_t lastHardcopy = SIZE_MAX;
  for (const Action& a : plan.actions) {
    const char* option = nullptr;
    switch (a.kind) {
      case Action::Kind::Send: option = "--send"; break;
      case Action::Kind::Hardcopy: option = "--hardcopy"; break;
      case Action::Kind::Compare: option = "--compare"; break;
      case Action::Kind::Capture: option = "--capture"; break;
      default: continue;
    }
    uses.push_back({option, &a.value, identify(a.value)});
    // Remembers this hardcopy's place so a following --compare can point at the picture it
    // compares.
    if (a.kind == Action::Kind::Hardcopy) lastHardcopy = uses.size() - 1;
    if (a.kind == Action::Kind::Compare) {
      uses.back().compared = lastHardcopy;
      uses.back().written = a.compare.record || a.compare.accept;
      // The marked differences would be written over the reference they were found with.
      const std::string& picture = lastHardcopy == SIZE_MAX ? std::string() : *uses[lastHardcopy].name;
      // differenceFileName(picture) is where this comparison marks its differences; a reference by
      // that name would be overwritten by the result of its own comparison.
      if (!picture.empty() && sameFile(identify(hardcopy::differenceFileName(picture)), uses.back().id))
        return formatText("--compare '%s' is the file the differences with --hardcopy '%s' are marked in",
                          a.value.c_str(), picture.c_str());
    }
  }
  auto is = [](const Use& u, std::string_view option) { return option == u.option; };
  for (size_t j = 0; j < uses.size(); ++j) {
    for (size_t i = 0; i < j; ++i) {
      const Use& a = uses[i];
      const Use& b = uses[j];
      // Actions run one after the other, so one file for two of them is mostly meant
      // (the same picture name for each --hardcopy, a capture sent back): refused are
      // the uses at the same time and the ones that undo each other.
      // A reference that is written undoes any picture or capture of the same name.
      auto writes = [&is](const Use& u) { return is(u, "--hardcopy") || is(u, "--capture"); };
      // The spoiling pairs are: trace or junit with anything, a capture and a hardcopy in either
      // order, a compare and its own hardcopy, and a written reference with any hardcopy or
      // capture. Two hardcopies of one name, or a capture later sent, pass.
      const bool spoils = is(a, "--trace") || is(a, "--junit") || (is(a, "--capture") && is(b, "--hardcopy")) ||
                          (is(a, "--hardcopy") && is(b, "--capture")) || b.compared == i ||
                          (a.written && writes(b)) || (b.written && writes(a));
      // Only a spoiling pair that names the same file is refused; pairs are checked by later use
      // first, then earlier.
      if (spoils && sameFile(a.id, b.id))
        return formatText("%s and %s name the same file '%s'", a.option, b.option, b.name->c_str());
    }
  }
  return {};
}

std::string actionUsageText() {
  return "Actions (run in the order given, then the program ends; no key is read):\n"
         "  --type TEXT      type TEXT to the module (escapes \\r \\n \\t \\\\ \\xHH)\n"
         "  --send FILE      send FILE as CTRL+F9 does (macros, shortcuts)\n"
         "  --identify       switch the protocol on and print the module's identification\n"
         "  --set-clock      set an omniLC module's clock to the PC's local time\n"
         "  --hardcopy FILE  the module's screen into FILE (.bmp, or PNG for .png)\n"
         "  --compare REF    after --hardcopy: compare with REF (.bmp or .png), pixel by\n"
         "                   pixel; differences are marked in FILE-diff.png\n"
         "  --mask X,Y,W,H   after --compare: leave this rectangle out (repeatable)\n"
         "  --tolerance N    after --compare: a pixel differs when a colour channel differs\n"
         "                   by more than N (0-255, default 0)\n"
         "  --max-diff N     after --compare: pass with up to N differing pixels\n"
         "  --record         a missing reference is written from the hardcopy and passes\n"
         "  --accept         a reference that differs is replaced by the hardcopy\n"
         "  --expect TEXT    wait until the module has sent TEXT (escapes as --type)\n"
         "  --within MS      after --expect: how long to wait (default 5000)\n"
         "  --capture FILE   capture what the module sends into FILE ...\n"
         "  --for SECONDS    ... for this long (needed after --capture, at most 4294967)\n"
         "  --quiet          print only errors and the values asked for\n"
         "  --junit FILE     the run's tests (each action and comparison) as JUnit XML\n"
         "  --report DIR     DIR/index.html: each comparison's pictures side by side\n"
         "                   (PNG files beside it), with the run's module, port and time\n"
         "                   (both written also when an action fails)\n"
         "  --script FILE [ARG...]  run the Lua script FILE instead (the rest are its arg[1]...);\n"
         "                   exit 0 at its end, os.exit's code, 1 on an error, 2 if it does not compile\n"
         "  --each PORTS     the same actions (or script) on every port named, in parallel,\n"
         "                   one Quillon per port: PORTS is a comma-separated list of COM\n"
         "                   numbers, device paths, URLs, quoted patterns of device paths and\n"
         "                   usb:VID:PID[:SERIAL] (* in SERIAL); {port} and {serial} in the\n"
         "                   arguments stand for each port's short name and USB serial\n"
         "  --jobs N         after --each: at most N modules at once (default all)\n"
         "  --timeout S      after --each: a module still running after S seconds fails\n"
         "                   (--junit with --each: one testcase per module)\n"
         "Exit codes with actions: 0 all done, 1 port, module or file failure,\n"
         "2 usage error, 3 pictures differ or a reference is missing or unreadable,\n"
         "4 expected text not seen.\n";
}

// A plan with a parse error runs nothing and returns Usage.
int runActions(Services& s, const ActionPlan& plan, ActionReport& report, hardcopy::ModuleTable& table) {
  if (!plan.error.empty()) {
    report.error(plan.error);
    return action_exit::Usage;
  }
  // Each action is a test of the run's results, kept whatever ends the run.
  RunResults results(plan.reportDir);
  results.run.started = localTimestamp();
  results.run.host = plan.host;
  const uint32_t runStart = s.clock.milliseconds();
  auto since = [&s](uint32_t start) { return (s.clock.milliseconds() - start) / 1000.0; };
  // kept is cleared before each action, so lastError and lastResult below belong to that action
  // alone.
  KeepingReport kept(report);
  Runner runner(s, kept, table);
  int code = action_exit::Done;
  size_t next = 0;
  // Stops at the first action that does not end Done.
  while (code == action_exit::Done && next < plan.actions.size()) {
    const Action& a = plan.actions[next++];
    kept.clear();
    const uint32_t start = s.clock.milliseconds();
    code = runner.run(a);
    // The trace file is brought up to date after each action that succeeded, and a failure to
    // write it fails the action.
    if (code == action_exit::Done && !runner.traceWritten()) code = action_exit::Failure;
    TestRecord t = testOf(a);
    t.seconds = since(start);
    t.comparison = runner.takeComparison();
    // A comparison's own name replaces the one built from the option.
    if (t.comparison) t.name = t.comparison->name;
    // Done passes, Differ and NotSeen fail, and any other code is an error.
    t.outcome = code == action_exit::Done ? TestRecord::Outcome::Passed
                : code == action_exit::Differ || code == action_exit::NotSeen ? TestRecord::Outcome::Failed
                                                                               : TestRecord::Outcome::Error;
    // The message is the comparison's message if there is one, else the last error for a failed
    // action or the last result for a passed one.
    t.message = t.comparison ? t.comparison->message : code != action_exit::Done ? kept.lastError : kept.lastResult;
    if (t.message.empty() && code != action_exit::Done) t.message = formatText("ended with exit code %d", code);
    results.add(std::move(t));
  }
  // Each action the loop did not reach still appears in the results as not run.
  for (; next < plan.actions.size(); ++next) {
    TestRecord t = testOf(plan.actions[next]);
    t.outcome = TestRecord::Outcome::NotRun;
    t.message = "not run: the run ended at an earlier failure";
    results.add(std::move(t));
  }
  // The run is done when the module has what was written, not a server in between.
  if (code == action_exit::Done && s.state.comPort >= 1 && !s.link.drainOutput()) {
    TestRecord t;
    t.name = "end of run";
    t.kind = "run";
    t.outcome = TestRecord::Outcome::Error;
    t.message = s.link.lineLost() ? formatText("the port COM%d was lost", s.state.comPort)
                                  : std::string("the bytes written had not left the serial server within the "
                                                "transfer time-out");
    report.error(t.message);
    results.add(std::move(t));
    code = action_exit::Failure;
  }
  results.run.seconds = since(runStart);
  identifyRun(s, table, results.run);
  return writeResults(plan, results, report, code);
}

// Without --junit or --report the script's code is returned unchanged and nothing is recorded.
int finishScriptResults(const Services& s, const ActionPlan& plan, RunResults& results, hardcopy::ModuleTable& table,
                        const std::string& script, int code, const std::string& message, ActionReport& report) {
  if (plan.junitFile.empty() && plan.reportDir.empty()) return code;
  TestRecord t;
  t.name = "--script " + script;
  t.kind = "script";
  // os.exit(3) and os.exit(4) say what the actions' codes say: a test that failed.
  t.outcome = code == action_exit::Done ? TestRecord::Outcome::Passed
              : code == action_exit::Differ || code == action_exit::NotSeen || code > action_exit::NotSeen
                  ? TestRecord::Outcome::Failed
                  : TestRecord::Outcome::Error;
  t.message = !message.empty() ? message : code != action_exit::Done ? formatText("ended with exit code %d", code) : "";
  // The script's time is taken from results, as the caller filled it in.
  t.seconds = results.run.seconds;
  results.add(std::move(t));
  results.run.host = plan.host;
  identifyRun(s, table, results.run);
  return writeResults(plan, results, report, code);
}

// Records a connect error for the target and marks every planned action as not run; the run
// returns Failure unless writeResults has a reason to change it.
int unreachedRun(const ActionPlan& plan, const std::string& target, const std::string& why, ActionReport& report) {
  report.error(why);
  RunResults results(plan.reportDir);
  results.run.started = localTimestamp();
  results.run.host = plan.host;
  results.run.port = target;
  TestRecord t;
  t.name = target;
  t.kind = "connect";
  t.outcome = TestRecord::Outcome::Error;
  t.message = why;
  results.add(std::move(t));
  for (const Action& a : plan.actions) {
    TestRecord n = testOf(a);
    n.outcome = TestRecord::Outcome::NotRun;
    n.message = "not run: " + target + " could not be reached";
    results.add(std::move(n));
  }
  return writeResults(plan, results, report, action_exit::Failure);
}

// Builds lines from console text: only a newline reports one, a backspace drops the last
// character, and a carriage return discards the line so far, so a redrawn percentage leaves just
// its last state.
void ReportConsole::write(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      // An empty line is the commands' spacing on a screen, nothing to report.
      if (!line_.empty()) report_.info(line_);
      line_.clear();
    } else if (c == '\b') {
      if (!line_.empty()) line_.pop_back();
    } else if (c == '\r') {
      line_.clear();
    } else {
      line_.push_back(c);
    }
  }
}

// Reports an unfinished line; a line of blanks alone is left unreported.
void ReportConsole::flush() {
  // Blanks written to be overwritten by a percentage are no text of their own.
  if (line_.find_first_not_of(' ') == std::string::npos) return;
  report_.info(line_);
  line_.clear();
}

// A progress bar is drawn with \r and no newline, so it is ended before any other output to keep
// that text off the bar's line.
void StreamReport::endBar() {
  if (!barShown_) return;
  std::fputs("\n", stderr);
  barShown_ = false;
}

void StreamReport::result(std::string_view line) {
  endBar();
  // errno is reset so a failing printf leaves its own cause. EIO stands in when none is set, and
  // only the first loss is kept for resultsWritten.
  errno = 0;
  if ((std::printf("%.*s\n", static_cast<int>(line.size()), line.data()) < 0 || std::fflush(stdout) != 0) &&
      lostErrno_ == 0)
    lostErrno_ = errno != 0 ? errno : EIO;
}

bool StreamReport::resultsWritten(std::string& why) const {
  if (lostErrno_ == 0) return true;
  why = std::strerror(lostErrno_);
  return false;
}

void StreamReport::info(std::string_view line) {
  // Reset even when quiet, so the first progress line after an info line prints whatever its
  // tenth.
  lastTenth_ = -1;
  if (quiet_) return;
  endBar();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void StreamReport::error(std::string_view line) {
  endBar();
  std::fprintf(stderr, "quillon: %.*s\n", static_cast<int>(line.size()), line.data());
}

void StreamReport::progress(std::string_view what, uint64_t done, uint64_t total, std::string_view unit) {
  // A total of 0 is skipped, which also avoids dividing by zero below.
  if (quiet_ || total == 0) return;
  if (bar_) {
    constexpr int kWidth = 30;
    // done is clamped to total: 50 of 200 fills 7 of the 30 places, followed by 23 dots.
    const int filled = static_cast<int>(std::min<uint64_t>(done, total) * kWidth / total);
    std::fprintf(stderr, "\r%.*s [%s%s] %llu/%llu %.*s ", static_cast<int>(what.size()), what.data(),
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), '.').c_str(),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 static_cast<int>(unit.size()), unit.data());
    std::fflush(stderr);
    barShown_ = true;
    return;
  }
  // A log reads best with a line at every tenth, not one per redraw.
  const int tenth = static_cast<int>(std::min<uint64_t>(done, total) * 10 / total);
  if (tenth == lastTenth_) return;
  lastTenth_ = tenth;
  std::fprintf(stderr, "%.*s: %llu of %llu %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
               static_cast<int>(unit.size()), unit.data());
}

}  // namespace quillon
