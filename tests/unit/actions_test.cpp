#include <gtest/gtest.h>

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
#include "terminal/actions.h"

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
      {{"--compare", "r.png", "--hardcopy", "x.png"}, {}, "", 0, {}, true},
      {{"--identify=yes"}, {}, "", 0, {}, true},
      {{"--quiet"}, {}, "", 0, {}, true},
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

TEST_F(Runner, LostPortIsAFailure) {
  device.lost = true;
  EXPECT_EQ(run({"--expect", "x"}), action_exit::Failure);
  EXPECT_NE(report.errors.back().find("lost"), std::string::npos);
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
