#include "automation/actions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "automation/engine.h"
#include "automation/screen_test.h"
#include "core/text_escapes.h"
#include "platform/text_format.h"

namespace quillon {

namespace {

bool parseCount(const std::string& text, long& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stol(text);
  return true;
}

// The actions as calls of the engine: each reports what its call returned, in the
// lines and exit codes the command line has always had.
class Runner final {
 public:
  Runner(Services& s, ActionReport& report, hardcopy::ModuleTable& table)
      : s_(s), report_(report), engine_(s, table) {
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
      case Action::Kind::Compare: return compare(a.value);
      case Action::Kind::Expect: return expect(a.value, a.limit);
      case Action::Kind::Capture: return capture(a.value, a.limit);
    }
    return action_exit::Usage;
  }

 private:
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
    if (ReportConsole* rc = dynamic_cast<ReportConsole*>(&s_.console)) rc->flush();
    if (!o.ok()) return failed(o);
    report_.info("sent " + file);
    return action_exit::Done;
  }

  int identify() {
    Identity id;
    const Outcome o = engine_.identify(id);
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
    lastHardcopy_ = r.file;
    return action_exit::Done;
  }

  int compare(const std::string& reference) {
    const ComparisonRecord r = compareScreens(lastHardcopy_, reference, CompareOptions{});
    switch (r.result) {
      case ComparisonRecord::Result::Unreadable:
        report_.error(r.message);
        return action_exit::Failure;
      case ComparisonRecord::Result::SizesDiffer:
        report_.result(r.message);
        return action_exit::Differ;
      case ComparisonRecord::Result::Same:
      case ComparisonRecord::Result::Differ:
        break;
    }
    report_.result(r.message);
    if (r.differing == 0) return action_exit::Done;
    if (!r.diff.empty())
      report_.info("differences marked in " + r.diff);
    else
      report_.error(r.diffError);
    return action_exit::Differ;
  }

  int expect(const std::string& text, long withinMs) {
    ExpectResult r;
    if (const Outcome o = engine_.expect({text}, static_cast<uint32_t>(withinMs), r); !o.ok()) return failed(o);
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
    if (const Outcome o = engine_.captureFor(file, static_cast<uint32_t>(seconds) * 1000u, count); !o.ok())
      return failed(o);
    report_.info(formatText("captured %llu bytes in '%s'", static_cast<unsigned long long>(count), file.c_str()));
    return action_exit::Done;
  }

  Services& s_;
  ActionReport& report_;
  Engine engine_;
  std::string lastHardcopy_;
};

}  // namespace

ActionPlan takeActionOptions(std::vector<std::string>& args) {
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
    if (arg.rfind("--", 0) != 0 || arg == "--list" || arg == "--help" || arg == "--version") {
      rest.push_back(arg);
      continue;
    }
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
    if (name == "--quiet" && !inlineValue) {
      plan.quiet = true;
      continue;
    }
    if (name == "--within" || name == "--for") {
      std::string v;
      long n = 0;
      if (!value(v)) continue;
      const Action::Kind owner = name == "--within" ? Action::Kind::Expect : Action::Kind::Capture;
      if (!parseCount(v, n) || (owner == Action::Kind::Capture && (n < 1 || n > kLongestCaptureSeconds))) {
        fail(name + " needs a whole number" +
             (owner == Action::Kind::Capture ? formatText(" of seconds from 1 to %ld", kLongestCaptureSeconds)
                                             : std::string(" of milliseconds")) +
             ", not '" + v + "'");
        continue;
      }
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
    Action a{option->kind, {}, 0};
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
    if (a.kind == Action::Kind::Type || a.kind == Action::Kind::Expect) {
      std::string bytes, why;
      if (!unescapeText(a.value, bytes, why)) {
        fail(name + ": " + why);
        continue;
      }
      a.value = bytes;
    }
    if (a.kind == Action::Kind::Expect) a.limit = kDefaultExpectMs;
    if (a.kind == Action::Kind::Hardcopy) hardcopySeen = true;
    if (a.kind == Action::Kind::Compare && !hardcopySeen) {
      fail("--compare compares the picture of a --hardcopy before it");
      continue;
    }
    plan.actions.push_back(std::move(a));
  }
  for (const Action& a : plan.actions)
    if (a.kind == Action::Kind::Capture && a.limit < 1) fail("--capture needs --for SECONDS after it");
  if (plan.quiet && plan.actions.empty()) fail("--quiet goes with an action");
  args = std::move(rest);
  return plan;
}

std::string sharedFileError(const ActionPlan& plan, const std::string& traceFile,
                            const std::function<FileIdentity(const std::string&)>& identify) {
  struct Use {
    const char* option;
    const std::string* name;
    FileIdentity id;
    // Compare: the place of the hardcopy whose picture it compares.
    size_t compared = SIZE_MAX;
  };
  std::vector<Use> uses;
  if (!traceFile.empty()) uses.push_back({"--trace", &traceFile, identify(traceFile)});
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
    if (a.kind == Action::Kind::Hardcopy) lastHardcopy = uses.size() - 1;
    if (a.kind == Action::Kind::Compare) uses.back().compared = lastHardcopy;
  }
  auto is = [](const Use& u, std::string_view option) { return option == u.option; };
  for (size_t j = 0; j < uses.size(); ++j) {
    for (size_t i = 0; i < j; ++i) {
      const Use& a = uses[i];
      const Use& b = uses[j];
      // Actions run one after the other, so one file for two of them is mostly meant
      // (the same picture name for each --hardcopy, a capture sent back): refused are
      // the uses at the same time and the ones that undo each other.
      const bool spoils = is(a, "--trace") || (is(a, "--capture") && is(b, "--hardcopy")) ||
                          (is(a, "--hardcopy") && is(b, "--capture")) || b.compared == i;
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
         "  --expect TEXT    wait until the module has sent TEXT (escapes as --type)\n"
         "  --within MS      after --expect: how long to wait (default 5000)\n"
         "  --capture FILE   capture what the module sends into FILE ...\n"
         "  --for SECONDS    ... for this long (needed after --capture, at most 4294967)\n"
         "  --quiet          print only errors and the values asked for\n"
         "  --script FILE [ARG...]  run the Lua script FILE instead (the rest are its arg[1]...);\n"
         "                   exit 0 at its end, os.exit's code, 1 on an error, 2 if it does not compile\n"
         "Exit codes with actions: 0 all done, 1 port, module or file failure,\n"
         "2 usage error, 3 pictures differ, 4 expected text not seen.\n";
}

int runActions(Services& s, const ActionPlan& plan, ActionReport& report, hardcopy::ModuleTable& table) {
  if (!plan.error.empty()) {
    report.error(plan.error);
    return action_exit::Usage;
  }
  Runner runner(s, report, table);
  for (const Action& a : plan.actions) {
    const int code = runner.run(a);
    if (code != action_exit::Done) return code;
    if (!runner.traceWritten()) return action_exit::Failure;
  }
  // The run is done when the module has what was written, not a server in between.
  if (s.state.comPort >= 1 && !s.link.drainOutput()) {
    report.error(s.link.lineLost() ? formatText("the port COM%d was lost", s.state.comPort)
                                   : std::string("the bytes written had not left the serial server within the "
                                                 "transfer time-out"));
    return action_exit::Failure;
  }
  return action_exit::Done;
}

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

void ReportConsole::flush() {
  // Blanks written to be overwritten by a percentage are no text of their own.
  if (line_.find_first_not_of(' ') == std::string::npos) return;
  report_.info(line_);
  line_.clear();
}

void StreamReport::endBar() {
  if (!barShown_) return;
  std::fputs("\n", stderr);
  barShown_ = false;
}

void StreamReport::result(std::string_view line) {
  endBar();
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
  if (quiet_ || total == 0) return;
  if (bar_) {
    constexpr int kWidth = 30;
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
