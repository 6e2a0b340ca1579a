#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes/fake_module.h"
#include "platform/event_wait.h"
#include "terminal/main_loop.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

struct ProtocolLoop : ::testing::Test, test::ModuleRig {
  ProtocolLoop() : test::ModuleRig(ProtocolMode::Raw) {
    ports.entries[0].handshake = 1;  // a port with RTS/CTS as its default
    state.rtsCts = 1;
  }
  MainLoop loop{services};
  void passes(int n) {
    for (int i = 0; i < n; ++i) loop.pass();
  }
  std::ptrdiff_t requests(char letter) const { return std::count(module.requests.begin(), module.requests.end(), letter); }
};

TEST_F(ProtocolLoop, ShiftF8SwitchesTheSmallProtocolOnAndOff) {
  console.keyDown(vk::fn(8), 0, ks::Shift);
  loop.pass();
  EXPECT_EQ(state.protocolMode, ProtocolMode::Small);
  EXPECT_EQ(state.packetSize, 64);
  EXPECT_EQ(state.rtsCts, 0);
  EXPECT_NE(state.moduleKind, 0);
  EXPECT_NE(console.title.find("  [smallprotocol] vPAN-43 V1.2"), std::string::npos) << console.title;

  console.keyDown(vk::fn(8), 0, ks::Shift);
  loop.pass();
  EXPECT_EQ(state.protocolMode, ProtocolMode::Raw);
  EXPECT_EQ(state.rtsCts, 1);  // back to what the port allows
  EXPECT_EQ(state.moduleKind, 0);
  EXPECT_EQ(console.title, "Quillon - COM1: 115200 baud  [ASCII]  [RTS/CTS]");

  // SHIFT+F7 goes straight to the short protocol, with the code table on, and stays so.
  console.keyDown(vk::fn(7), 0, ks::Shift);
  loop.pass();
  EXPECT_EQ(state.protocolMode, ProtocolMode::Short);
  EXPECT_EQ(state.packetSize, 2042);
  EXPECT_EQ(state.codeTableOn, 1);
  console.keyDown(vk::fn(7), 0, ks::Shift);
  loop.pass();
  EXPECT_EQ(state.protocolMode, ProtocolMode::Raw);
  EXPECT_EQ(state.codeTableOn, 1);
}

TEST_F(ProtocolLoop, TypedBytesGoOutInFramesAndEnterAsTwoFrames) {
  state.protocolMode = ProtocolMode::Small;
  console.type("a\r");
  passes(4);
  EXPECT_EQ(module.data, (Bytes{'a', 13, 10}));
  EXPECT_EQ(module.dataFrameSizes, (std::vector<size_t>{1, 1, 1}));
  EXPECT_EQ(console.out.find("Timeout"), std::string::npos);
}

TEST_F(ProtocolLoop, PastedTextIsTypedInFramesThroughTheCodeTable) {
  state.protocolMode = ProtocolMode::Small;
  state.codeTable['p'] = 'P';
  state.codeTableOn = 1;
  console.paste("print 1\r", true);
  passes(30);
  EXPECT_EQ(module.data, (Bytes{'P', 'r', 'i', 'n', 't', ' ', '1', 13, 10}));
  EXPECT_EQ(module.dataFrameSizes, std::vector<size_t>(9, 1));
  EXPECT_EQ(console.out.find("cannot open file"), std::string::npos);
}

TEST_F(ProtocolLoop, ASilentModuleIsAskedOnceInSixPassesABusyOneEveryPass) {
  state.protocolMode = ProtocolMode::Small;
  passes(12);
  EXPECT_EQ(requests('S'), 2);

  module.requests.clear();
  module.sendBuffer.assign(64, 'x');
  passes(6);  // from the pass that asks, every pass asks while 64 or more come back
  const std::ptrdiff_t asked = requests('S');
  for (int i = 0; i < 4; ++i) {
    module.sendBuffer.assign(64, 'y');
    loop.pass();
  }
  EXPECT_EQ(requests('S'), asked + 4);
  EXPECT_EQ(std::count(console.out.begin(), console.out.end(), 'y'), 4 * 64);
}

// A wait that watches everything: the time passes on the fake clock, and a test can
// make the next wait end early as something arriving would.
struct ScriptedWait : EventWait {
  explicit ScriptedWait(test::FakeClock& c) : clock(c) {}
  bool wait(int timeoutMs) override {
    asked.push_back(timeoutMs);
    if (wakeEarly) {
      wakeEarly = false;
      clock.sleep(1);
      return true;
    }
    clock.sleep(static_cast<uint32_t>(timeoutMs));
    return false;
  }
  bool watchesAll() const override { return true; }
  test::FakeClock& clock;
  std::vector<int> asked;
  bool wakeEarly = false;
};

// With every source watched, a quiet module is asked exactly as often as with the
// 10 ms passes (once per 60 ms of idle), but the loop sleeps once between two polls
// instead of six times. A wait that ends early does not bring the next poll forward.
TEST_F(ProtocolLoop, AQuietModuleIsAskedAsOftenWithOneSleepBetweenPolls) {
  ScriptedWait wait(clock);
  services.events = &wait;
  for (ProtocolMode mode : {ProtocolMode::Small, ProtocolMode::Short}) {
    SCOPED_TRACE(static_cast<int>(mode));
    state.protocolMode = mode;
    passes(7);
    module.requests.clear();
    wait.asked.clear();
    passes(20);
    EXPECT_EQ(requests('S'), 20);
    EXPECT_EQ(wait.asked, std::vector<int>(20, 60));

    module.requests.clear();
    wait.asked.clear();
    wait.wakeEarly = true;
    loop.pass();  // asks the module, then its sleep ends at once
    loop.pass();  // a pass for what woke it: not a poll
    EXPECT_EQ(requests('S'), 1);
    ASSERT_EQ(wait.asked.size(), 2u);
    EXPECT_EQ(wait.asked[1], 50);  // the rest of the way to the next poll
  }
}

TEST_F(ProtocolLoop, OnlyDataBytesOfTheSendBufferAreCaptured) {
  state.protocolMode = ProtocolMode::Short;
  state.captureFile.reset(std::tmpfile());
  module.sendBuffer = {'o', 'k', 0x06, 0x15, 0xFF};
  passes(6);
  std::fflush(state.captureFile.get());
  std::rewind(state.captureFile.get());
  Bytes got;
  for (int c; (c = std::fgetc(state.captureFile.get())) != EOF;) got.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(got, (Bytes{'o', 'k', 0x06, 0x15, 0xFF}));
  state.captureFile.reset();
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// ---- keys while a command waits for a silent module ----

// The user at the keyboard while the loop waits: each step acts once the fake clock
// has passed its time (the console is looked at on every tick of a wait).
struct WaitingLoop : ProtocolLoop {
  struct Step {
    uint32_t atMs;
    std::function<void(test::FakeConsole&)> act;
  };
  std::deque<Step> script;
  uint32_t start = 0;

  WaitingLoop() {
    module.present = false;
    console.onPoll = [this] {
      while (!script.empty() && clock.now() - start >= script.front().atMs) {
        script.front().act(console);
        script.pop_front();
      }
    };
  }
  // Runs one pass from now; the fake milliseconds it took.
  uint32_t timedPass() {
    start = clock.now();
    loop.pass();
    return clock.now() - start;
  }
  static void esc(test::FakeConsole& c) { c.keyDown(vk::Escape, 27); }
  static void altF4(test::FakeConsole& c) { c.keyDown(vk::F4, 0, ks::LeftAlt); }
};

TEST_F(WaitingLoop, WithoutAKeyTheTimeOutsAndRepetitionsStayAsTheyAre) {
  // SHIFT+F8: the probe, 3 frames of 5 s each. The line stayed silent through them, so
  // the version and send-buffer requests are not tried: nobody is there.
  console.keyDown(vk::fn(8), 0, ks::Shift);
  const uint32_t took = timedPass();
  EXPECT_GE(took, 15000u);
  EXPECT_LE(took, 15000u + Link::kSettleQuietMs + 500u);
  EXPECT_EQ(device.writeSizes.size(), 3u);
  EXPECT_EQ(state.moduleKind, 0);
  EXPECT_EQ(state.moduleName, "unknown Module");
}

TEST_F(WaitingLoop, EscEndsTheWaitingCommandAsOnItsTimeOut) {
  const struct {
    const char* name;
    ProtocolMode mode;
    std::function<void(test::FakeConsole&)> key;
    const char* shown;  // in the output, or the module name for the identification
    bool isName;
  } cases[] = {
      {"SHIFT+F8 identification", ProtocolMode::Raw,
       [](test::FakeConsole& c) { c.keyDown(vk::fn(8), 0, ks::Shift); }, "unknown Module", true},
      {"typed key in the small protocol", ProtocolMode::Small,
       [](test::FakeConsole& c) { c.keyDown('A', 'a'); }, "\nTimeout?", false},
      {"typed key in the short protocol", ProtocolMode::Short,
       [](test::FakeConsole& c) { c.keyDown('A', 'a'); }, "\nTimeout?", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.protocolMode = c.mode;
    device.writeSizes.clear();
    state.moduleName.clear();
    console.clearOutput();
    c.key(console);
    script = {{2000, esc}};
    const uint32_t took = timedPass();
    EXPECT_GE(took, 2000u);
    EXPECT_LE(took, 2100u);  // within a few ticks of the key, not after 15 or 45 s
    const std::string& where = c.isName ? state.moduleName : console.out;
    EXPECT_NE(where.find(c.shown), std::string::npos) << where;
    EXPECT_TRUE(loop.running);
    // Only the frame that was waiting when ESC came went out.
    EXPECT_EQ(device.writeSizes.size(), 1u);
    // The next command waits its full time again.
    script.clear();
    state.protocolMode = ProtocolMode::Small;
    console.keyDown('B', 'b');
    EXPECT_GE(timedPass(), 15000u);
    state.protocolMode = ProtocolMode::Raw;
  }
}

TEST_F(WaitingLoop, AltF4DuringAWaitEndsTheProgramAtOnce) {
  console.keyDown(vk::fn(8), 0, ks::Shift);
  script = {{2000, altF4}};
  const uint32_t took = timedPass();
  EXPECT_LE(took, 2200u);
  EXPECT_FALSE(loop.running);
  EXPECT_EQ(loop.exitCode, 1);  // a normal end, as ALT+F4 read in the loop
  EXPECT_FALSE(loop.pass());
}

TEST_F(WaitingLoop, KeysTypedDuringAWaitAreKeptAsTypedKeysNotAPaste) {
  console.keyDown(vk::fn(8), 0, ks::Shift);
  // Sixteen characters while the identification waits: more than a paste takes.
  script = {{1000, [](test::FakeConsole& c) { c.type("abcdefghijklmnop"); }}};
  timedPass();
  ASSERT_EQ(state.protocolMode, ProtocolMode::Small);
  module.present = true;
  passes(40);
  EXPECT_EQ(module.data, (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}));
  EXPECT_EQ(console.out.find("cannot open"), std::string::npos) << console.out;
}

TEST_F(WaitingLoop, AFileDroppedDuringAWaitIsStillSentAsTheFile) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("quillon_drop_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt");
  std::ofstream(path, std::ios::binary) << "ok!";
  console.keyDown(vk::fn(8), 0, ks::Shift);
  // The whole name at once and unmarked, as tmux or a console without bracketed paste
  // delivers a drop, while the identification waits.
  script = {{1000, [&](test::FakeConsole& c) { c.paste(path.string(), false); }}};
  timedPass();
  ASSERT_EQ(state.protocolMode, ProtocolMode::Small);
  module.present = true;
  passes(40);
  std::filesystem::remove(path);
  EXPECT_EQ(module.data, (Bytes{'o', 'k', '!'}));
  EXPECT_NE(console.out.find("send " + path.string() + " with 3 bytes:"), std::string::npos) << console.out;
}

TEST_F(WaitingLoop, EscThenF4DuringAWaitAreTwoKeysNeverAltF4) {
  console.keyDown(vk::fn(8), 0, ks::Shift);
  // Both seen in the same tick of the wait, as two decoded keys: the ESC ends the
  // command, the F4 is an ordinary key of a later pass.
  script = {{1000, esc}, {1000, [](test::FakeConsole& c) { c.keyDown(vk::F4); }}};
  timedPass();
  module.present = true;
  passes(3);
  EXPECT_TRUE(loop.running);
  EXPECT_EQ(module.data, Bytes{4});
}

}  // namespace
}  // namespace quillon
