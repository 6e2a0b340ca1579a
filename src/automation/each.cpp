/*
 * Runs one set of actions on many modules at once. takeEachOptions pulls --each, --jobs, --timeout
 * and --junit out of the arguments, resolveEachPorts turns the --each list into targets, and
 * sharedOutputError and clashingOutputError return an error for output file names that more than
 * one target would write. runEachModule starts this program once per target with -C and the
 * remaining arguments, {port} and {serial} filled in, keeps at most the given number of children
 * running, and splits their output into lines labelled with the target while recording each one's
 * result. summaryTable lays those outcomes out in aligned columns.
 */
#include "automation/each.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "link/usb_target.h"
#include "platform/text_format.h"

namespace quillon {

namespace {

std::string fileSafe(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (std::isalnum(u) || c == '.' || c == '-' || c == '_') ? c : '_';
  }
  return out;
}

// Both '/' and '\\' count as separators; a name with neither comes back whole.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isUrl(const std::string& text) { return text.find("://") != std::string::npos; }

// A '*', '?' or '[' anywhere makes an --each item a pattern rather than a path.
bool isPattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// "COM7" or "7": the number, else 0.
int comNumber(const std::string& text) {
  std::string digits = text;
  // The COM prefix is dropped, in any letter case, only when something follows it, so "COM" alone
  // stays and fails the digit test below.
  if (digits.size() > 3 && (digits[0] == 'C' || digits[0] == 'c') && (digits[1] == 'O' || digits[1] == 'o') &&
      (digits[2] == 'M' || digits[2] == 'm'))
    digits = digits.substr(3);
  // At most six digits keep stoi in range; "0" also comes back as 0, which callers read as no
  // number.
  if (digits.empty() || digits.size() > 6) return 0;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  return std::stoi(digits);
}

std::string trimmed(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

// The serial number the port list knows for a device path or COM number.
const PortEntry* entryFor(const PortLookup& lookup, const std::string& path, int number) {
  // Without a port list there is no entry; otherwise the first entry matching either the non-empty
  // path or the positive number wins.
  if (!lookup.ports) return nullptr;
  for (const PortEntry& e : lookup.ports->entries)
    if ((!path.empty() && e.path == path) || (number > 0 && e.port == number)) return &e;
  return nullptr;
}

// The ports as indented lines, each followed by its details, to end a "the ports there are:"
// message; " none" stands in when the list is empty or missing.
std::string existingPorts(const PortLookup& lookup) {
  std::string list;
  if (lookup.ports)
    for (const PortEntry& e : lookup.ports->entries) {
      list += "\n  " + (e.path.empty() ? formatText("COM%d", e.port) : e.path);
      if (!e.details.empty()) list += "  " + e.details;
    }
  return list.empty() ? std::string(" none") : list;
}

// The value of an option at args[i], as the next argument or after '='; nullptr when
// args[i] is not that option.
const std::string* optionValue(const std::vector<std::string>& args, size_t i, const std::string& name,
                               std::string& inlineValue) {
  // The result points into args or into inlineValue, so the caller's inlineValue must outlive its
  // use; a bare name as the last argument gives nullptr, as though the option were absent.
  const std::string& a = args[i];
  if (a == name) return i + 1 < args.size() ? &args[i + 1] : nullptr;
  if (a.rfind(name + "=", 0) == 0) {
    inlineValue = a.substr(name.size() + 1);
    return &inlineValue;
  }
  return nullptr;
}

}  // namespace

// Without a serial, {serial} falls back on the port's short name, made file-safe either way.
std::string EachTarget::fileSerial() const { return fileSafe(serial.empty() ? shortName : serial); }

// Example: shortName "ttyUSB0" with serial "A1B2" gives "[ttyUSB0 A1B2]"; a network target shows
// its server instead, and a second name equal to the first is left out.
std::string EachTarget::label() const {
  const std::string second = !serial.empty() ? serial : server;
  return "[" + shortName + (second.empty() || second == shortName ? "" : " " + second) + "]";
}

EachOptions takeEachOptions(std::vector<std::string>& args) {
  EachOptions o;
  std::vector<std::string> rest;
  size_t i = 0;
  // The value must parse completely as a base-10 number from low to 1000000, or into is left as it
  // was; only the first error of the whole scan is kept, so "--jobs=0" gives "--jobs needs a whole
  // number of at least 1: 0".
  auto number = [&o](const std::string& name, const std::string& v, long low, long& into) {
    char* end = nullptr;
    const long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < low || n > 1000000) {
      if (o.error.empty()) o.error = name + " needs a whole number of at least " + std::to_string(low) + ": " + v;
      return;
    }
    into = n;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything from --script on belongs to the script run and is passed on untouched by the loop
    // after this one.
    if (a == "--script") break;
    std::string name = a, value;
    bool hasValue = false;
    // Only an argument starting with "--" is split, at its first '=', so "--junit=a=b.xml" gives
    // the value "a=b.xml".
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    if (name != "--each" && name != "--jobs" && name != "--timeout" && name != "--junit") {
      rest.push_back(a);
      continue;
    }
    // Without '=' the next argument is the value even if it looks like an option; a name at the
    // very end records the error and takes nothing.
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        if (o.error.empty()) o.error = name + " needs a value";
        continue;
      }
      value = args[++i];
    }
    if (name == "--each") {
      o.given = true;
      o.ports = value;
      // A blank list still sets given, so the error is not dropped with the options below.
      if (trimmed(value).empty() && o.error.empty()) o.error = "--each needs the ports to run on";
    } else if (name == "--jobs") {
      long n = 0;
      number(name, value, 1, n);
      o.jobs = static_cast<int>(n);
    } else if (name == "--timeout") {
      number(name, value, 1, o.timeoutSeconds);
    } else {
      o.junitFile = value;
      if (value.empty() && o.error.empty()) o.error = "--junit needs the name of the file";
    }
  }
  for (; i < args.size(); ++i) rest.push_back(args[i]);
  // Without --each these options are the single run's own: nothing is taken.
  if (!o.given) return EachOptions{};
  // args keeps only the arguments not taken, in their order; without --each the early return above
  // leaves args unchanged and drops any error found.
  args = std::move(rest);
  return o;
}

std::string networkShortName(const std::string& url) {
  std::string rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?"));
  std::string out;
  for (char c : rest) {
    if (c == '[' || c == ']') continue;
    out += c == ':' ? '_' : c;
  }
  return fileSafe(out);
}

bool resolveEachPorts(const std::string& text, const PortLookup& lookup, std::vector<EachTarget>& targets,
                      std::string& why) {
  // On failure targets may already hold the items before the failing one, and why says what
  // failed.
  targets.clear();
  // The device each local target opens: a port named twice (by its number and its path,
  // or by a pattern and its identity) runs once, not twice on one line.
  std::vector<std::string> devices;
  // The key is the device path for a COM number the lookup can map, else portArg, so "3,COM3" adds
  // port 3 once; a URL is keyed by its own text.
  auto add = [&targets, &devices, &lookup](EachTarget t) {
    std::string device = t.portArg;
    if (const int n = comNumber(t.portArg); n > 0 && lookup.devicePath && !lookup.devicePath(n).empty())
      device = lookup.devicePath(n);
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) return;
    devices.push_back(device);
    targets.push_back(std::move(t));
  };
  // portArg is the number as digits when there is one, else the path; shortName is the device's
  // base name, or "COM7" for number 7 when no device path is known.
  auto local = [&lookup](const std::string& path, int number) {
    EachTarget t;
    t.portArg = number > 0 ? std::to_string(number) : path;
    std::string device = path;
    if (number > 0 && lookup.devicePath) device = lookup.devicePath(number);
    t.shortName = fileSafe(device.empty() ? formatText("COM%d", number) : baseName(device));
    if (const PortEntry* e = entryFor(lookup, path, number)) t.serial = e->usb.serial;
    return t;
  };
  size_t start = 0;
  // Items are comma-separated and trimmed, empty ones skipped; the `<=` lets an empty text or a
  // trailing comma yield one empty item, so an empty list ends at the "--each names no port"
  // error.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = trimmed(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    if (isUsbTargetText(item)) {
      UsbTarget target;
      // parseUsbTarget leaves its own reason in why.
      if (!parseUsbTarget(item, target, why)) return false;
      const std::vector<const PortEntry*> found = lookup.ports ? findUsbPorts(*lookup.ports, target)
                                                               : std::vector<const PortEntry*>{};
      if (found.empty()) {
        why = "no port matched " + item + "; the ports there are:" + existingPorts(lookup);
        return false;
      }
      for (const PortEntry* e : found) {
        // A matched entry is opened by its path when it has one, else by its COM number, and takes
        // its serial straight from the entry.
        EachTarget t = local(e->path, e->path.empty() ? e->port : 0);
        t.serial = e->usb.serial;
        add(std::move(t));
      }
    } else if (isUrl(item)) {
      EachTarget t;
      t.portArg = item;
      t.shortName = networkShortName(item);
      // server is host and port without path or query, shown in the label and the summary.
      std::string server = item.substr(item.find("://") + 3);
      t.server = server.substr(0, server.find_first_of("/?"));
      add(std::move(t));
    } else if (const int n = comNumber(item); n > 0) {
      add(local({}, n));
    } else if (isPattern(item)) {
      std::vector<std::string> paths = lookup.glob ? lookup.glob(item) : std::vector<std::string>{};
      // The port list's own devices match too, where the system offers no pattern search.
      if (lookup.ports)
        for (const PortEntry& e : lookup.ports->entries)
          if (!e.path.empty() && usbSerialMatches(item, e.path) &&
              std::find(paths.begin(), paths.end(), e.path) == paths.end())
            paths.push_back(e.path);
      if (paths.empty()) {
        why = "no port matched " + item + "; the ports there are:" + existingPorts(lookup);
        return false;
      }
      for (const std::string& p : paths) add(local(p, 0));
    } else if (item[0] == '/' || item.find('\\') != std::string::npos) {
      add(local(item, 0));
    } else {
      why = "not a port: " + item + " (a COM number, a device path, an rfc2217:// or socket:// URL, a pattern or "
            "usb:VID:PID[:SERIAL]); the ports there are:" + existingPorts(lookup);
      return false;
    }
  }
  if (targets.empty()) {
    why = "--each names no port";
    return false;
  }
  return true;
}

// One scan from left to right, so inserted text is never scanned again: "shot-{port}.png" for
// shortName "ttyUSB0" gives "shot-ttyUSB0.png", and other braces are copied as they are.
std::string substituteTarget(const std::string& arg, const EachTarget& target) {
  std::string out;
  for (size_t i = 0; i < arg.size();) {
    if (arg.compare(i, 6, "{port}") == 0) {
      out += target.shortName;
      i += 6;
    } else if (arg.compare(i, 8, "{serial}") == 0) {
      out += target.fileSerial();
      i += 8;
    } else {
      out += arg[i++];
    }
  }
  return out;
}

std::string sharedOutputError(const std::vector<std::string>& args, size_t modules) {
  // With one module a fixed name cannot be written twice; otherwise only the first output option
  // lacking both placeholders is reported, and arguments after --script are not checked.
  if (modules < 2) return {};
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--script") break;
    for (const char* option : {"--hardcopy", "--capture", "--trace", "--report"}) {
      std::string inlineValue;
      const std::string* v = optionValue(args, i, option, inlineValue);
      if (!v) continue;
      if (v->find("{port}") == std::string::npos && v->find("{serial}") == std::string::npos)
        return std::string(option) + " " + *v + " would be written by every module: put {port} or {serial} in the name";
    }
  }
  return {};
}

std::string clashingOutputError(const std::vector<std::string>& args, const std::vector<EachTarget>& targets) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--script") break;
    for (const char* option : {"--hardcopy", "--capture", "--trace", "--report"}) {
      std::string inlineValue;
      const std::string* v = optionValue(args, i, option, inlineValue);
      if (!v) continue;
      // Each substituted name maps to the first target that produced it; a second target with the
      // same name is the error, as "{serial}.png" for two ports both with serial "A1".
      std::map<std::string, const EachTarget*> names;
      for (const EachTarget& t : targets) {
        const auto [it, fresh] = names.emplace(substituteTarget(*v, t), &t);
        if (!fresh)
          return std::string(option) + " " + *v + " names " + it->first + " for both " + it->second->portArg + " and " +
                 t.portArg + ": one would overwrite the other's (use {port} where serial numbers repeat)";
      }
    }
  }
  return {};
}

std::string summaryTable(const std::vector<ModuleOutcome>& outcomes) {
  // A header row plus one row per outcome; a missing serial or server, or a missing
  // identification, shows as "-".
  std::vector<std::vector<std::string>> rows{{"port", "serial", "identification", "result", "time"}};
  for (const ModuleOutcome& o : outcomes) {
    const std::string second = !o.target.serial.empty() ? o.target.serial : o.target.server;
    rows.push_back({o.target.shortName, second.empty() ? "-" : second,
                    o.identification.empty() ? "-" : o.identification, o.result, formatText("%.1f s", o.seconds)});
  }
  // Each column is as wide as its widest cell; every cell but the last is padded to that width
  // plus two spaces, so with width 7 "port" gets five spaces after it.
  std::vector<size_t> width(5, 0);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  std::string text;
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < r.size(); ++c) {
      line += r[c];
      if (c + 1 < r.size()) line += std::string(width[c] - r[c].size() + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

namespace {

// The state of one started child, kept in running under the id children.start returned.
struct Running {
  int child = -1;
  size_t target = 0;
  uint64_t startedMs = 0;
  bool timedOut = false;
  // Bytes after the last line end, kept across chunks until a \n or \r arrives.
  std::string outLine, errLine;  // a line begun
  std::string lastError;         // the last "quillon: " line
  std::string identification;
};

}  // namespace

std::vector<ModuleOutcome> runEachModule(ChildProcesses& children, const EachRunSetup& setup) {
  std::vector<ModuleOutcome> outcomes(setup.targets.size());
  for (size_t i = 0; i < setup.targets.size(); ++i) outcomes[i].target = setup.targets[i];
  // A jobs value of 0 or less starts every target at once.
  const size_t jobs = setup.jobs > 0 ? static_cast<size_t>(setup.jobs) : setup.targets.size();
  std::map<int, Running> running;
  size_t next = 0;
  int ended = 0;
  // seconds counts from the child's start to now; order is 1 for the first outcome settled,
  // counting targets that could not be started.
  auto finish = [&](Running& r, bool done, const std::string& result) {
    ModuleOutcome& o = outcomes[r.target];
    o.done = done;
    o.result = result;
    o.identification = r.identification;
    o.seconds = static_cast<double>(setup.nowMs() - r.startedMs) / 1000.0;
    o.order = ++ended;
  };
  // The board: the running modules' latest steps, in the targets' order, under what
  // stays. boardLines: how many lines of it are on the screen now.
  std::map<size_t, std::string> status;
  size_t boardLines = 0;
  auto eraseBoard = [&] {
    // ESC [ n A moves the cursor up n rows, \r goes to the row's start and ESC [ J clears to the
    // end of the screen, wiping the board drawn last.
    if (boardLines > 0) setup.err("\x1b[" + std::to_string(boardLines) + "A\r\x1b[J");
    boardLines = 0;
  };
  // boardLines is set to the number of entries so the next erase moves up exactly as many rows as
  // were drawn.
  auto drawBoard = [&] {
    std::string text;
    for (const auto& [target, line] : status) {
      std::string shown = setup.targets[target].label() + " " + line;
      // A line that wrapped would take two rows, and the redraw would miss one.
      if (shown.size() >= static_cast<size_t>(setup.boardWidth))
        shown.resize(static_cast<size_t>(std::max(setup.boardWidth - 1, 0)));
      text += shown + "\n";
    }
    if (!text.empty()) setup.err(text);
    boardLines = status.size();
  };
  auto passLine = [&](Running& r, bool isError, const std::string& line) {
    const std::string& label = setup.targets[r.target].label();
    // Output lines, "quillon: " error lines and every line when there is no board stay on the
    // screen; other error lines, such as progress, only replace that target's board line. Staying
    // lines are printed with the board erased and then redrawn under them.
    const bool stays = !isError || line.rfind("quillon: ", 0) == 0 || setup.boardWidth <= 0;
    if (setup.boardWidth > 0) eraseBoard();
    if (isError) {
      // The 9-character "quillon: " prefix is dropped; the rest becomes the result if the child
      // fails.
      if (line.rfind("quillon: ", 0) == 0) r.lastError = line.substr(9);
      if (stays) setup.err(label + " " + line + "\n");
      else status[r.target] = line;
    } else {
      // The 16-character "identification: " prefix is dropped; the rest goes into the outcome and
      // the summary.
      if (line.rfind("identification: ", 0) == 0) r.identification = line.substr(16);
      setup.out(label + " " + line + "\n");
    }
    if (setup.boardWidth > 0) drawBoard();
  };
  auto take = [&](Running& r, bool isError, const std::string& bytes) {
    std::string& line = isError ? r.errLine : r.outLine;
    for (char c : bytes) {
      // A bar redrawn with \r, as much as a line ended with \n, is a line of its own.
      if (c == '\n' || c == '\r') {
        // Empty lines are dropped, so "\r\n" yields one line and not two.
        if (!line.empty()) passLine(r, isError, line);
        line.clear();
      } else {
        line += c;
      }
    }
  };
  while (next < setup.targets.size() || !running.empty()) {
    // Free slots are filled in target order; a child that cannot start is settled at once as a
    // failure and takes no slot.
    while (next < setup.targets.size() && running.size() < jobs) {
      const EachTarget& t = setup.targets[next];
      std::vector<std::string> args{"-C" + t.portArg};
      for (const std::string& a : setup.moduleArgs) args.push_back(substituteTarget(a, t));
      std::string why;
      Running r;
      r.target = next;
      r.startedMs = setup.nowMs();
      r.child = children.start(setup.program, args, why);
      if (r.child < 0) {
        finish(r, false, "cannot start " + setup.program + " (" + why + ")");
        setup.err(t.label() + " quillon: " + outcomes[next].result + "\n");
      } else {
        running[r.child] = r;
      }
      ++next;
    }
    // When every start failed nothing is running; next has still advanced, so the outer loop ends
    // once all targets are tried.
    if (running.empty()) continue;
    // Wake for the nearest time-out, at the latest in a while.
    int waitMs = 500;
    if (setup.timeoutSeconds > 0) {
      const uint64_t now = setup.nowMs();
      for (const auto& [id, r] : running) {
        if (r.timedOut) continue;
        const uint64_t due = r.startedMs + static_cast<uint64_t>(setup.timeoutSeconds) * 1000;
        waitMs = std::min<int>(waitMs, due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 500)));
      }
    }
    std::vector<ChildEvent> events;
    children.wait(waitMs, events);
    for (const ChildEvent& e : events) {
      auto it = running.find(e.child);
      if (it == running.end()) continue;
      Running& r = it->second;
      if (e.kind != ChildEvent::Kind::Ended) {
        take(r, e.kind == ChildEvent::Kind::Error, e.bytes);
        continue;
      }
      // Feeding "\n" to both streams passes on any unterminated last line first, so lastError and
      // identification are complete before the result is chosen.
      take(r, false, "\n");
      take(r, true, "\n");
      // The time-out is checked first, since a killed child's exit code or last message would
      // otherwise become its result; then exit 0, the last "quillon: " message, and the bare exit
      // code.
      if (r.timedOut)
        finish(r, false, formatText("timed out after %ld s", setup.timeoutSeconds));
      else if (e.exitCode == 0)
        finish(r, true, "done");
      else if (!r.lastError.empty())
        finish(r, false, r.lastError);
      else
        finish(r, false, formatText("exit code %d", e.exitCode));
      if (setup.boardWidth > 0 && status.erase(r.target) > 0) {
        eraseBoard();
        drawBoard();
      }
      // Erased last because r refers into the map.
      running.erase(it);
    }
    // An overdue child is marked and killed once; it stays in running until its Ended event
    // arrives and is settled as timed out there.
    if (setup.timeoutSeconds > 0) {
      const uint64_t now = setup.nowMs();
      for (auto& [id, r] : running) {
        if (r.timedOut || now - r.startedMs < static_cast<uint64_t>(setup.timeoutSeconds) * 1000) continue;
        r.timedOut = true;
        children.kill(id);
      }
    }
  }
  // Clears whatever board is left so the caller's following output is not printed over it.
  eraseBoard();
  return outcomes;
}

}  // namespace quillon
