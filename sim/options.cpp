/*
 * Turns quillon-sim's command line and simulator.ini text into Options. parseIni splits the ini
 * text into named sections of key=value pairs. parseOptions looks each argument up in kOptions,
 * the table the usage text is also built from. Each entry's apply function either sets Options and
 * the module settings directly or queues them in Parse::later. Once the whole line is read, the
 * chosen section's settings and then the queued ones go through applySetting, so the command line
 * wins. The finished ModuleConfig is then copied once for each RS485 address.
 */
#include "options.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "module_types.h"

namespace quillon::sim {
namespace {

// Carriage returns are stripped as well, so lines of a file with CRLF endings compare equal to
// their keys; a blank line comes back as "".
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Base 10, and the whole string must be consumed: "12x" and "" fail, while "+5" gives 5.
bool toInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == 0;
}

// Applies one setting under its ini key name. Keys it does not know are ignored and still return
// true. Only module, family and baud can refuse a value.
bool applySetting(const std::string& key, const std::string& value, ModuleConfig& m, Options& o,
                  std::string& error) {
  long v = 0;
  if (key == "module") {
    m.row = findModuleType(value);
    if (m.row < 0) {
      error = "unknown module type: " + value;
      return false;
    }
  } else if (key == "family") {
    const std::string f = lower(value);
    if (f == "brd") m.family = "BRD";
    else if (f == "vpan") m.family = "vPAN";
    else if (f == "omnilc") m.family = "omniLC";
    else if (f == "xslate") m.family = "xSLATE";
    else {
      error = "unknown family: " + value;
      return false;
    }
  } else if (key == "echo") {
    // Echo is off only for "0", "no" or "off" (any case); every other value turns it on.
    m.echo = value != "0" && lower(value) != "no" && lower(value) != "off";
  } else if (key == "version") {
    m.versionText = value;
  } else if (key == "portrait") {
    m.portrait = value != "0";
  } else if (key == "baud") {
    if (!toInt(value, v) || v < 0) {
      error = "bad baud rate: " + value;
      return false;
    }
    o.baud = static_cast<int>(v);
  } else if (key == "sd") {
    m.sdFolder = value;
  }
  return true;
}

// Takes comma-joined name=N items, e.g. "drop=3,stall=200" sets every third frame dropped and a
// 200 ms stall. screen-stop goes into the module settings rather than Faults. An empty item such
// as in "a=1,,b=2" has no '=' and is refused. A repeated name keeps its last value.
bool applyFaults(const std::string& list, Options& o, ModuleConfig& m, std::string& error) {
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const size_t eq = item.find('=');
    long v = 0;
    if (eq == std::string::npos || !toInt(item.substr(eq + 1), v) || v < 0) {
      error = "bad fault: " + item;
      return false;
    }
    const std::string k = item.substr(0, eq);
    if (k == "drop") o.faults.drop = static_cast<int>(v);
    else if (k == "corrupt") o.faults.corrupt = static_cast<int>(v);
    else if (k == "nak") o.faults.nak = static_cast<int>(v);
    else if (k == "stall") o.faults.stallMs = static_cast<int>(v);
    else if (k == "unplug-after") o.faults.unplugAfter = v;
    else if (k == "screen-stop") m.screenStop = static_cast<int>(v);
    else {
      error = "unknown fault: " + k;
      return false;
    }
  }
  return true;
}

}  // namespace

// Any other character after a backslash is kept as itself, so "\\" gives one backslash. A trailing
// backslash is kept. "\x1b" becomes the single byte 0x1B, while "\x" without two hex digits after
// it gives a plain 'x'.
std::string unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'r') r += '\r';
    else if (c == 'n') r += '\n';
    else if (c == 't') r += '\t';
    else if (c == 'x' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      r += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else r += c;
  }
  return r;
}

// Lines starting with ';' or '#' are comments. A '[' line without ']' takes the rest of the line
// as the section name. Pairs before the first section, and lines without '=', are dropped. A
// repeated section name makes a second entry, and sectionOf finds only the first.
IniSections parseIni(const std::string& text) {
  IniSections sections;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t end = line.find(']');
      sections.push_back({trim(line.substr(1, end == std::string::npos ? std::string::npos : end - 1)), {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || sections.empty()) continue;
    sections.back().second.push_back({lower(trim(line.substr(0, eq))), trim(line.substr(eq + 1))});
  }
  return sections;
}

namespace {

// What reading the command line gathers on its way: the module settings, and what is
// applied only once the whole line is read (a section's settings first, the command
// line's own over them).
struct Parse {
  const IniSections& ini;
  Options& o;
  std::string& out;
  std::string& error;
  ModuleConfig m;
  std::string section;
  // Module settings from the command line under applySetting's key names, applied after the
  // section's so that they override it.
  std::vector<std::pair<std::string, std::string>> later;
  // Empty means a single module with address -1.
  std::vector<int> addresses;

  // Exact, case-sensitive name match; nullptr when there is no such section.
  const IniSections::value_type* sectionOf(const std::string& name) const {
    for (const auto& s : ini)
      if (s.first == name) return &s;
    return nullptr;
  }
};

// Go reads on; Answered stops with the text in out (parseOptions returns 1); Refused stops with
// the message in error (returns 2).
enum class Next { Go, Answered, Refused };

// One option: the usage is made from the same entries the command line is read with.
struct OptionEntry {
  std::string_view name;
  std::string_view value;  // the value's name in the usage; empty: the option takes none
  std::string_view help;   // usage text; each "\n" goes on in the help column
  // Gets the option's own name, which lets one function serve several entries.
  Next (*apply)(Parse& p, std::string_view name, const std::string& value);
  bool listed = true;      // shown in the usage on a line of its own
};

Next refuse(Parse& p, std::string message) {
  p.error = std::move(message);
  return Next::Refused;
}

// Options that are module settings, as a simulator.ini section could give them.
Next setLater(Parse& p, std::string_view name, const std::string& v) {
  // Drops the leading "--", so "--baud" queues "baud". "--version-text" is renamed because
  // applySetting knows that setting as "version".
  const std::string key(name.substr(2));
  p.later.push_back({key == "version-text" ? "version" : key, v});
  return Next::Go;
}
Next setFlagLater(Parse& p, std::string_view name, const std::string&) {
  // Flags queue "1", which applySetting reads as on for both echo and portrait.
  p.later.push_back({std::string(name.substr(2)), "1"});
  return Next::Go;
}

// Shared by --editor and --preview-tool; negative counts pass, as the help's "-1: always" relies
// on.
Next toolSeconds(Parse& p, std::string_view name, const std::string& v) {
  long n = 0;
  if (!toInt(v, n)) return refuse(p, std::string(name) + " needs a number of seconds");
  p.o.mode = name == "--editor" ? Mode::Editor : Mode::PreviewTool;
  p.o.toolSeconds = static_cast<int>(n);
  return Next::Go;
}

Next usage(Parse& p, std::string_view, const std::string&);

const OptionEntry kOptions[] = {
    {"--pty", "", "serve a new pseudo-terminal; its path is printed (default)",
     [](Parse& p, std::string_view, const std::string&) {
       p.o.mode = Mode::Pty;
       return Next::Go;
     }},
    {"--link", "PATH", "also make PATH a symbolic link to it",
     [](Parse& p, std::string_view, const std::string& v) {
       p.o.link = v;
       return Next::Go;
     }},
    {"--window", "CLASS", "be a simulator window of this class on the message bus",
     [](Parse& p, std::string_view, const std::string& v) {
       p.o.windowClass = v;
       p.o.mode = Mode::Window;
       // The window class picks its section only when none was chosen yet, by argv[0] or an
       // earlier --section, and one of that name exists.
       if (p.section.empty() && p.sectionOf(v)) p.section = v;
       return Next::Go;
     }},
    {"--editor", "SECONDS", "play GlyphDesk asking for the port for SECONDS (-1: always)", toolSeconds},
    {"--preview-tool", "SECONDS", "play the hardcopy preview tool the same way", toolSeconds},
    {"--hold", "PATH", "(editor, preview tool) keep PATH open once the port was asked for",
     [](Parse& p, std::string_view, const std::string& v) {
       p.o.holdPath = v;
       return Next::Go;
     }},
    {"--idle", "", "(preview tool) want nothing until told to take a hardcopy",
     [](Parse& p, std::string_view, const std::string&) {
       p.o.toolIdle = true;
       return Next::Go;
     }},
    {"--section", "NAME", "take module settings from this section of simulator.ini",
     [](Parse& p, std::string_view, const std::string& v) {
       p.section = v;
       // The name is stored before the check, but the refusal ends parsing, so parseOptions never
       // looks that section up.
       if (!p.sectionOf(v)) return refuse(p, "no section [" + v + "] in simulator.ini");
       return Next::Go;
     }},
    // Read by the caller before parsing.
    {"--ini", "PATH", "the simulator.ini to read (default: beside the program)",
     [](Parse&, std::string_view, const std::string&) { return Next::Go; }},
    {"--module", "NAME", "module type by name (vPANTFT480x272, BRD128x64, ...) or row 0-18", setLater},
    {"--family", "NAME", "BRD, vPAN, omniLC or xSLATE (default: by the module type)", setLater},
    {"--version-text", "TEXT", "the module's version answer", setLater},
    {"--portrait", "", "report and keep the screen turned by 90 degrees", setFlagLater},
    {"--mono", "", "the grey-capable module answers screen reads in black and white",
     [](Parse& p, std::string_view, const std::string&) {
       p.m.grey = false;
       return Next::Go;
     }},
    {"--coding", "HOW",
     "colour modules' screen data: asked (run-length coded when the\n"
     "terminal asks with ESC U R, the default), rle, or plain",
     [](Parse& p, std::string_view, const std::string& v) {
       if (v == "asked") p.m.coding = ModuleConfig::Coding::Asked;
       else if (v == "rle") p.m.coding = ModuleConfig::Coding::RunLength;
       else if (v == "plain") p.m.coding = ModuleConfig::Coding::Plain;
       else return refuse(p, "--coding takes asked, rle or plain, not " + v);
       return Next::Go;
     }},
    {"--framed-only", "", "answer nothing that arrives unframed while framing is on",
     [](Parse& p, std::string_view, const std::string&) {
       p.m.framedOnly = true;
       return Next::Go;
     }},
    {"--pattern", "", "start with a test picture in every colour the screen has",
     [](Parse& p, std::string_view, const std::string&) {
       p.m.pattern = true;
       return Next::Go;
     }},
    {"--address", "LIST", "RS485 addresses, one module each (e.g. 3,17)",
     [](Parse& p, std::string_view, const std::string& v) {
       std::stringstream ss(v);
       std::string item;
       long n = 0;
       while (std::getline(ss, item, ',')) {
         // Each address must be 0 to 255. A repeated --address adds more modules rather than
         // replacing the list.
         if (!toInt(item, n) || n < 0 || n > 255) return refuse(p, "bad RS485 address: " + item);
         p.addresses.push_back(static_cast<int>(n));
       }
       return Next::Go;
     }},
    {"--echo", "", "send received text back", setFlagLater},
    {"--baud", "RATE", "pace the line at RATE (10 bit-times a byte); 0: unpaced", setLater},
    {"--sd", "DIR", "the SD card's folder (default: a new temporary folder)", setLater},
    {"--fault", "F=N",
     "drop=N, corrupt=N, nak=N (every N-th frame), stall=MS,\n"
     "unplug-after=BYTES, screen-stop=BYTES (may repeat, or comma-join)",
     [](Parse& p, std::string_view, const std::string& v) {
       return applyFaults(v, p.o, p.m, p.error) ? Next::Go : Next::Refused;
     }},
    {"--replug", "MS", "after an unplug, a new pty after MS (also on SIGUSR2)",
     [](Parse& p, std::string_view, const std::string& v) {
       long n = 0;
       if (!toInt(v, n) || n < 0) return refuse(p, "--replug needs milliseconds");
       p.o.replugMs = static_cast<int>(n);
       return Next::Go;
     }},
    {"--input", "TEXT", "input codes offered to the terminal (window mode; \\r \\n \\xHH)",
     [](Parse& p, std::string_view, const std::string& v) {
       p.o.inputCodes = unescape(v);
       return Next::Go;
     }},
    {"--log", "FILE", "one line per event (- for standard error)",
     [](Parse& p, std::string_view, const std::string& v) {
       p.o.logPath = v;
       return Next::Go;
     }},
    {"--screen-file", "FILE", "keep the screen's text in FILE (its picture if FILE ends in .bmp)",
     [](Parse& p, std::string_view, const std::string& v) {
       p.o.screenFile = v;
       return Next::Go;
     }},
    {"--help", "", "", usage},
    {"-h", "", "", usage, false},
    {"--version", "", "",
     [](Parse& p, std::string_view, const std::string&) {
       p.out = std::string("quillon-sim ") + QUILLON_VERSION + "\n";
       return Next::Answered;
     },
     false},
};

// Each line gives the name and value, padded to the help column or followed by two spaces when
// already past it. "  --link PATH" is 13 characters, so it gets 9 spaces.
Next usage(Parse& p, std::string_view, const std::string&) {
  constexpr size_t kHelpColumn = 22;
  std::string& u = p.out;
  u = "usage: quillon-sim [--pty [--link PATH] | --window CLASS | --editor SECONDS |\n"
      "                    --preview-tool SECONDS] [options]\n"
      "A virtual display module for Quillon.\n";
  for (const OptionEntry& e : kOptions) {
    if (!e.listed) continue;
    std::string line = "  " + std::string(e.name);
    // "-h" and "--version" are unlisted entries; --version is shown on the --help line instead.
    if (e.name == "--help") line += ", --version";
    if (!e.value.empty()) line += " " + std::string(e.value);
    if (!e.help.empty()) {
      line += line.size() < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
      for (const char c : e.help) {
        line += c;
        // Continuation lines of a help text start in the same column as its first line.
        if (c == '\n') line += std::string(kHelpColumn, ' ');
      }
    }
    u += line + "\n";
  }
  u += "SIGUSR1 unplugs the pty, SIGUSR2 plugs a new one in.\n";
  return Next::Answered;
}

}  // namespace

int parseOptions(const std::vector<std::string>& args, const std::string& iniText, Options& o,
                 std::string& out, std::string& error) {
  const IniSections ini = parseIni(iniText);
  Parse p{ini, o, out, error, {}, {}, {}, {}};
  // Started under a section's name (as the terminal starts a listed simulator): be
  // that simulator's window.
  if (!args.empty()) {
    // A Windows program is named with its folder (either slash) and ".exe".
    std::string base = args[0].substr(args[0].find_last_of("/\\") + 1);
    // The length test keeps a name that is just ".exe" from being cut to nothing; the suffix check
    // ignores letter case.
    if (base.size() > 4) {
      std::string ext = base.substr(base.size() - 4);
      for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (ext == ".exe") base.resize(base.size() - 4);
    }
    // A program named quillon-sim never takes a section, even when one has that name.
    if (base != "quillon-sim" && p.sectionOf(base)) {
      p.section = base;
      o.mode = Mode::Window;
      o.windowClass = base;
    }
  }
  // Starts at 1 to skip the program name. Options must match whole arguments exactly; there is no
  // "--opt=value" form.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const OptionEntry* entry = nullptr;
    for (const OptionEntry& e : kOptions)
      if (e.name == a) entry = &e;
    if (!entry) {
      error = "unknown option: " + a;
      return 2;
    }
    std::string v;
    if (!entry->value.empty()) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return 2;
      }
      // The next argument is taken as the value even if it begins with "--".
      v = args[++i];
    }
    const Next next = entry->apply(p, entry->name, v);
    // --help and --version stop at once; later arguments are not read or checked.
    if (next == Next::Answered) return 1;
    if (next == Next::Refused) return 2;
  }
  // The section is known to exist here: it is set only after a successful lookup, or by --section,
  // which refuses and returns before this point when the lookup fails.
  if (!p.section.empty()) {
    for (const auto& [k, val] : p.sectionOf(p.section)->second)
      if (!applySetting(k, val, p.m, o, error)) return 2;
  }
  // For example, a section with module=BRD128x64 and a command line with --module 5 end on row 5.
  for (const auto& [k, val] : p.later)
    if (!applySetting(k, val, p.m, o, error)) return 2;
  // Catches an argument of "--window" that is an empty string.
  if (o.mode == Mode::Window && o.windowClass.empty()) {
    error = "--window needs a class name";
    return 2;
  }
  if (p.addresses.empty()) {
    o.modules.push_back(p.m);
  } else {
    for (int addr : p.addresses) {
      ModuleConfig c = p.m;
      c.address = addr;
      o.modules.push_back(c);
    }
  }
  return 0;
}

}  // namespace quillon::sim
