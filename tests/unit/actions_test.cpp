#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "fakes/hardcopy_fakes.h"
#include "fakes/temp_folder.h"
#include "fakes/terminal_rig.h"
#include "hardcopy/picture_file.h"
#include "automation/actions.h"
#include "terminal/trace.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = Action::Kind;

// ---- the command line ----

struct ParseCase {
  std::vector<std::string> args;
  std::vector<Kind> kinds;      // the actions taken, in order
  std::string firstValue;       // the first action's value
  long firstLimit = 0;
  std::vector<std::string> rest;  // what is left for the terminal's own options
  bool error = false;
};

TEST(ActionOptions, AreTakenInOrderAndTheRestIsLeft) {
  const std::vector<ParseCase> cases = {
      {{"-C3", "--identify", "-B9600", "--hardcopy", "x.png", "--compare=r.bmp"},
       {Kind::Identify, Kind::Hardcopy, Kind::Compare}, "", 0, {"-C3", "-B9600"}},
      {{"--type", "a\\r\\x41\\\\\\t\\n"}, {Kind::Type}, "a\rA\\\t\n", 0, {}},
      {{"--expect", "OK\\r", "--within", "300"}, {Kind::Expect}, "OK\r", 300, {}},
      {{"--expect=OK"}, {Kind::Expect}, "OK", kDefaultExpectMs, {}},
      {{"--capture", "c.bin", "--for", "3", "omnSIM"}, {Kind::Capture}, "c.bin", 3, {"omnSIM"}},
      {{"--capture", "c.bin", "--for", "4294967"}, {Kind::Capture}, "c.bin", 4294967, {}},
      {{"--send", "m.txt", "--set-clock", "--quiet"}, {Kind::Send, Kind::SetClock}, "m.txt", 0, {}},
      {{"--list"}, {}, "", 0, {"--list"}},
      // Usage errors.
      {{"--bogus"}, {}, "", 0, {}, true},
      {{"--type"}, {}, "", 0, {}, true},
      {{"--type", ""}, {}, "", 0, {}, true},
      {{"--type", "bad\\q"}, {}, "", 0, {}, true},
      {{"--type", "\\x4"}, {}, "", 0, {}, true},
      {{"--type", "end\\"}, {}, "", 0, {}, true},
      {{"--within", "10", "--expect", "x"}, {}, "", 0, {}, true},
      {{"--expect", "x", "--within", "soon"}, {}, "", 0, {}, true},
      {{"--capture", "c.bin"}, {}, "", 0, {}, true},
      {{"--capture", "c.bin", "--for", "0"}, {}, "", 0, {}, true},
      // Its milliseconds would wrap the clock's count: a capture of under a second.
      {{"--capture", "c.bin", "--for", "4294968"}, {}, "", 0, {}, true},
      {{"--capture", "c.bin", "--for", "999999999"}, {}, "", 0, {}, true},
      {{"--compare", "r.png", "--hardcopy", "x.png"}, {}, "", 0, {}, true},
      {{"--identify=yes"}, {}, "", 0, {}, true},
      {{"--quiet"}, {}, "", 0, {}, true},
      // The results belong to a run of actions and name where they go.
      {{"--identify", "--junit", "r.xml", "--report=rep"}, {Kind::Identify}, "", 0, {}},
      {{"--junit", "r.xml"}, {}, "", 0, {}, true},
      {{"--report", "rep"}, {}, "", 0, {}, true},
      {{"--identify", "--junit"}, {}, "", 0, {}, true},
      {{"--identify", "--report="}, {}, "", 0, {}, true},
  };
  for (const ParseCase& c : cases) {
    std::vector<std::string> args = c.args;
    const ActionPlan plan = takeActionOptions(args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(!plan.error.empty(), c.error) << plan.error;
    EXPECT_TRUE(plan.any() || c.args == std::vector<std::string>{"--list"});
    if (c.error) continue;
    ASSERT_EQ(plan.actions.size(), c.kinds.size());
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(plan.actions[i].kind, c.kinds[i]);
    if (!c.kinds.empty()) {
      EXPECT_EQ(plan.actions[0].value, c.firstValue);
      EXPECT_EQ(plan.actions[0].limit, c.firstLimit);
    }
    EXPECT_EQ(args, c.rest);
  }
}

// Each comparison's options go with the --compare before them, so that one run holds
// comparisons with masks of their own; --record and --accept are the run's.
TEST(ActionOptions, CompareOptionsBelongToTheCompareBeforeThem) {
  struct Case {
    std::vector<std::string> args;
    std::string error;                // "" for a plan
    std::vector<CompareOptions> compares;  // of each --compare, in order
  };
  auto opts = [](std::vector<ScreenRect> masks, int tolerance, long maxDiff, bool record = false,
                 bool accept = false) {
    CompareOptions o;
    o.masks = std::move(masks);
    o.tolerance = tolerance;
    o.maxDiff = maxDiff;
    o.record = record;
    o.accept = accept;
    return o;
  };
  const std::vector<std::string> hc = {"--hardcopy", "h.png"};
  auto with = [&hc](std::vector<std::string> more) {
    std::vector<std::string> args = hc;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<Case> cases = {
      {with({"--compare", "r.png", "--mask", "1,2,3,4", "--mask=0,0,480,10", "--tolerance", "2", "--max-diff=7"}),
       "",
       {opts({{1, 2, 3, 4}, {0, 0, 480, 10}}, 2, 7)}},
      {with({"--compare", "a.png", "--mask", "5,5,5,5", "--hardcopy", "i.png", "--compare", "b.png",
             "--tolerance", "255", "--record"}),
       "",
       {opts({{5, 5, 5, 5}}, 0, 0, true), opts({}, 255, 0, true)}},
      {with({"--accept", "--compare", "r.png", "--quiet", "--max-diff", "0"}), "", {opts({}, 0, 0, false, true)}},
      {with({"--compare", "r.png", "--record", "--accept"}), "", {opts({}, 0, 0, true, true)}},
      // Usage errors.
      {{"--mask", "1,2,3,4"}, "--mask belongs after a --compare", {}},
      {with({"--tolerance", "1"}), "--tolerance belongs after a --compare", {}},
      {with({"--compare", "r.png", "--type", "x", "--max-diff", "3"}), "--max-diff belongs after a --compare", {}},
      {with({"--compare", "r.png", "--mask", "1,2,3"}), "--mask: a rectangle is X,Y,W,H", {}},
      {with({"--compare", "r.png", "--mask"}), "--mask needs a value", {}},
      {with({"--compare", "r.png", "--tolerance", "256"}), "--tolerance needs a whole number from 0 to 255, not '256'", {}},
      {with({"--compare", "r.png", "--tolerance", "-1"}), "--tolerance needs a whole number from 0 to 255", {}},
      {with({"--compare", "r.png", "--max-diff", "many"}), "--max-diff needs a whole number of pixels", {}},
      {with({"--record"}), "--record goes with a --compare", {}},
      {{"--identify", "--accept"}, "--accept goes with a --compare", {}},
      {with({"--compare", "r.png", "--record=yes"}), "unknown option --record=yes", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    const ActionPlan plan = takeActionOptions(args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (!c.error.empty()) {
      EXPECT_EQ(plan.error.substr(0, c.error.size()), c.error);
      continue;
    }
    ASSERT_EQ(plan.error, "");
    std::vector<const Action*> compares;
    for (const Action& a : plan.actions)
      if (a.kind == Kind::Compare) compares.push_back(&a);
    ASSERT_EQ(compares.size(), c.compares.size());
    for (size_t i = 0; i < compares.size(); ++i) {
      const CompareOptions& got = compares[i]->compare;
      const CompareOptions& want = c.compares[i];
      ASSERT_EQ(got.masks.size(), want.masks.size());
      for (size_t m = 0; m < got.masks.size(); ++m) {
        EXPECT_EQ(got.masks[m].x, want.masks[m].x);
        EXPECT_EQ(got.masks[m].y, want.masks[m].y);
        EXPECT_EQ(got.masks[m].width, want.masks[m].width);
        EXPECT_EQ(got.masks[m].height, want.masks[m].height);
      }
      EXPECT_EQ(got.tolerance, want.tolerance);
      EXPECT_EQ(got.maxDiff, want.maxDiff);
      EXPECT_EQ(got.record, want.record);
      EXPECT_EQ(got.accept, want.accept);
    }
  }
}

// ---- the runner on fakes ----

class RecordingReport final : public ActionReport {
 public:
  void result(std::string_view l) override { results.emplace_back(l); }
  void info(std::string_view l) override { infos.emplace_back(l); }
  void error(std::string_view l) override { errors.emplace_back(l); }
  void progress(std::string_view, uint64_t done, uint64_t total, std::string_view) override {
    lastDone = done, lastTotal = total;
  }
  std::vector<std::string> results, infos, errors;
  uint64_t lastDone = 0, lastTotal = 0;
};

ActionPlan planOf(std::vector<std::string> args) {
  ActionPlan plan = takeActionOptions(args);
  EXPECT_EQ(plan.error, "");
  return plan;
}

// Files of a run that would spoil each other are a usage error before anything runs;
// one file for actions that follow each other is left to the user.
TEST(ActionOptions, FilesThatWouldSpoilEachOtherAreRefused) {
  // Names lead to files by their absolute, normalised form here; the real look at the
  // file system (links, inodes) has its own tests on each system.
  const auto identify = [](const std::string& name) {
    FileIdentity id;
    id.path = std::filesystem::absolute(name).lexically_normal().string();
    return id;
  };
  struct Case {
    std::string trace;
    std::vector<std::string> args;
    std::string error;  // "" for a run that may go
  };
  const std::vector<Case> cases = {
      {"t.txt", {"--capture", "t.txt", "--for", "1"}, "--trace and --capture name the same file 't.txt'"},
      {"t.txt", {"--hardcopy", "./t.txt"}, "--trace and --hardcopy name the same file './t.txt'"},
      {"out/../t.txt", {"--type", "x", "--send", "t.txt"}, "--trace and --send name the same file 't.txt'"},
      {"t.txt", {"--hardcopy", "h.png", "--compare", "t.txt"}, "--trace and --compare name the same file 't.txt'"},
      {"", {"--capture", "c.bin", "--for", "1", "--hardcopy", "c.bin"},
       "--capture and --hardcopy name the same file 'c.bin'"},
      {"", {"--hardcopy", "c.bin", "--capture", "c.bin", "--for", "1"},
       "--hardcopy and --capture name the same file 'c.bin'"},
      {"", {"--hardcopy", "h.png", "--compare", "h.png"}, "--hardcopy and --compare name the same file 'h.png'"},
      {"t.txt", {"--capture", "c.bin", "--for", "1", "--hardcopy", "h.png", "--send", "s.txt"}, ""},
      {"", {"--hardcopy", "h.png", "--compare", "a.png", "--hardcopy", "h.png", "--compare", "b.png"}, ""},
      // An earlier picture as the reference of a later one.
      {"", {"--hardcopy", "a.png", "--hardcopy", "b.png", "--compare", "a.png"}, ""},
      {"", {"--capture", "c.bin", "--for", "1", "--send", "c.bin"}, ""},
      {"t.txt", {"--identify", "--type", "t.txt"}, ""},
      // A reference that --record or --accept may write undoes a picture or a capture of
      // the run of the same name, before or after it; read only, it does not.
      {"", {"--hardcopy", "a.png", "--hardcopy", "b.png", "--compare", "a.png", "--accept"},
       "--hardcopy and --compare name the same file 'a.png'"},
      {"", {"--hardcopy", "b.png", "--compare", "a.png", "--record", "--hardcopy", "a.png"},
       "--compare and --hardcopy name the same file 'a.png'"},
      {"", {"--capture", "r.png", "--for", "1", "--hardcopy", "b.png", "--compare", "r.png", "--record"},
       "--capture and --compare name the same file 'r.png'"},
      {"", {"--hardcopy", "b.png", "--compare", "r.png", "--accept", "--capture", "r.png", "--for", "1"},
       "--compare and --capture name the same file 'r.png'"},
      {"", {"--hardcopy", "b.png", "--compare", "r.png", "--record", "--send", "r.png"}, ""},
      {"", {"--hardcopy", "now.BMP", "--compare", "./now-diff.png"},
       "--compare './now-diff.png' is the file the differences with --hardcopy 'now.BMP' are marked in"},
      {"", {"--hardcopy", "a.png", "--compare", "r.png", "--hardcopy", "b.png", "--compare", "r.png", "--record"}, ""},
      // The results are written last, over whatever the run wrote or read.
      {"", {"--hardcopy", "r.xml", "--junit", "r.xml"}, "--junit and --hardcopy name the same file 'r.xml'"},
      {"", {"--hardcopy", "h.png", "--compare", "r.xml", "--junit", "./r.xml"},
       "--junit and --compare name the same file 'r.xml'"},
      {"r.xml", {"--identify", "--junit", "r.xml"}, "--trace and --junit name the same file 'r.xml'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    const ActionPlan plan = takeActionOptions(args);
    ASSERT_EQ(plan.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(sharedFileError(plan, c.trace, identify), c.error) << ::testing::PrintToString(c.args);
  }
}

// A raw-line module of 128x64 pixels whose screen reply has column 7 of the top row set.
void scriptScreen(test::ScriptedModule& module, size_t replyBytes = 2 + 128 * 8) {
  module.on({0x1B, 0x3F}, {128, 64, 'V'});
  Bytes reply = {0x1B, 0x48};
  reply.resize(2 + 128 * 8, 0);
  reply[2 + 7] = 0x01;
  reply.resize(replyBytes);
  module.on({0x1B, 0x48, 0, 0, 127, 63}, reply);
}

struct Runner : test::TempFolderTest, test::TerminalRig {
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(openCom3(), 1);
  }
  int run(std::vector<std::string> args) { return runActions(services, planOf(std::move(args)), report, table); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  RecordingReport report;
  hardcopy::ModuleTable table;
};

TEST_F(Runner, HardcopyWritesTheNamedFileAsBitmapOrPngWithTheSamePixels) {
  test::ScriptedModule module(device);
  scriptScreen(module);
  ASSERT_EQ(run({"--hardcopy", path("a.png")}), action_exit::Done) << report.errors.at(0);
  test::ScriptedModule again(device);
  scriptScreen(again);
  std::ofstream(path("a.bmp")) << "an older file is replaced";
  ASSERT_EQ(run({"--hardcopy", path("a.bmp")}), action_exit::Done);
  hardcopy::RgbPicture png, bmp;
  std::string error;
  ASSERT_TRUE(hardcopy::readPictureFile(path("a.png"), png, error)) << error;
  ASSERT_TRUE(hardcopy::readPictureFile(path("a.bmp"), bmp, error)) << error;
  EXPECT_EQ(png.rgb, bmp.rgb);
  ASSERT_EQ(png.width, 128);
  // Column 7, top row: the one set pixel is black, its neighbour white.
  EXPECT_EQ(png.rgb[3 * 7], 0);
  EXPECT_EQ(png.rgb[3 * 6], 255);
  // Exactly the names asked for: no "(2)" beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 2);
}

TEST_F(Runner, CompareEndsWithDifferAndMarksTheDifferences) {
  test::ScriptedModule module(device);
  scriptScreen(module);
  ASSERT_EQ(run({"--hardcopy", path("ref.png")}), action_exit::Done);
  // The same screen again: equal.
  test::ScriptedModule same(device);
  scriptScreen(same);
  EXPECT_EQ(run({"--hardcopy", path("now.png"), "--compare", path("ref.png")}), action_exit::Done);
  EXPECT_EQ(report.results.back(), "0 pixels differ");
  EXPECT_FALSE(std::filesystem::exists(path("now-diff.png")));
  // One more pixel set on the module's screen.
  test::ScriptedModule changed(device);
  changed.on({0x1B, 0x3F}, {128, 64, 'V'});
  Bytes reply = {0x1B, 0x48};
  reply.resize(2 + 128 * 8, 0);
  reply[2 + 7] = 0x01;
  reply[2 + 9] = 0x01;
  changed.on({0x1B, 0x48, 0, 0, 127, 63}, reply);
  EXPECT_EQ(run({"--hardcopy", path("now.png"), "--compare", path("ref.png")}), action_exit::Differ);
  EXPECT_EQ(report.results.back(), "1 pixels differ");
  hardcopy::RgbPicture marked;
  std::string error;
  ASSERT_TRUE(hardcopy::readPictureFile(path("now-diff.png"), marked, error)) << error;
  EXPECT_EQ(marked.rgb[3 * 9 + 0], 255);
  EXPECT_EQ(marked.rgb[3 * 9 + 1], 0);
  EXPECT_NE(marked.rgb[3 * 7 + 1], 0) << "an equal pixel is not marked";
}

// Exit codes of a comparison: a missing, unreadable or other-sized reference is a
// failed comparison (3), never a pass; a reference that cannot be written as asked is a
// file failure (1); a recorded one passes with a line that says so.
TEST_F(Runner, ComparisonsWithoutAUsableReferenceEndWithDiffer) {
  std::ofstream(path("broken.png")) << "not a picture";
  hardcopy::RgbPicture other{4, 4, std::vector<uint8_t>(48, 0)};
  ASSERT_EQ(hardcopy::writeRgbPictureFile(other, path("small.bmp")), 1);
  const std::string ref = path("ref.png");
  struct Case {
    std::vector<std::string> extra;  // after --hardcopy now.png
    int code;
    bool result;       // the line is the last result (standard output), else the last error
    std::string line;  // how that line begins
  };
  const std::vector<Case> cases = {
      {{"--compare", ref}, action_exit::Differ, false,
       "no reference picture " + ref + ": run with --record to make it"},
      {{"--compare", path("broken.png")}, action_exit::Differ, false, "cannot read the reference: "},
      {{"--compare", path("small.bmp")}, action_exit::Differ, true, "sizes differ: 128x64 against 4x4"},
      {{"--compare", path("no/dir/ref.png"), "--record"}, action_exit::Failure, false, "cannot write the reference "},
      {{"--compare", ref, "--record"}, action_exit::Done, true,
       "no reference picture " + ref + ": recorded from " + path("now.png")},
      {{"--compare", ref, "--record"}, action_exit::Done, true, "0 pixels differ"},
  };
  for (const Case& c : cases) {
    test::ScriptedModule module(device);
    scriptScreen(module);
    std::vector<std::string> args = {"--hardcopy", path("now.png")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    report = RecordingReport();
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    EXPECT_EQ(run(args), c.code);
    const std::vector<std::string>& lines = c.result ? report.results : report.errors;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(0, c.line.size()), c.line);
  }
}

TEST_F(Runner, ModuleFaultsEndTheHardcopyWithFailure) {
  // Nobody on the line.
  EXPECT_EQ(run({"--hardcopy", path("x.png")}), action_exit::Failure);
  EXPECT_NE(report.errors.back().find("no module answered"), std::string::npos);
  // A reply that stops half way: no person can press ESC, so the stall ends it.
  test::ScriptedModule module(device);
  scriptScreen(module, 500);
  EXPECT_EQ(run({"--hardcopy", path("x.png")}), action_exit::Failure);
  EXPECT_NE(report.errors.back().find("stopped after"), std::string::npos) << report.errors.back();
  EXPECT_FALSE(std::filesystem::exists(path("x.png")));
  // The first failing action ends the run.
  EXPECT_EQ(run({"--hardcopy", path("y.png"), "--type", "never"}), action_exit::Failure);
  EXPECT_EQ(std::string(device.written.begin(), device.written.end()).find("never"), std::string::npos);
}

TEST_F(Runner, TypedTextGoesThroughTheCodeTableWithLineEnds) {
  state.codeTableOn = 1;
  state.codeTable['a'] = 'Z';
  device.written.clear();
  EXPECT_EQ(run({"--type", "ab\\r"}), action_exit::Done);
  EXPECT_EQ(std::string(device.written.begin(), device.written.end()), "Zb\r\n");
}

TEST_F(Runner, TypingIntoAPortThatTakesNothingFailsAndSaysWhere) {
  device.cts = false;
  EXPECT_EQ(run({"--type", "abc"}), action_exit::Failure);
  ASSERT_FALSE(report.errors.empty());
  EXPECT_NE(report.errors.back().find("after 0 of 3 bytes"), std::string::npos) << report.errors.back();
}

// A serial server in between takes the bytes long before the module has them: a send,
// and the run, are done only when it has sent them, within the transfer time-out.
TEST_F(Runner, SendAndRunAreDoneOnlyWhenTheBytesHaveLeftTheServer) {
  {
    std::ofstream(path("f.txt")) << "hello";
  }
  state.transferTimeout = 70;
  EXPECT_EQ(run({"--send", path("f.txt")}), action_exit::Done);
  ASSERT_FALSE(device.drainWaits.empty());
  EXPECT_EQ(device.drainWaits.front(), 700u);
  EXPECT_EQ(report.infos.back(), "sent " + path("f.txt"));

  device.drained = false;
  report.infos.clear();
  EXPECT_EQ(run({"--send", path("f.txt")}), action_exit::Failure);
  EXPECT_TRUE(report.infos.empty() || report.infos.back().rfind("sent ", 0) != 0) << report.infos.back();
  EXPECT_EQ(run({"--type", "x"}), action_exit::Failure);
  ASSERT_FALSE(report.errors.empty());
  EXPECT_NE(report.errors.back().find("transfer time-out"), std::string::npos) << report.errors.back();

  // A port lost in the middle of a send is a lost port, not a refusing module.
  device.drained = true;
  device.onWrite = [this](const Bytes&) { device.lost = true; };
  EXPECT_EQ(run({"--send", path("f.txt")}), action_exit::Failure);
  EXPECT_NE(report.errors.back().find("was lost"), std::string::npos) << report.errors.back();
}

TEST_F(Runner, ExpectWaitsForTheTextOrEndsWithNotSeen) {
  device.deliver("boot...\r\nREADY> ");
  EXPECT_EQ(run({"--expect", "READY>"}), action_exit::Done);
  const uint32_t before = clock.milliseconds();
  device.deliver("something else");
  EXPECT_EQ(run({"--expect", "READY>", "--within", "700"}), action_exit::NotSeen);
  EXPECT_GE(clock.milliseconds() - before, 700u);
  EXPECT_NE(report.errors.back().find("something else"), std::string::npos) << "what came is shown";
  // A text split over two arrivals is still seen.
  device.onWaitReadable = nullptr;
  device.deliver("REA");
  int polls = 0;
  clock.onSleep = [&](uint32_t) {
    if (++polls == 3) device.deliver("DY>");
  };
  EXPECT_EQ(run({"--expect", "READY>"}), action_exit::Done);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One receive buffer for the run: what an --expect did not take waits for the next
// --expect or --capture, and so does what a command handed over as no answer of its own.
TEST_F(Runner, WhatAnExpectDidNotTakeWaitsForTheNextAction) {
  device.deliver("READY OK");
  EXPECT_EQ(run({"--expect", "READY", "--expect", "OK", "--within", "100"}), action_exit::Done);
  // Taken once: the same text twice needs it twice on the line.
  device.deliver("OK");
  EXPECT_EQ(run({"--expect", "OK", "--expect", "OK", "--within", "100"}), action_exit::NotSeen);
  device.deliver("login> data\x01");
  EXPECT_EQ(run({"--expect", "login>", "--capture", path("c.bin"), "--for", "1"}), action_exit::Done);
  EXPECT_EQ(fileText(path("c.bin")), " data\x01");
  // A command that reads a reply of its own first settles the line: what it takes off
  // before its request is handed over to the run, not dropped.
  device.onWrite = [&](const Bytes&) {
    device.deliver("echo");
    link.settleLine();
  };
  EXPECT_EQ(run({"--type", "x", "--expect", "echo", "--within", "100"}), action_exit::Done);
  device.onWrite = nullptr;
  device.deliver("late");
  link.settleLine();
  EXPECT_EQ(run({"--expect", "late", "--within", "100"}), action_exit::NotSeen)
      << "no keeper is left behind the run";
}

TEST_F(Runner, AnExpectNotSeenCountsWhatCameHoweverLong) {
  device.deliver(std::string(100000, 'x') + "tail");
  EXPECT_EQ(run({"--expect", "READY", "--within", "100"}), action_exit::NotSeen);
  EXPECT_NE(report.errors.back().find("received 100004 bytes, ending: xxx"), std::string::npos)
      << report.errors.back();
  EXPECT_NE(report.errors.back().find("xtail)"), std::string::npos) << report.errors.back();
}

// A pseudo-terminal holds a few KiB and hands over no more a read; the module refills it
// as soon as there is room. The capture reads until the port is empty before it sleeps,
// so the whole megabyte comes within the second.
TEST_F(Runner, CaptureEmptiesThePortBeforeEachSleep) {
  clock.setStep(0);  // time passes only in the capture's sleeps
  constexpr size_t kTotal = 1 << 20, kPty = 4096;
  size_t sent = 0;
  device.onLook = [&] {
    if (!device.input.empty() || sent == kTotal) return;
    Bytes chunk(kPty);
    for (size_t i = 0; i < kPty; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 13 / 7);
    device.deliver(chunk);
    sent += kPty;
  };
  EXPECT_EQ(run({"--capture", path("flood.bin"), "--for", "1"}), action_exit::Done);
  const std::string got = fileText(path("flood.bin"));
  ASSERT_EQ(got.size(), kTotal);
  for (size_t i = 0; i < kTotal; ++i) ASSERT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>(i * 13 / 7)) << i;
}

TEST_F(Runner, CaptureKeepsEveryByteForTheTime) {
  int polls = 0;
  clock.onSleep = [&](uint32_t) {
    if (++polls % 10 == 0) device.deliver(Bytes{0x00, 0xFF, 'x'});
  };
  EXPECT_EQ(run({"--capture", path("c.bin"), "--for", "2"}), action_exit::Done);
  std::ifstream in(path("c.bin"), std::ios::binary);
  const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(got.size(), 3u * 10);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], (Bytes{0x00, 0xFF, 'x'})[i % 3]);
  EXPECT_GE(clock.milliseconds(), 2000u);
  EXPECT_EQ(run({"--capture", path("no/such/dir/c.bin"), "--for", "1"}), action_exit::Failure);
}

// The trace of a run is in its file while the run waits, as the terminal writes it once
// a pass: a run killed during a long --expect leaves the bytes it had received.
TEST_F(Runner, TheTraceIsWrittenWhileAnExpectWaits) {
  Trace trace(state, clock);
  link.setObserver(&trace);
  services.trace = &trace;
  ASSERT_TRUE(trace.start(path("run.trace")));
  device.deliver("hello");
  std::string duringWait;
  int polls = 0;
  clock.onSleep = [&](uint32_t) {
    if (++polls == 5) duringWait = fileText(path("run.trace"));
  };
  EXPECT_EQ(run({"--expect", "never", "--within", "200"}), action_exit::NotSeen);
  EXPECT_NE(duringWait.find("< 68 65 6C 6C 6F"), std::string::npos) << duringWait;
  trace.stop();
  link.setObserver(nullptr);
}

TEST_F(Runner, LostPortIsAFailure) {
  device.lost = true;
  EXPECT_EQ(run({"--expect", "x"}), action_exit::Failure);
  EXPECT_NE(report.errors.back().find("lost"), std::string::npos);
}

// The run's results are written however the run ends: each action a testcase with its
// outcome and the line that said why, the actions after a failure not run.
TEST_F(Runner, ResultsAreWrittenHoweverTheRunEnds) {
  test::ScriptedModule first(device);
  scriptScreen(first);
  ASSERT_EQ(run({"--hardcopy", path("ref.png")}), action_exit::Done);
  struct Expected {
    std::string name, element, message;  // element: "" passed, failure, error, skipped
  };
  struct Case {
    std::vector<std::string> args;
    bool lost;  // the port is lost before the run
    int code;
    std::vector<Expected> tests;
  };
  const std::vector<Case> cases = {
      {{"--hardcopy", path("now.png"), "--compare", path("ref.png"), "--expect", "never", "--within", "100",
        "--type", "x"},
       false,
       action_exit::NotSeen,
       {{"--hardcopy " + path("now.png"), "", ""},
        {"ref.png", "", "0 pixels differ"},
        {"--expect never --within 100", "failure", "'never' not seen within 100 ms (received 0 bytes)"},
        {"--type x", "skipped", "not run: the run ended at an earlier failure"}}},
      {{"--expect", "x", "--hardcopy", path("now.png")},
       true,
       action_exit::Failure,
       {{"--expect x --within 5000", "error", "the port COM3 was lost"},
        {"--hardcopy " + path("now.png"), "skipped", "not run: the run ended at an earlier failure"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::ScriptedModule module(device);
    scriptScreen(module);
    device.lost = c.lost;
    std::vector<std::string> args = c.args;
    for (const char* more : {"--junit", "--report"}) {
      args.push_back(more);
      args.push_back(path(more[2] == 'j' ? "r.xml" : "rep"));
    }
    EXPECT_EQ(run(args), c.code);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path("r.xml").c_str()));
    const pugi::xml_node suite = doc.child("testsuites").child("testsuite");
    std::vector<Expected> seen;
    for (const pugi::xml_node tc : suite.children("testcase")) {
      const pugi::xml_node outcome =
          tc.find_child([](pugi::xml_node n) { return n.name() != std::string("system-out"); });
      seen.push_back({tc.attribute("name").value(), outcome.name(),
                      outcome ? outcome.attribute("message").value() : tc.child_value("system-out")});
      if (!outcome) seen.back().message = seen.back().message.substr(0, seen.back().message.find('\n'));
    }
    ASSERT_EQ(seen.size(), c.tests.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].name, c.tests[i].name);
      EXPECT_EQ(seen[i].element, c.tests[i].element) << seen[i].name;
      EXPECT_EQ(seen[i].message, c.tests[i].message) << seen[i].name;
    }
    EXPECT_NE(fileText(path("rep/index.html")).find("</html>"), std::string::npos);
    std::filesystem::remove(path("r.xml"));
  }
  // The passing comparison's pictures are kept beside the page, the same pixels.
  hardcopy::RgbPicture kept, now;
  std::string error;
  ASSERT_TRUE(hardcopy::readPictureFile(path("rep/02-ref-picture.png"), kept, error)) << error;
  ASSERT_TRUE(hardcopy::readPictureFile(path("ref.png"), now, error)) << error;
  EXPECT_EQ(kept.rgb, now.rgb);
}

struct ModuleRunner : test::TempFolderTest, test::ModuleRig {
  ModuleRunner() : test::ModuleRig(ProtocolMode::Raw) {}
  int run(std::vector<std::string> args) { return runActions(services, planOf(std::move(args)), report, table); }
  RecordingReport report;
  hardcopy::ModuleTable table;
};

TEST_F(ModuleRunner, IdentifySwitchesTheFramesOnAndPrintsTheIdentification) {
  EXPECT_EQ(run({"--identify"}), action_exit::Done);
  EXPECT_EQ(state.protocolMode, ProtocolMode::Small);
  ASSERT_FALSE(report.results.empty());
  EXPECT_EQ(report.results[0], "identification: vPAN-43 V1.2");
  // Asked again, the frames stay on (SHIFT+F8 would switch them off).
  EXPECT_EQ(run({"--identify"}), action_exit::Done);
  EXPECT_EQ(state.protocolMode, ProtocolMode::Small);
}

TEST_F(ModuleRunner, SilentOrRefusingModulesFailIdentifyAndClock) {
  module.present = false;
  EXPECT_EQ(run({"--identify"}), action_exit::Failure);
  EXPECT_EQ(run({"--set-clock"}), action_exit::Failure);
  module.present = true;
  // Not an omniLC: its clock cannot be set, and the run says so rather than pass.
  EXPECT_EQ(run({"--set-clock"}), action_exit::Failure);
  EXPECT_NE(report.errors.back().find("omniLC"), std::string::npos);
}

TEST_F(ModuleRunner, TheClockOfAnOmniLcIsSetAndARefusalIsReported) {
  module.answersProbe = true;
  module.identity = "omniLC-35 V2.0";
  EXPECT_EQ(run({"--set-clock"}), action_exit::Done) << (report.errors.empty() ? "" : report.errors.back());
  std::string sent(module.data.begin(), module.data.end());
  EXPECT_NE(sent.find("#WTD"), std::string::npos);
  module.nakNext = 100;
  EXPECT_EQ(run({"--set-clock"}), action_exit::Failure);
}

TEST(ReportConsoleLines, BackspacedProgressFoldsIntoOneLine) {
  RecordingReport report;
  {
    ReportConsole console(report);
    console.write("\nsend m.txt with 10 bytes:     ");
    console.write("\b\b\b\b 50%");
    console.write("\b\b\b\b100% ok ");
    console.write("\n\ncannot open file y");
  }
  EXPECT_EQ(report.infos, (std::vector<std::string>{"send m.txt with 10 bytes: 100% ok ", "cannot open file y"}));
}

}  // namespace
}  // namespace quillon
