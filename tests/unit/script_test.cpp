/*
 * Tests runScript, which runs a Lua file whose q table drives a serial port. ScriptRig puts the
 * script on COM3 of the fake terminal with a raw line. FramedScript puts a fake module on the line
 * for identify, the clock and RS485. Each case writes a script, runs it, then checks the
 * ScriptOutcome's end, exit code and message, the lines sent to io.print, and what the fake device
 * saw. Stop requests reach the script through io.stopRequested, which tests raise from the fake
 * clock's sleep hook or a console key. The last test covers takeScriptOption's split of the
 * command line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "automation/script.h"
#include "hardcopy/picture_file.h"
#include "fakes/fake_module.h"
#include "fakes/temp_folder.h"
#include "fakes/terminal_rig.h"

namespace quillon {
namespace {

using End = ScriptOutcome::End;

// Reads the whole file as raw bytes, so NULs and CR LF pairs stay as written.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A script on COM3 of the terminal on fakes (raw line): its print() lines, and a stop
// request a case can raise while the script waits.
struct ScriptRig : test::TempFolderTest, test::TerminalRig {
  // The override must call TempFolderTest::SetUp itself before the port is opened.
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(openCom3(), 1);
  }
  ScriptOutcome run(const std::string& source, std::vector<std::string> args = {}) {
    // Written in binary so that the script's bytes reach Lua unchanged on every platform.
    std::ofstream(path("t.lua"), std::ios::binary) << source;
    return runFile(path("t.lua"), std::move(args));
  }
  ScriptOutcome runFile(const std::string& script, std::vector<std::string> args = {}) {
    // Kept so that checks can refer to the file that last ran.
    file = script;
    ScriptIo io;
    // Each printed line is stored as a string, so embedded NULs survive for the comparison.
    io.print = [this](std::string_view line) { printed.emplace_back(line); };
    // Reads the flag on each call, so a case can raise it at any point, before or during a wait.
    io.stopRequested = [this] { return escape; };
    return runScript(services, table, file, args, io);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string written() const { return std::string(device.written.begin(), device.written.end()); }
  std::string file;
  std::vector<std::string> printed;
  bool escape = false;
  hardcopy::ModuleTable table;
};

// ESC while the script waits: the first sleep of the clock raises it.
void escapeInTheWait(ScriptRig& r) {
  // ESC comes at the first sleep, so the script is already waiting when the stop arrives.
  r.clock.onSleep = [&r](uint32_t) { r.escape = true; };
}

struct Case {
  const char* name;
  std::string script;
  std::function<void(ScriptRig&)> setUp;
  End end;
  std::string message;                // a part of the error, "" for none
  std::vector<std::string> printed;   // exactly these lines
  // When set, this replaces the comparison against printed.
  std::function<void(ScriptRig&)> check = nullptr;
  // Otherwise Done gives 0, Unusable gives 2, and any other end gives 1, as the loop computes.
  int exitCode = -1;                  // -1: what the end implies
};

TEST_F(ScriptRig, EachFunctionSucceedsFailsLosesThePortAndStopsOnEsc) {
  const auto none = [](ScriptRig&) {};
  const auto lost = [](ScriptRig& r) { r.device.lost = true; };
  // Each script gets arg[1] = macro.txt and arg[2] = cap.bin. q.expect returns the index of the
  // text found and the input up to and including it, or nil and "timeout". For example,
  // {'ERR','OK'} on "xx OK ERR yy" gives 2 and "xx OK", and leaves " ERR yy" for q.read.
  const std::vector<Case> cases = {
      {"type", "q.type('ab\\r')", none, End::Done, "", {},
       [](ScriptRig& r) { EXPECT_EQ(r.written(), "ab\r\n"); }},
      {"type refused", "q.type('abc')", [](ScriptRig& r) { r.device.cts = false; }, End::Error,
       ":1: typing: the module took no more (Timeout/CTS?) after 0 of 3 bytes", {}},
      {"type stopped in the link's wait", "q.type('abc')",
       [](ScriptRig& r) {
         // With CTS low the typing waits. Raising ESC before the wait turns the previous case's
         // timeout error into a stop.
         r.device.cts = false;
         r.escape = true;
       },
       End::Stopped, "script ended by ESC", {}},
      {"write is binary", "q.write('\\0\\255\\r' .. string.char(27))", none, End::Done, "", {},
       [](ScriptRig& r) { EXPECT_EQ(r.written(), std::string("\0\xFF\r\x1B", 4)); }},
      {"write lost", "q.write('x')", lost, End::Error, "the port COM3 was lost", {}},
      {"read what waits, then nothing", "print(q.read(100)) print(#q.read(50))",
       [](ScriptRig& r) { r.device.deliver(std::string("a\0b", 3)); }, End::Done, "",
       {std::string("a\0b", 3), "0"}},
      {"read takes what comes close together in one piece",
       "print(q.read(1000))",
       [](ScriptRig& r) {
         // sleeps is captured by value into a mutable lambda, so the count lives in the hook. "ab"
         // at sleep 2 and "cd" at sleep 3 come back as one "abcd", while "late" at sleep 40 falls
         // outside that read.
         int sleeps = 0;
         r.clock.onSleep = [&r, sleeps](uint32_t) mutable {
           if (++sleeps == 2) r.device.deliver("ab");
           if (sleeps == 3) r.device.deliver("cd");
           if (sleeps == 40) r.device.deliver("late");
         };
       },
       End::Done, "", {"abcd"}},
      {"a finalizer at the end still reaches q",
       "setmetatable({}, {__gc = function() q.write('bye') end})", none, End::Done, "", {},
       [](ScriptRig& r) { EXPECT_EQ(r.written(), "bye"); }},
      {"read lost", "q.read(100)", lost, End::Error, "was lost", {}},
      {"read stopped", "q.read(5000) print('after')", escapeInTheWait, End::Stopped, "script ended by ESC", {}},
      {"expect the first of several, the rest stays",
       "print(q.expect({'ERR', 'OK'}, 100)) print(q.read())",
       [](ScriptRig& r) { r.device.deliver("xx OK ERR yy"); }, End::Done, "", {"2\txx OK", " ERR yy"}},
      {"expect none in time is no error", "print(q.expect('no', 50))",
       [](ScriptRig& r) { r.device.deliver("something"); }, End::Done, "", {"nil\ttimeout"}},
      {"expect arrives during the wait", "print(q.expect('READY', 5000))",
       [](ScriptRig& r) {
         // "REA" already waits and "DY" arrives with each sleep, so the match spans two
         // deliveries.
         r.device.deliver("REA");
         r.clock.onSleep = [&r](uint32_t) { r.device.deliver("DY"); };
       },
       End::Done, "", {"1\tREADY"}},
      {"expect lost", "q.expect('x')", lost, End::Error, "was lost", {}},
      {"expect stopped", "q.expect('x', 60000) print('after')", escapeInTheWait, End::Stopped,
       "script ended by ESC", {}},
      {"expect of nothing", "q.expect({})", none, End::Error, ":1: expect: no text to wait for", {}},
      {"sleep", "q.sleep(300) print('slept')", none, End::Done, "", {"slept"},
       [](ScriptRig& r) { EXPECT_GE(r.clock.slept, 300u); }},
      {"sleep stopped", "q.sleep(60000) print('after')", escapeInTheWait, End::Stopped, "script ended by ESC", {}},
      {"a loop that never waits is stopped too", "while true do end", [](ScriptRig& r) { r.escape = true; },
       End::Stopped, "script ended by ESC", {}},
      {"send_file", "q.send_file(arg[1])", none, End::Done, "", {},
       [](ScriptRig& r) { EXPECT_NE(r.written().find("from a file"), std::string::npos) << r.written(); }},
      {"send_file of no file", "q.send_file('/no/such/file.txt')", none, End::Error,
       "sending /no/such/file.txt failed", {}},
      {"hardcopy without a module", "q.hardcopy('x.png')", none, End::Error, "no module answered", {}},
      {"compare of no pictures", "q.compare('a.png', 'b.png')", none, End::Error, ":1: ", {}},
      {"lines set and read",
       "q.lines{dtr=false} q.lines{dtr=true, rts=false} local l = q.lines() print(l.cts, l.dsr, l.ri, l.cd)",
       [](ScriptRig& r) { r.device.otherLines = kModemDsrOn | kModemCdOn; }, End::Done, "",
       {"true\ttrue\tfalse\ttrue"},
       [](ScriptRig& r) {
         // Each pair reads as RTS then DTR, with -1 for a line left unchanged: dtr=false gives
         // {-1,0}, and {dtr=true, rts=false} gives {0,1}. The printed line shows CTS from the
         // device flag and DSR and CD from otherLines.
         EXPECT_EQ(r.device.lineChanges, (std::vector<std::pair<int, int>>{{-1, 0}, {0, 1}}));
       }},
      {"lines a port cannot set", "q.lines{dtr=false}", [](ScriptRig& r) { r.device.noModemLines = true; },
       End::Error, "this port cannot set its modem lines", {}},
      {"lines lost", "q.lines()", lost, End::Error, "was lost", {}},
      {"capture on and off", "q.capture(arg[2]) q.read(100) q.capture(nil) q.read(100)",
       [](ScriptRig& r) {
         // "c\0d" is read while capturing. "late" comes with later sleeps and is read after
         // capture(nil), so the file must hold exactly "c\0d".
         r.device.deliver(std::string("c\0d", 3));
         r.clock.onSleep = [&r](uint32_t) { r.device.deliver("late"); };
       },
       End::Done, "", {},
       [](ScriptRig& r) { EXPECT_EQ(fileText(r.path("cap.bin")), std::string("c\0d", 3)); }},
#ifndef _WIN32
      // A file that takes nothing: Linux's /dev/full (Windows has none).
      {"a capture replaced by another says what its file did not take",
       "q.capture('/dev/full') q.read(100) q.capture(arg[2])", [](ScriptRig& r) { r.device.deliver("data"); },
       End::Error, ":1: cannot write /dev/full", {}},
#endif
      {"capture into no folder", "q.capture('/no/such/dir/c.bin')", none, End::Error, "cannot write /no/such/dir/c.bin",
       {}},
      {"protocol off and a bad mode", "q.protocol('off') q.protocol('fast')", none, End::Error,
       ":1: protocol: \"off\", \"small\" or \"short\", not \"fast\"", {}},
      {"rs485 on a raw line", "q.rs485(3)", none, End::Error, "an address is selected with the protocol on", {}},
      {"baud", "q.baud(57600)", none, End::Done, "", {},
       [](ScriptRig& r) { EXPECT_EQ(r.state.baudRate, 57600); }},
      {"baud of no rate", "q.baud(0)", none, End::Error, "0 is no rate", {}},
      {"open another port", "q.open('9', 19200)", none, End::Done, "", {},
       [](ScriptRig& r) {
         // A bare number opens the matching COM port.
         EXPECT_EQ(r.device.openedPath, "COM9");
         EXPECT_EQ(r.state.baudRate, 19200);
       }},
      {"open what is not there", "q.open('/no/such/tty', 9600)", none, End::Error, "cannot open /no/such/tty", {}},
      {"close, then nothing to talk to", "q.close() print(pcall(q.write, 'x')) print(pcall(q.type, 'x')) q.read(10)",
       none, End::Error, ":1: no port is open", {},
       [](ScriptRig& r) {
         // The two pcall calls print false and the error. The last unprotected q.read ends the
         // script with the error, and nothing was written.
         EXPECT_EQ(r.state.comPort, 0);
         ASSERT_EQ(r.printed.size(), 2u);
         EXPECT_NE(r.printed[0].find("false\t"), std::string::npos) << r.printed[0];
         EXPECT_NE(r.printed[0].find("no port is open"), std::string::npos) << r.printed[0];
         EXPECT_NE(r.printed[1].find("no port is open"), std::string::npos) << r.printed[1];
         EXPECT_TRUE(r.device.written.empty());
       }},
      {"mark", "q.mark('step 1')", none, End::Done, "", {}},
      // The run's ends.
      {"arg", "print(arg[0] ~= nil, arg[1]:match('[^/\\\\]*$'), #arg)", none, End::Done, "", {"true\tmacro.txt\t2"}},
      {"os.exit with a code, past a pcall", "pcall(os.exit, 3) print('not here')", none, End::Done, "", {}, nullptr, 3},
      {"os.exit(false)", "os.exit(false)", none, End::Done, "", {}, nullptr, 1},
      {"an error raised in a callback", "table.sort({3, 1, 2}, function(a, b)\n error('boom') end)", none,
       End::Error, "t.lua:2: boom", {}},
      {"does not compile", "x = = 1", none, End::Unusable, "t.lua:1:", {}},
  };
  // All cases share one fixture, so the device, clock, flags and printed lines are reset before
  // each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.written.clear();
    device.lost = false;
    device.cts = true;
    device.noModemLines = false;
    device.otherLines = 0;
    device.lineChanges.clear();
    device.input.clear();
    escape = false;
    clock.onSleep = nullptr;
    printed.clear();
    // Cases that close or open ports may leave another port or none, so COM3 is reopened.
    if (state.comPort != 3 || !link.anyOpen()) {
      link.closePort();
      ASSERT_EQ(openCom3(), 1);
    }
    // send_file reads this through arg[1]; its text is what that case looks for in the written
    // bytes.
    write("macro.txt", std::vector<uint8_t>{'f', 'r', 'o', 'm', ' ', 'a', ' ', 'f', 'i', 'l', 'e'});
    c.setUp(*this);
    const ScriptOutcome o = run(c.script, {path("macro.txt"), path("cap.bin")});
    EXPECT_EQ(o.end, c.end) << o.message;
    const int code = c.exitCode >= 0 ? c.exitCode : c.end == End::Done ? 0 : c.end == End::Unusable ? 2 : 1;
    EXPECT_EQ(o.exitCode, code);
    if (c.message.empty()) {
      EXPECT_EQ(o.message, "");
    } else {
      EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
    }
    // A message starting with ":" is the line part of a Lua error, so the file name must come just
    // before it.
    if (c.end == End::Error && c.message.rfind(":", 0) == 0) {
      // Lua shortens a long path at its front; the name and the line stay.
      EXPECT_NE(o.message.find("t.lua" + c.message), std::string::npos) << "the error names the file: " << o.message;
    }
    if (c.check) {
      c.check(*this);
    } else {
      EXPECT_EQ(printed, c.printed);
    }
    // A capture a case left running is the run's to end (start-up closes it); an open
    // file could not be removed on Windows.
    if (state.captureFile) std::fclose(state.captureFile.release());
  }
}

// The README's reset example on a port with modem lines: DTR low, a moment, high, and
// the module's start text after it.
TEST_F(ScriptRig, EachCompareIsATestOfTheRunsResults) {
  // A 4x2 all-black picture; b differs only in the first byte, so one pixel differs.
  hardcopy::RgbPicture a{4, 2, std::vector<uint8_t>(24, 0)};
  hardcopy::RgbPicture b = a;
  b.rgb[0] = 255;
  ASSERT_EQ(hardcopy::writePngFile(a, path("a.png")), 1);
  ASSERT_EQ(hardcopy::writePngFile(b, path("b.png")), 1);
  RunResults results;
  ScriptIo io;
  io.results = &results;
  // A failing compare does not end the script, since the unprotected second call still reaches
  // Done. The third call is inside pcall and is still recorded.
  std::ofstream(path("t.lua"), std::ios::binary) << "local d = arg[1]\n"
      "q.compare(d .. '/a.png', d .. '/a.png', {name = 'home'})\n"
      "q.compare(d .. '/a.png', d .. '/b.png')\n"
      "print(pcall(q.compare, d .. '/a.png', d .. '/none.png'))\n";
  const ScriptOutcome o = runScript(services, table, path("t.lua"), {dir_.string()}, io);
  ASSERT_EQ(o.end, End::Done) << o.message;
  using O = TestRecord::Outcome;
  // Records come in call order, each named by its name option or else by the reference's file
  // name.
  const std::vector<std::tuple<std::string, O, std::string>> want = {
      {"home", O::Passed, "0 pixels differ"},
      {"b.png", O::Failed, "1 pixels differ"},
      {"none.png", O::Error, "no reference picture"},
  };
  ASSERT_EQ(results.records().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const TestRecord& t = results.records()[i];
    EXPECT_EQ(t.name, std::get<0>(want[i]));
    EXPECT_EQ(t.outcome, std::get<1>(want[i])) << t.name;
    EXPECT_NE(t.message.find(std::get<2>(want[i])), std::string::npos) << t.message;
    EXPECT_EQ(t.kind, "compare");
  }
}

TEST_F(ScriptRig, TheResetExamplePulsesDtrAndWaitsForTheStartText) {
  // Start text is delivered only after two line changes and while no input waits, so it follows
  // DTR going low and then high.
  clock.onSleep = [this](uint32_t) {
    if (device.lineChanges.size() == 2 && device.input.empty()) device.deliver("boot\r\nREADY\r\n");
  };
  const ScriptOutcome o = runFile(std::string(QUILLON_FIXTURES_DIR) + "/../../examples/reset_dtr.lua");
  EXPECT_EQ(o.end, End::Done) << o.message;
  EXPECT_EQ(device.lineChanges, (std::vector<std::pair<int, int>>{{-1, 0}, {-1, 1}}));
  EXPECT_EQ(printed, (std::vector<std::string>{"module restarted"}));
}

// The framed side: identify, the clock and RS485 addresses against a module on the line.
struct FramedScript : test::TempFolderTest, test::ModuleRig {
  // The rig starts on a raw line; the first identify leaves the protocol in Small, as checked
  // below.
  FramedScript() : test::ModuleRig(ProtocolMode::Raw) {}
  ScriptOutcome run(const std::string& source) {
    const std::string file = (dir_ / "f.lua").string();
    std::ofstream(file) << source;
    ScriptIo io;
    io.print = [this](std::string_view line) { printed.emplace_back(line); };
    return runScript(services, table, file, {}, io);
  }
  std::vector<std::string> printed;
  hardcopy::ModuleTable table;
};

TEST_F(FramedScript, IdentifyClockAndAddressesSucceedOrFailWithTheReason) {
  ScriptOutcome o = run("local id = q.identify() print(id.text, id.type)");
  EXPECT_EQ(o.end, End::Done) << o.message;
  EXPECT_EQ(printed, (std::vector<std::string>{"vPAN-43 V1.2\tnil"}));
  EXPECT_EQ(state.protocolMode, ProtocolMode::Small);
  // Not an omniLC: its clock cannot be set.
  o = run("q.set_clock()");
  EXPECT_EQ(o.end, End::Error);
  EXPECT_NE(o.message.find("omniLC"), std::string::npos) << o.message;
  module.answersProbe = true;
  // The module now answers as an omniLC; moduleKind is cleared so the earlier identification's
  // kind is not reused.
  module.identity = "omniLC-35 V2.0";
  state.moduleKind = 0;
  o = run("q.set_clock{year=2027, month=3, day=4, hour=5, min=6, sec=7}");
  EXPECT_EQ(o.end, End::Done) << o.message;
  const std::string sent(module.data.begin(), module.data.end());
  EXPECT_NE(sent.find("#WTD"), std::string::npos);
  // The fields go out as hour, minute, second, day, month, year: 5,6,7,4,3,2027.
  EXPECT_NE(sent.find("#WTD5,6,7,4,3,2027"), std::string::npos) << sent;
  o = run("q.set_clock{year='soon'}");
  EXPECT_NE(o.message.find("whole numbers"), std::string::npos) << o.message;
  // Only address 7 answers, so 8 fails with the address named.
  module.bus = {{7, "vPAN at 7"}};
  EXPECT_EQ(run("q.rs485(7)").end, End::Done);
  o = run("q.rs485(8)");
  EXPECT_NE(o.message.find("no module answered at the RS485 address 8"), std::string::npos) << o.message;
  module.present = false;
  o = run("q.identify()");
  EXPECT_EQ(o.end, End::Error);
  EXPECT_NE(o.message.find("f.lua:1: no module answered the identification"), std::string::npos) << o.message;
}

// Every byte value through the frames: typed into data frames (CR followed by LF, as a
// key sends it) and read back out of the module's send buffer.
TEST_F(FramedScript, EveryByteValueGoesThroughTheFramesBothWays) {
  // Builds a Lua string holding every byte value 0 to 255 in order.
  const char* kAll = "local all = {} for i = 0, 255 do all[#all + 1] = string.char(i) end all = table.concat(all) ";
  std::vector<uint8_t> half;
  for (int i = 0; i < 128; ++i) half.push_back(static_cast<uint8_t>(i));
  module.sendBuffer = half;
  ScriptOutcome o = run(std::string(kAll) +
                        "q.protocol('small') q.type(all) print(q.expect(all:sub(1, 128), 1000) == 1)");
  EXPECT_EQ(o.end, End::Done) << o.message;
  std::vector<uint8_t> typed;
  // Typing sends each byte once, plus an LF after CR (13), matching the "type" case on the raw
  // line.
  for (int i = 0; i < 256; ++i) {
    typed.push_back(static_cast<uint8_t>(i));
    if (i == 13) typed.push_back(10);
  }
  EXPECT_EQ(module.data, typed);
  for (uint8_t& b : half) b = static_cast<uint8_t>(b + 128);
  module.sendBuffer = half;
  // The buffer now holds 128 to 255, so '\0' is never found and the second text matches.
  o = run(std::string(kAll) + "print(q.expect({'\\0', all:sub(129)}, 1000))");
  EXPECT_EQ(o.end, End::Done) << o.message;
  // printed is never cleared in this fixture, so the first run's "true" stays at index 0.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0], "true");
  EXPECT_EQ(printed[1], "2\t" + std::string(half.begin(), half.end()));
}

// CTRL+F11's entry: the script runs on the terminal's open port, its lines and its end
// on the console; ESC in a wait ends it there, and the terminal's waits run again after.
TEST_F(ScriptRig, InTheTerminalPrintAndEndShowOnTheConsoleAndEscEndsIt) {
  TerminalScripts entry;
  std::ofstream(path("ok.lua")) << "print('one', 2)\nq.type('x')\n";
  EXPECT_EQ(entry.runInTerminal(services, path("ok.lua")), "script ended");
  EXPECT_NE(console.out.find("one\t2"), std::string::npos) << console.out;
  EXPECT_EQ(written(), "x");
  std::ofstream(path("wait.lua")) << "print('waiting')\nq.expect('never', 600000)\nprint('after')\n";
  int polls = 0;
  // The third console poll presses ESC, which lands inside the long expect.
  console.onPoll = [&] {
    if (++polls == 3) console.keyDown(vk::Escape, 27);
  };
  const uint32_t start = clock.now();
  EXPECT_EQ(entry.runInTerminal(services, path("wait.lua")), "script ended by ESC");
  // Far less than the expect's 600000 ms passed, so the stop ended the wait itself.
  EXPECT_LT(clock.now() - start, 600000u) << "ended at the wait, not at its end";
  EXPECT_EQ(console.out.find("after"), std::string::npos);
  EXPECT_FALSE(link.stopRequested()) << "the terminal's own waits run their time again";
  console.onPoll = nullptr;
  std::ofstream(path("bad.lua")) << "q.type('y')\nerror('no good')\n";
  const std::string end = entry.runInTerminal(services, path("bad.lua"));
  EXPECT_NE(end.find("bad.lua:2: no good"), std::string::npos) << end;
  std::ofstream(path("exit.lua")) << "os.exit(4)\n";
  EXPECT_EQ(entry.runInTerminal(services, path("exit.lua")), "script ended with exit code 4");
  EXPECT_TRUE(link.anyOpen()) << "the port stays as the script left it";
}

TEST(ScriptOption, TakesTheFileAndLeavesItsArgumentsToTheScript) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string file;
    std::vector<std::string> scriptArgs, rest;
  };
  const std::vector<Case> cases = {
      {{"-C3", "--script", "s.lua", "--trace", "x", "-B9600"}, true, "s.lua", {"--trace", "x", "-B9600"}, {"-C3"}},
      {{"--script=s.lua"}, true, "s.lua", {}, {}},
      {{"-C3", "--identify"}, true, "", {}, {"-C3", "--identify"}},
      {{"-C3", "--script"}, false, "", {}, {"-C3"}},
      {{"--script="}, false, "", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args, scriptArgs;
    std::string file, error;
    EXPECT_EQ(takeScriptOption(args, file, scriptArgs, error), c.ok) << ::testing::PrintToString(c.args);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(scriptArgs, c.scriptArgs);
    EXPECT_EQ(args, c.rest);
  }
}

}  // namespace
}  // namespace quillon
