#include "options.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "module_types.h"

namespace quillon::sim {
namespace {

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool toInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == 0;
}

const char* kUsage =
    "usage: quillon-sim [--pty [--link PATH] | --window CLASS | --editor SECONDS |\n"
    "                    --preview-tool SECONDS] [options]\n"
    "A virtual display module for Quillon.\n"
    "  --pty               serve a new pseudo-terminal; its path is printed (default)\n"
    "  --link PATH         also make PATH a symbolic link to it\n"
    "  --window CLASS      be a simulator window of this class on the message bus\n"
    "  --editor SECONDS    play GlyphDesk asking for the port for SECONDS (-1: always)\n"
    "  --preview-tool SECONDS  play the hardcopy preview tool the same way\n"
    "  --hold PATH         (editor, preview tool) keep PATH open once the port was asked for\n"
    "  --idle              (preview tool) want nothing until told to take a hardcopy\n"
    "  --section NAME      take module settings from this section of simulator.ini\n"
    "  --ini PATH          the simulator.ini to read (default: beside the program)\n"
    "  --module NAME       module type by name (vPANTFT480x272, BRD128x64, ...) or row 0-18\n"
    "  --family NAME       BRD, vPAN, omniLC or xSLATE (default: by the module type)\n"
    "  --version-text TEXT the module's version answer\n"
    "  --portrait          report and keep the screen turned by 90 degrees\n"
    "  --mono              the grey-capable module answers screen reads in black and white\n"
    "  --coding HOW        colour modules' screen data: asked (run-length coded when the\n"
    "                      terminal asks with ESC U R, the default), rle, or plain\n"
    "  --framed-only       answer nothing that arrives unframed while framing is on\n"
    "  --pattern           start with a test picture in every colour the screen has\n"
    "  --address LIST      RS485 addresses, one module each (e.g. 3,17)\n"
    "  --echo              send received text back\n"
    "  --baud RATE         pace the line at RATE (10 bit-times a byte); 0: unpaced\n"
    "  --sd DIR            the SD card's folder (default: a new temporary folder)\n"
    "  --fault F=N         drop=N, corrupt=N, nak=N (every N-th frame), stall=MS,\n"
    "                      unplug-after=BYTES, screen-stop=BYTES (may repeat, or comma-join)\n"
    "  --replug MS         after an unplug, a new pty after MS (also on SIGUSR2)\n"
    "  --input TEXT        input codes offered to the terminal (window mode; \\r \\n \\xHH)\n"
    "  --log FILE          one line per event (- for standard error)\n"
    "  --screen-file FILE  keep the screen's text in FILE (its picture if FILE ends in .bmp)\n"
    "  --help, --version\n"
    "SIGUSR1 unplugs the pty, SIGUSR2 plugs a new one in.\n";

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

int parseOptions(const std::vector<std::string>& args, const std::string& iniText, Options& o,
                 std::string& out, std::string& error) {
  const IniSections ini = parseIni(iniText);
  auto sectionOf = [&](const std::string& name) -> const IniSections::value_type* {
    for (const auto& s : ini)
      if (s.first == name) return &s;
    return nullptr;
  };
  ModuleConfig m;
  std::string section;
  // Started under a section's name (as the terminal starts a listed simulator): be
  // that simulator's window.
  if (!args.empty()) {
    // A Windows program is named with its folder (either slash) and ".exe".
    std::string base = args[0].substr(args[0].find_last_of("/\\") + 1);
    if (base.size() > 4) {
      std::string ext = base.substr(base.size() - 4);
      for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (ext == ".exe") base.resize(base.size() - 4);
    }
    if (base != "quillon-sim" && sectionOf(base)) {
      section = base;
      o.mode = Mode::Window;
      o.windowClass = base;
    }
  }
  std::vector<std::pair<std::string, std::string>> later;  // applied over the section
  std::vector<int> addresses;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      out = kUsage;
      return 1;
    } else if (a == "--version") {
      out = std::string("quillon-sim ") + QUILLON_VERSION + "\n";
      return 1;
    } else if (a == "--pty") {
      o.mode = Mode::Pty;
    } else if (a == "--window") {
      if (!value(o.windowClass)) return 2;
      o.mode = Mode::Window;
      if (section.empty() && sectionOf(o.windowClass)) section = o.windowClass;
    } else if (a == "--editor" || a == "--preview-tool") {
      if (!value(v) || !toInt(v, n)) {
        error = a + " needs a number of seconds";
        return 2;
      }
      o.mode = a == "--editor" ? Mode::Editor : Mode::PreviewTool;
      o.toolSeconds = static_cast<int>(n);
    } else if (a == "--section") {
      if (!value(section)) return 2;
      if (!sectionOf(section)) {
        error = "no section [" + section + "] in simulator.ini";
        return 2;
      }
    } else if (a == "--ini") {
      if (!value(v)) return 2;  // read by the caller before parsing
    } else if (a == "--link" || a == "--hold" || a == "--log" || a == "--screen-file" ||
               a == "--input") {
      if (!value(v)) return 2;
      if (a == "--link") o.link = v;
      else if (a == "--hold") o.holdPath = v;
      else if (a == "--log") o.logPath = v;
      else if (a == "--screen-file") o.screenFile = v;
      else o.inputCodes = unescape(v);
    } else if (a == "--module" || a == "--family" || a == "--version-text" || a == "--sd" ||
               a == "--baud") {
      if (!value(v)) return 2;
      later.push_back({a == "--version-text" ? "version" : a.substr(2), v});
    } else if (a == "--echo") {
      later.push_back({"echo", "1"});
    } else if (a == "--portrait") {
      later.push_back({"portrait", "1"});
    } else if (a == "--idle") {
      o.toolIdle = true;
    } else if (a == "--mono") {
      m.grey = false;
    } else if (a == "--framed-only") {
      m.framedOnly = true;
    } else if (a == "--pattern") {
      m.pattern = true;
    } else if (a == "--coding") {
      if (!value(v)) return 2;
      if (v == "asked") m.coding = ModuleConfig::Coding::Asked;
      else if (v == "rle") m.coding = ModuleConfig::Coding::RunLength;
      else if (v == "plain") m.coding = ModuleConfig::Coding::Plain;
      else {
        error = "--coding takes asked, rle or plain, not " + v;
        return 2;
      }
    } else if (a == "--address") {
      if (!value(v)) return 2;
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ',')) {
        if (!toInt(item, n) || n < 0 || n > 255) {
          error = "bad RS485 address: " + item;
          return 2;
        }
        addresses.push_back(static_cast<int>(n));
      }
    } else if (a == "--fault") {
      if (!value(v) || !applyFaults(v, o, m, error)) return 2;
    } else if (a == "--replug") {
      if (!value(v) || !toInt(v, n) || n < 0) {
        error = "--replug needs milliseconds";
        return 2;
      }
      o.replugMs = static_cast<int>(n);
    } else {
      error = "unknown option: " + a;
      return 2;
    }
  }
  if (!section.empty()) {
    for (const auto& [k, val] : sectionOf(section)->second)
      if (!applySetting(k, val, m, o, error)) return 2;
  }
  for (const auto& [k, val] : later)
    if (!applySetting(k, val, m, o, error)) return 2;
  if (o.mode == Mode::Window && o.windowClass.empty()) {
    error = "--window needs a class name";
    return 2;
  }
  if (addresses.empty()) {
    o.modules.push_back(m);
  } else {
    for (int addr : addresses) {
      ModuleConfig c = m;
      c.address = addr;
      o.modules.push_back(c);
    }
  }
  return 0;
}

}  // namespace quillon::sim
