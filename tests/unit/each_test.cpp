/*
 * Tests running one program over many modules. takeEachOptions splits the --each options from the
 * arguments each module gets, and resolveEachPorts turns a port text into EachTarget entries
 * through a PortLookup. substituteTarget, sharedOutputError and clashingOutputError keep each
 * module's files apart, and summaryTable prints the outcomes. runEachModule drives children
 * through the ChildProcesses interface: ScriptedChildren plays back timed events on a virtual
 * clock, so scheduling, time-outs and output can be checked without real processes. Screen replays
 * what runEachModule writes to a terminal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "automation/each.h"

namespace quillon {
namespace {

using Args = std::vector<std::string>;

// Options are taken out of args in place, in both "--opt value" and "--opt=value" forms; rest is
// what remains for the modules. On an error only the ports and the remaining arguments are
// compared.
TEST(EachOptions, TakesItsOwnOptionsAndLeavesTheModulesArguments) {
  struct Case {
    Args args;
    std::string ports;
    int jobs;
    long timeout;
    std::string junit;
    Args rest;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--each", "/dev/ttyUSB*", "-B115200", "--identify"}, "/dev/ttyUSB*", 0, 0, "", {"-B115200", "--identify"}, ""},
      {{"--jobs=2", "--each=3,4", "--timeout", "30", "--junit", "r.xml", "--hardcopy", "s-{port}.png"},
       "3,4", 2, 30, "r.xml", {"--hardcopy", "s-{port}.png"}, ""},
      // After --script everything is the script's, --junit and --timeout too.
      {{"--each", "3", "--script", "t.lua", "--timeout", "5", "--junit", "x"},
       "3", 0, 0, "", {"--script", "t.lua", "--timeout", "5", "--junit", "x"}, ""},
      {{"--each", "3", "--jobs", "0", "--identify"}, "3", 0, 0, "", {"--identify"}, "--jobs needs a whole number"},
      {{"--each", "3", "--timeout", "soon", "--identify"}, "3", 0, 0, "", {"--identify"}, "--timeout needs a whole"},
      {{"--each", "3", "--identify", "--timeout"}, "3", 0, 0, "", {"--identify"}, "--timeout needs a value"},
      {{"--each", " ", "--identify"}, " ", 0, 0, "", {"--identify"}, "--each needs the ports"},
  };
  for (const Case& c : cases) {
    Args args = c.args;
    const EachOptions o = takeEachOptions(args);
    // Every case has at least two arguments, so the trace can name the first two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_TRUE(o.given);
    EXPECT_EQ(o.ports, c.ports);
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.jobs, c.jobs);
      EXPECT_EQ(o.timeoutSeconds, c.timeout);
      EXPECT_EQ(o.junitFile, c.junit);
    } else {
      EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    }
    EXPECT_EQ(args, c.rest);
  }
  // Without --each, --junit and the rest belong to the single run.
  Args single{"-C3", "--identify", "--junit", "r.xml", "--timeout", "5"};
  EXPECT_FALSE(takeEachOptions(single).given);
  EXPECT_EQ(single, (Args{"-C3", "--identify", "--junit", "r.xml", "--timeout", "5"}));
}

// Every entry shares vendor 0403 and product 6001, so only the serial tells them apart. The
// details text is what failure messages are expected to list.
PortEntry usbPort(int number, const std::string& path, const std::string& serial) {
  PortEntry e;
  e.port = number;
  e.path = path;
  e.usb.vendorId = "0403";
  e.usb.productId = "6001";
  e.usb.serial = serial;
  e.details = "USB 0403:6001, serial " + serial;
  return e;
}

// Three USB ports and one plain serial port, number 4. The plain port has a name; the USB ports
// have only paths.
struct Rack {
  PortList list;
  PortLookup lookup;
  Rack() {
    PortEntry plain;
    plain.port = 4;
    plain.name = "ttyS0";
    plain.path = "/dev/ttyS0";
    list.entries = {usbPort(1, "/dev/ttyUSB0", "A1B2C3"), usbPort(2, "/dev/ttyUSB1", "A1FF00"),
                    usbPort(3, "/dev/ttyUSB2", "ZZ9"), plain};
    // Both the pointer and the lambda refer to this Rack's own list, so a Rack must stay where it
    // was built.
    lookup.ports = &list;
    lookup.devicePath = [this](int n) {
      const int i = list.findPortEntry(n);
      return i >= 0 ? list.entries[static_cast<size_t>(i)].path : std::string();
    };
    // The glob answers only one pattern. For any other pattern, such as /dev/ttyUSB?, resolution
    // has to match against the list's own paths.
    lookup.glob = [](const std::string& pattern) {
      if (pattern == "/dev/serial/by-id/usb-FTDI*")
        return std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_A", "/dev/serial/by-id/usb-FTDI_B"};
      return std::vector<std::string>{};
    };
  }
};

// Each result is flattened to portArg|shortName|serial|server. The usb form ignores a leading zero
// in the vendor and matches the serial pattern regardless of case (a1* matches A1B2C3). A number
// keeps its text as portArg and takes the entry's name or path tail as shortName. A network URL
// gets a shortName with ':' turned into '_' and brackets dropped, and its host:port as server.
// Duplicates keep the first mention.
TEST(EachPorts, EveryFormResolvesToThePortsItNames) {
  Rack rack;
  struct Case {
    std::string text;
    std::vector<std::string> want;  // portArg|shortName|serial|server
  };
  const std::vector<Case> cases = {
      {"usb:403:6001:a1*", {"/dev/ttyUSB0|ttyUSB0|A1B2C3|", "/dev/ttyUSB1|ttyUSB1|A1FF00|"}},
      {"usb:0403:6001", {"/dev/ttyUSB0|ttyUSB0|A1B2C3|", "/dev/ttyUSB1|ttyUSB1|A1FF00|", "/dev/ttyUSB2|ttyUSB2|ZZ9|"}},
      {"3, COM4", {"3|ttyUSB2|ZZ9|", "4|ttyS0||"}},
      {"/dev/ttyUSB1,/dev/ttyACM0", {"/dev/ttyUSB1|ttyUSB1|A1FF00|", "/dev/ttyACM0|ttyACM0||"}},
      {"rfc2217://bench-pi:7001,socket://[::1]:4001/x",
       {"rfc2217://bench-pi:7001|bench-pi_7001||bench-pi:7001", "socket://[::1]:4001/x|__1_4001||[::1]:4001"}},
      {"/dev/serial/by-id/usb-FTDI*", {"/dev/serial/by-id/usb-FTDI_A|usb-FTDI_A||", "/dev/serial/by-id/usb-FTDI_B|usb-FTDI_B||"}},
      // A pattern over the list's own devices, for systems without a file search.
      {"/dev/ttyUSB?", {"/dev/ttyUSB0|ttyUSB0|A1B2C3|", "/dev/ttyUSB1|ttyUSB1|A1FF00|", "/dev/ttyUSB2|ttyUSB2|ZZ9|"}},
      // The same port named twice runs once.
      {"usb:0403:6001:ZZ9,3,/dev/ttyUSB2,COM1", {"/dev/ttyUSB2|ttyUSB2|ZZ9|", "1|ttyUSB0|A1B2C3|"}},
  };
  for (const Case& c : cases) {
    std::vector<EachTarget> targets;
    std::string why;
    ASSERT_TRUE(resolveEachPorts(c.text, rack.lookup, targets, why)) << c.text << ": " << why;
    std::vector<std::string> got;
    for (const EachTarget& t : targets) got.push_back(t.portArg + "|" + t.shortName + "|" + t.serial + "|" + t.server);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// Each failing text, even when another part of it resolves ("3,usb:0403:6010"), fails as a whole,
// and the message lists every known port with its details.
TEST(EachPorts, NamesThatMatchNothingSayWhatWasLookedForAndWhatThereIs) {
  Rack rack;
  for (const std::string text : {"usb:0403:6001:Q*", "usb:1234:5678", "/dev/nothing*", "bench", "3,usb:0403:6010"}) {
    std::vector<EachTarget> targets;
    std::string why;
    EXPECT_FALSE(resolveEachPorts(text, rack.lookup, targets, why)) << text;
    EXPECT_NE(why.find("/dev/ttyUSB1  USB 0403:6001, serial A1FF00"), std::string::npos) << why;
    EXPECT_NE(why.find("/dev/ttyS0"), std::string::npos) << why;
  }
  std::vector<EachTarget> targets;
  std::string why;
  EXPECT_FALSE(resolveEachPorts("usb:0403:6001:Q*", rack.lookup, targets, why));
  // The message begins with what was looked for; a malformed usb form fails as well.
  EXPECT_EQ(why.rfind("no port matched usb:0403:6001:Q*", 0), 0u) << why;
  EXPECT_FALSE(resolveEachPorts("usb:xyz", rack.lookup, targets, why));
}

// {serial} falls back to the shortName when the serial is empty, and '/' and ' ' in a serial
// become '_'. Unknown or unclosed braces are left as they are.
TEST(EachPorts, PortAndSerialAreReplacedInEveryArgument) {
  const EachTarget usb{"/dev/ttyUSB3", "ttyUSB3", "A1/B2 C3", ""};
  const EachTarget net{"rfc2217://rack2:7001", "rack2_7001", "", "rack2:7001"};
  struct Case {
    std::string arg;
    std::string forUsb, forNet;
  };
  const std::vector<Case> cases = {
      {"shot-{serial}.png", "shot-A1_B2_C3.png", "shot-rack2_7001.png"},
      {"--trace={port}.trace", "--trace=ttyUSB3.trace", "--trace=rack2_7001.trace"},
      {"{port}/{serial}/{port}", "ttyUSB3/A1_B2_C3/ttyUSB3", "rack2_7001/rack2_7001/rack2_7001"},
      {"{ports} {serial", "{ports} {serial", "{ports} {serial"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substituteTarget(c.arg, usb), c.forUsb) << c.arg;
    EXPECT_EQ(substituteTarget(c.arg, net), c.forNet) << c.arg;
  }
  // The label shows the shortName and then the serial or server, and only the shortName when both
  // are empty.
  EXPECT_EQ(usb.label(), "[ttyUSB3 A1/B2 C3]");
  EXPECT_EQ(net.label(), "[rack2_7001 rack2:7001]");
  EXPECT_EQ((EachTarget{"7", "COM7", "", ""}.label()), "[COM7]");
}

// With more than one module, a file option without {port} or {serial} is refused, and the error
// names it in the "--capture cap.bin" form even when it was given with '='. An input such as
// --compare or --send is not refused, and with one module nothing is.
TEST(EachPorts, AFileEveryModuleWouldWriteIsRefused) {
  struct Case {
    Args args;
    size_t modules;
    std::string error;  // "" for none
  };
  const std::vector<Case> cases = {
      {{"--hardcopy", "shot.png"}, 2, "--hardcopy shot.png would be written by every module"},
      {{"--identify", "--capture=cap.bin", "--for", "3"}, 3, "--capture cap.bin"},
      {{"--trace", "run.trace", "--identify"}, 2, "--trace run.trace"},
      {{"--hardcopy", "s-{port}.png", "--compare", "ref.png", "--report", "out"}, 2, "--report out"},
      {{"--hardcopy", "shot.png"}, 1, ""},
      {{"--hardcopy", "s-{serial}.png", "--trace", "{port}.trace", "--send", "demo.txt"}, 8, ""},
      // A script's arguments are its own.
      {{"--script", "t.lua", "--hardcopy", "shot.png"}, 2, ""},
  };
  for (const Case& c : cases) {
    const std::string why = sharedOutputError(c.args, c.modules);
    if (c.error.empty())
      EXPECT_EQ(why, "") << c.args[0];
    else
      EXPECT_NE(why.find(c.error), std::string::npos) << why;
  }
}

// Placeholders are expanded for every target. The same serial on two ports, or the same shortName
// from two folders, gives one file name twice and is refused; names combining port and serial stay
// distinct.
TEST(EachPorts, FilesThatComeOutUnderOneNameForTwoModulesAreRefused) {
  const std::vector<EachTarget> twins = {{"/dev/ttyUSB0", "ttyUSB0", "0001", ""}, {"/dev/ttyUSB1", "ttyUSB1", "0001", ""}};
  const std::vector<EachTarget> sameName = {{"/a/ttyUSB0", "ttyUSB0", "", ""}, {"/b/ttyUSB0", "ttyUSB0", "", ""}};
  struct Case {
    Args args;
    const std::vector<EachTarget>* targets;
    std::string error;  // "" for none
  };
  const std::vector<Case> cases = {
      {{"--hardcopy", "s-{serial}.png"}, &twins, "--hardcopy s-{serial}.png names s-0001.png for both /dev/ttyUSB0 and"},
      {{"--hardcopy", "s-{port}.png", "--trace={serial}.trace"}, &twins, "--trace {serial}.trace names 0001.trace"},
      {{"--hardcopy", "s-{port}.png", "--capture", "c-{port}-{serial}"}, &twins, ""},
      {{"--capture", "c-{port}"}, &sameName, "names c-ttyUSB0 for both /a/ttyUSB0 and /b/ttyUSB0"},
      {{"--script", "t.lua", "{port}"}, &sameName, ""},
  };
  for (const Case& c : cases) {
    const std::string why = clashingOutputError(c.args, *c.targets);
    if (c.error.empty())
      EXPECT_EQ(why, "") << c.args[1];
    else
      EXPECT_NE(why.find(c.error), std::string::npos) << why;
  }
}

// Children that do what each is told to, at the times given, on a clock of its own.
class ScriptedChildren final : public ChildProcesses {
 public:
  // atMs is counted from the child's own start, so a child started late plays its steps late.
  struct Step {
    uint64_t atMs;  // after the child's start
    ChildEvent::Kind kind;
    std::string bytes;
    int exitCode = 0;
  };
  // Keyed by the first argument without its "-C"; a port with no entry gets an empty list and
  // never ends.
  std::map<std::string, std::vector<Step>> byPort;  // the -C argument's steps
  // One virtual clock for all children, moved only by wait.
  uint64_t now = 0;
  // Measured right after each start, so it is the peak of running children.
  int mostAtOnce = 0;
  std::vector<std::vector<std::string>> started;
  std::vector<int> killed;

  int start(const std::string&, const std::vector<std::string>& arguments, std::string&) override {
    started.push_back(arguments);
    // The steps are copied at start and played from index 0, timed from the current clock.
    children_.push_back({byPort[arguments[0].substr(2)], now, 0, false});
    mostAtOnce = std::max(mostAtOnce, running());
    return static_cast<int>(children_.size() - 1);
  }
  // The clock jumps to the earliest pending step or to now plus the time-out, whichever comes
  // first, and never goes back. All due steps are then reported in child order. Example: at now 0
  // with time-out 1000 and a's first step at 100, now becomes 100.
  void wait(int timeoutMs, std::vector<ChildEvent>& events) override {
    uint64_t next = now + static_cast<uint64_t>(timeoutMs);
    for (const Child& c : children_)
      if (!c.ended && c.next < c.steps.size()) next = std::min(next, c.startMs + c.steps[c.next].atMs);
    now = std::max(now, next);
    for (size_t i = 0; i < children_.size(); ++i) {
      Child& c = children_[i];
      while (!c.ended && c.next < c.steps.size() && c.startMs + c.steps[c.next].atMs <= now) {
        const Step& s = c.steps[c.next++];
        events.push_back({static_cast<int>(i), s.kind, s.bytes, s.exitCode});
        if (s.kind == ChildEvent::Kind::Ended) c.ended = true;
      }
    }
  }
  // Steps not yet played are dropped, and an Ended with code 137 is added at the current time. The
  // child still counts as running until the next wait reports that step.
  void kill(int child) override {
    killed.push_back(child);
    Child& c = children_[static_cast<size_t>(child)];
    c.steps.resize(c.next);
    c.steps.push_back({now - c.startMs, ChildEvent::Kind::Ended, {}, 137});
  }
  int running() const override {
    int n = 0;
    for (const Child& c : children_) n += c.ended ? 0 : 1;
    return n;
  }

 private:
  // next indexes the next step to play; ended is set once an Ended step has been reported.
  struct Child {
    std::vector<Step> steps;
    uint64_t startMs;
    size_t next;
    bool ended;
  };
  std::vector<Child> children_;
};

using K = ChildEvent::Kind;

// Only three run at once, so d starts when c ends at 310 and ends at 710: 0.4 s. b stays silent
// past the 5 s limit and is the only child killed, at index 1, ending fourth.
TEST(EachRun, ModulesEndOnTheirOwnAndTheSlowOneIsEndedAlone) {
  ScriptedChildren children;
  children.byPort["/dev/a"] = {{100, K::Output, "identification: EA one\nmodule"}, {150, K::Output, " type: x\n"},
                               {200, K::Ended, {}, 0}};
  // Silent until its time runs out; its partial line is passed on when it is ended.
  children.byPort["/dev/b"] = {{50, K::Error, "sending 10%\r"}, {60, K::Error, "half a line"}, {999999, K::Ended, {}, 0}};
  children.byPort["/dev/c"] = {{300, K::Error, "quillon: first\nquillon: the port was lost\n"}, {310, K::Ended, {}, 1}};
  children.byPort["/dev/d"] = {{400, K::Ended, {}, 3}};
  EachRunSetup setup;
  setup.program = "/bin/quillon";
  setup.moduleArgs = {"-B115200", "--hardcopy", "s-{port}-{serial}.png"};
  setup.targets = {{"/dev/a", "a", "SER1", ""}, {"/dev/b", "b", "", ""}, {"/dev/c", "c", "", ""}, {"/dev/d", "d", "", ""}};
  setup.jobs = 3;
  setup.timeoutSeconds = 5;
  // The run's times come from the fake clock, so seconds are exact.
  setup.nowMs = [&children] { return children.now; };
  std::string out, err;
  setup.out = [&out](const std::string& l) { out += l; };
  setup.err = [&err](const std::string& l) { err += l; };
  const std::vector<ModuleOutcome> o = runEachModule(children, setup);

  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(children.mostAtOnce, 3);
  EXPECT_EQ(children.started[0], (Args{"-C/dev/a", "-B115200", "--hardcopy", "s-a-SER1.png"}));
  // b has no serial, so {serial} becomes its shortName.
  EXPECT_EQ(children.started[1], (Args{"-C/dev/b", "-B115200", "--hardcopy", "s-b-b.png"}));
  EXPECT_EQ(children.killed, (std::vector<int>{1}));
  const std::vector<std::string> results{o[0].result, o[1].result, o[2].result, o[3].result};
  // A failing child's result is its last error line without the program prefix, or else its exit
  // code; identification comes from the "identification: " output line.
  EXPECT_EQ(results, (std::vector<std::string>{"done", "timed out after 5 s", "the port was lost", "exit code 3"}));
  EXPECT_TRUE(o[0].done);
  EXPECT_FALSE(o[1].done || o[2].done || o[3].done);
  EXPECT_EQ(o[0].identification, "EA one");
  EXPECT_DOUBLE_EQ(o[0].seconds, 0.2);
  EXPECT_DOUBLE_EQ(o[1].seconds, 5.0);
  // d waited for a place and ran 0.4 s of its own; the silent b ended last.
  EXPECT_DOUBLE_EQ(o[3].seconds, 0.4);
  EXPECT_EQ(o[1].order, 4);
  // The partial "module" waits for the rest of its line before being printed with the label. The
  // '\r' progress ends a line on err, and b's unfinished text is printed when b is ended.
  EXPECT_EQ(out, "[a SER1] identification: EA one\n[a SER1] module type: x\n");
  EXPECT_EQ(err,
            "[b] sending 10%\n[c] quillon: first\n[c] quillon: the port was lost\n[b] half a line\n");
}

// What a terminal shows of the text written to it: lines, \r, \n, ESC[nA and ESC[J.
struct Screen {
  // Starts with one empty line so the cursor row always indexes a line.
  std::vector<std::string> lines{""};
  size_t row = 0;
  // An escape is taken as ESC '[', digits, then one letter; i+2 skips ESC and '['. Missing digits
  // count as 0.
  void write(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\x1b') {
        size_t j = i + 2;
        int n = 0;
        while (std::isdigit(static_cast<unsigned char>(text[j]))) n = n * 10 + (text[j++] - '0');
        // Cursor up stops at the top row.
        if (text[j] == 'A') row -= std::min(row, static_cast<size_t>(n));
        // Erase to the end: lines below are dropped and the current line is cleared.
        if (text[j] == 'J') lines.resize(row + 1), lines[row].clear();
        i = j;
      } else if (c == '\r') {
        lines[row].clear();  // every line here is written whole after a \r
      } else if (c == '\n') {
        if (++row == lines.size()) lines.emplace_back();
      } else {
        lines[row] += c;
      }
    }
  }
  // Trailing empty lines are dropped so snapshots compare by content.
  std::vector<std::string> shown() const {
    std::vector<std::string> v(lines.begin(), lines.end());
    while (!v.empty() && v.back().empty()) v.pop_back();
    return v;
  }
};

// Two modules share one screen; each keeps a progress line that is rewritten in place while it
// runs.
TEST(EachRun, OnATerminalEachRunningModuleHasOneLineRedrawnInPlace) {
  ScriptedChildren children;
  children.byPort["/dev/a"] = {{100, K::Error, "hardcopy: 52 of 272 rows\n"},
                               {200, K::Error, "hardcopy: 143 of 272 rows\n"},
                               {300, K::Output, "identification: EA one\n"},
                               {400, K::Error, "hardcopy: 272 of 272 rows and a line far too long for the board\n"},
                               {500, K::Ended, {}, 0}};
  children.byPort["/dev/b"] = {{150, K::Error, "send demo.txt with 12 bytes\n"},
                               {250, K::Error, "quillon: the port was lost\n"},
                               {260, K::Ended, {}, 1}};
  EachRunSetup setup;
  setup.program = "/bin/quillon";
  setup.targets = {{"/dev/a", "a", "", ""}, {"/dev/b", "b", "", ""}};
  setup.nowMs = [&children] { return children.now; };
  // Progress lines longer than the board width are cut, as the last hardcopy line shows.
  setup.boardWidth = 40;
  Screen screen;
  std::vector<std::vector<std::string>> seen;
  // Both streams go to one Screen, and a snapshot is taken after every write, so wasShown can find
  // states that are passed through.
  setup.out = setup.err = [&](const std::string& text) {
    screen.write(text);
    seen.push_back(screen.shown());
  };
  runEachModule(children, setup);
  using Lines = std::vector<std::string>;
  auto wasShown = [&seen](const Lines& want) { return std::find(seen.begin(), seen.end(), want) != seen.end(); };
  EXPECT_TRUE(wasShown({"[a] hardcopy: 52 of 272 rows"}));
  EXPECT_TRUE(wasShown({"[a] hardcopy: 52 of 272 rows", "[b] send demo.txt with 12 bytes"}));
  EXPECT_TRUE(wasShown({"[a] hardcopy: 143 of 272 rows", "[b] send demo.txt with 12 bytes"}));
  // The error stays above, the ended module's line goes, the result stays.
  EXPECT_TRUE(wasShown({"[b] quillon: the port was lost", "[a] hardcopy: 143 of 272 rows"}));
  EXPECT_TRUE(wasShown({"[b] quillon: the port was lost", "[a] identification: EA one", "[a] hardcopy: 143 of 272 rows"}));
  EXPECT_TRUE(wasShown({"[b] quillon: the port was lost", "[a] identification: EA one",
                        "[a] hardcopy: 272 of 272 rows and a lin"}));
  // At the end only the lasting lines remain; every progress line is gone.
  EXPECT_EQ(screen.shown(), (Lines{"[b] quillon: the port was lost", "[a] identification: EA one"}));
}

// Columns are padded to their widest entry plus two spaces, and a missing identification shows as
// "-". A network target shows its server in the serial column, and 3.25 s prints as "3.2 s".
TEST(EachRun, TheSummaryHasARowPerModule) {
  std::vector<ModuleOutcome> o(2);
  o[0].target = {"/dev/ttyUSB3", "ttyUSB3", "A1B2C3", ""};
  o[0].done = true;
  o[0].result = "done";
  o[0].identification = "EA vPAN V2.1";
  o[0].seconds = 3.25;
  o[1].target = {"rfc2217://rack:7001", "rack_7001", "", "rack:7001"};
  o[1].result = "timed out after 30 s";
  o[1].seconds = 30;
  EXPECT_EQ(summaryTable(o),
            "port       serial     identification  result                time\n"
            "ttyUSB3    A1B2C3     EA vPAN V2.1    done                  3.2 s\n"
            "rack_7001  rack:7001  -               timed out after 30 s  30.0 s\n");
}

}  // namespace
}  // namespace quillon
