#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "terminal/capture.h"
#include "fakes/terminal_rig.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t LAlt = ks::LeftAlt, Shift = ks::Shift, LCtrl = ks::LeftCtrl;

// A terminal on a fake COM3 at 9600 baud (a port with RTS/CTS by default).
struct Rig : test::TerminalRig {
  Rig() { EXPECT_EQ(openCom3(), 1); }
  // Runs passes until every scripted event has been read, then a few more.
  void settle(int extra = 3) {
    for (int guard = 0; guard < 10000 && !console.events.empty() && loop.running; ++guard) loop.pass();
    for (int i = 0; i < extra && loop.running; ++i) loop.pass();
  }
  void altCode(std::initializer_list<int> digits) {
    console.keyDown(vk::Menu, 0, LAlt);
    for (int d : digits) {
      console.keyDown(static_cast<uint16_t>(vk::Numpad0 + d), static_cast<uint8_t>('0' + d), LAlt | ks::NumLock);
      console.keyUp(static_cast<uint16_t>(vk::Numpad0 + d), static_cast<uint8_t>('0' + d), LAlt | ks::NumLock);
    }
    console.keyUp(vk::Menu, 0, 0);
  }
};

struct LoopFixture : ::testing::Test, Rig {};

struct KeyCase {
  const char* name;
  std::function<void(Rig&)> script;
  Bytes wire;
  const char* titleHas = nullptr;
};

TEST_F(LoopFixture, KeyTable) {
  const KeyCase cases[] = {
      {"letter a", [](Rig& f) { f.console.type("a"); }, {0x61}},
      {"ENTER is CR LF", [](Rig& f) { f.console.type("\r"); }, {0x0D, 0x0A}},
      {"CTRL+B types 2", [](Rig& f) { f.console.keyDown('B', 2, LCtrl); }, {0x02}},
      {"right ALT character", [](Rig& f) { f.console.keyDown('Q', '@', ks::RightAlt | LCtrl); }, {'@'}},
      {"F1", [](Rig& f) { f.console.keyDown(vk::F1); }, {1}},
      {"F9", [](Rig& f) { f.console.keyDown(vk::fn(9)); }, {9}},
      {"F10 sends 0", [](Rig& f) { f.console.keyDown(vk::F10); }, {0}},
      {"SHIFT+F10 nothing", [](Rig& f) { f.console.keyDown(vk::F10, 0, Shift); }, {}},
      {"F11 F12 arrows nothing", [](Rig& f) {
         f.console.keyDown(vk::F11); f.console.keyDown(vk::F12); f.console.keyDown(vk::Left);
         f.console.keyDown(vk::fn(3), 0, LCtrl); f.console.keyDown(vk::fn(9), 0, Shift); }, {}},
      {"ALT 2 5 5", [](Rig& f) { f.altCode({2, 5, 5}); }, {255}},
      {"ALT 3 0 0 is 44", [](Rig& f) { f.altCode({3, 0, 0}); }, {44}},
      {"ALT 0 6 5 with NUM LOCK off", [](Rig& f) {
         f.console.keyDown(vk::Menu, 0, LAlt);
         for (uint16_t k : {vk::Insert, vk::Right, vk::Clear}) f.console.keyDown(k, 0, LAlt);
         f.console.keyUp(vk::Menu); }, {65}},
      {"ALT alone nothing", [](Rig& f) { f.altCode({}); }, {}},
      {"ALT+2 at 9600", [](Rig& f) { f.console.keyDown('2', '2', LAlt); }, {}, "Quillon - COM3: 2400 baud"},
      {"ALT+6 without high rates", [](Rig& f) { f.console.keyDown('6', '6', LAlt); }, {}, nullptr},
      {"ALT+a lower case", [](Rig& f) { f.console.keyDown('A', 'a', LAlt); }, {}, nullptr},
      {"SHIFT+F3 HEX view", [](Rig& f) { f.console.keyDown(vk::fn(3), 0, Shift); }, {}, "[HEX]"},
      {"SHIFT+F5 code table", [](Rig& f) { f.console.keyDown(vk::fn(5), 0, Shift); }, {}, "[CodeTable]"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig f;
    c.script(f);
    f.settle();
    EXPECT_EQ(f.device.written, c.wire);
    if (c.titleHas) {
      EXPECT_NE(f.console.title.find(c.titleHas), std::string::npos) << f.console.title;
    }
    EXPECT_TRUE(f.loop.running);
  }
}

TEST_F(LoopFixture, TypedBytesShownInWhiteAndCodeTableOnlyForCharacters) {
  state.codeTable['A'] = 97;
  state.codeTableOn = 1;
  console.type("A");
  altCode({6, 5});
  console.keyDown(vk::F1);
  settle();
  EXPECT_EQ(device.written, (Bytes{97, 65, 1}));
  EXPECT_EQ(console.textIn(attr::White), std::string("AA\x01"));
}

TEST_F(LoopFixture, BaudKeysChangeTheLinkOnceAndHighRatesOnlyWhenAllowed) {
  console.keyDown('2', '2', LAlt);
  console.keyDown('2', '2', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 2400);
  EXPECT_EQ(device.baud, 2400u);
  const size_t titles = console.titles.size();
  console.keyDown('6', '6', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 2400);
  EXPECT_EQ(console.titles.size(), titles);
  state.highBaudRates = 1;
  console.keyDown('6', '6', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 460800);
  console.keyDown('A', 'A', LAlt | Shift);
  settle();
  EXPECT_EQ(device.baud, 921600u);
}

TEST_F(LoopFixture, HelpLineFollowsTheHeldModifier) {
  const struct {
    uint16_t vk;
    uint32_t state;
    HelpLine line;
  } mods[] = {{vk::Shift, Shift, HelpLine::Shift}, {vk::Control, LCtrl, HelpLine::Ctrl}, {vk::Menu, LAlt, HelpLine::Alt}};
  for (const auto& m : mods) {
    console.keyDown(m.vk, 0, m.state);
    loop.pass();
    EXPECT_EQ(console.helpRow.substr(0, 79), view.helpText(m.line));
    console.keyUp(m.vk, 0, 0);
    loop.pass();
    EXPECT_EQ(console.helpRow.substr(0, 79), view.helpText(HelpLine::FunctionKeys));
  }
}

TEST_F(LoopFixture, AltF4EndsTheLoopWithExitCodeOne) {
  console.type("x");
  console.keyDown(vk::F4, 0, LAlt);
  console.type("y");  // never read: the loop has ended
  EXPECT_EQ(loop.run(), 1);
  EXPECT_EQ(device.written, Bytes{'x'});
}

TEST_F(LoopFixture, EndOfConsoleInputEndsTheLoopLikeAltF4) {
  console.type("ok");
  console.ended = true;
  EXPECT_EQ(loop.run(), 1);
  EXPECT_EQ(device.written, (Bytes{'o', 'k'}));
}

TEST_F(LoopFixture, PastedTextIsTakenAsAFileNameAndNeverTyped) {
  const std::string name = "\"/tmp/quillon no such file.bin\"";
  console.paste(name, false);  // 13 or more events at once
  settle();
  // The memory keeps the name as the file sender left it: without its quotes.
  EXPECT_EQ(loop.fileNameMemory, "/tmp/quillon no such file.bin");
  EXPECT_TRUE(device.written.empty());
  // A short bracketed paste is certain too.
  console.paste("abc", true);
  settle();
  EXPECT_EQ(loop.fileNameMemory, "abc");
  // Keys piled up while a command ran are a "paste" as well once 13 or more wait.
  console.type("0123456");  // 14 events
  settle();
  EXPECT_EQ(loop.fileNameMemory, "0123456");
  for (uint8_t b : device.written) EXPECT_EQ(std::string("abc0123456\"/").find(static_cast<char>(b)), std::string::npos);
}

TEST_F(LoopFixture, RawWriteTimeoutReportsAndDropsWaitingKeys) {
  device.cts = false;  // handshake on, CTS never comes
  state.transferTimeout = 5;
  console.type("a");
  console.type("b");
  settle(1);
  EXPECT_TRUE(device.written.empty());
  EXPECT_NE(console.out.find("\nTimeout/CTS?"), std::string::npos);
  EXPECT_GE(console.flushes, 1);
  EXPECT_TRUE(console.events.empty());  // the b was discarded, not sent later
  EXPECT_EQ(view.lineRemaining, 0);
}

TEST_F(LoopFixture, ProtocolTimeoutReportsAndDropsWaitingKeys) {
  state.protocolMode = ProtocolMode::Small;
  state.transferTimeout = 3;
  console.type("ab");
  loop.pass();
  EXPECT_FALSE(device.written.empty());  // framed attempts went out, never acknowledged
  EXPECT_NE(console.out.find("\nTimeout?"), std::string::npos);
  EXPECT_TRUE(console.events.empty());
}

TEST_F(LoopFixture, ReceivedBytesAreShownInBrightWhiteAndCaptured) {
  const auto path = std::filesystem::temp_directory_path() / "quillon_capture_test.bin";
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(path.string());
  settle();
  ASSERT_NE(state.captureFile, nullptr);
  EXPECT_NE(console.out.find("Capture all incoming Bytes to File '" + path.string() + "'\n"), std::string::npos);
  EXPECT_NE(console.title.find("  Capture to File: quillon_capture_test.bin"), std::string::npos);

  Bytes sent;
  for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<uint8_t>(i * 7));
  device.deliver(sent);
  settle();
  console.keyDown(vk::F10, 0, LCtrl);
  settle();
  EXPECT_EQ(state.captureFile, nullptr);
  EXPECT_NE(console.out.find("Capture 1000 Bytes in Datei '" + path.string() + "'"), std::string::npos);
  std::ifstream in(path, std::ios::binary);
  const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, sent);

  // Restarting capture with the same name empties the file; bytes meanwhile are not kept.
  device.deliver(std::string_view("not kept"));
  settle();
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(path.string());
  settle();
  std::fflush(state.captureFile);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  device.deliver(std::string_view("abc"));
  console.keyDown(vk::F4, 0, LAlt);
  settle();
  closeCapture(state);  // what start-up does after the loop
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  in.close();  // Windows refuses to remove a file that is still open
  std::filesystem::remove(path);
}

TEST_F(LoopFixture, CaptureCancelledOrUnwritable) {
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(std::nullopt);  // ESC
  settle();
  EXPECT_EQ(state.captureFile, nullptr);
  EXPECT_EQ(console.out, "");
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(std::string("/nonexistent-dir/x.bin"));
  settle();
  EXPECT_EQ(state.captureFile, nullptr);
  EXPECT_NE(console.out.find("Kann die Datei /nonexistent-dir/x.bin nicht schreiben"), std::string::npos);
  EXPECT_EQ(state.captureName, "");
}

TEST_F(LoopFixture, FloodKeepsOnlyTheNewestScreenful) {
  state.viewMode = ViewMode::HEX;
  view.lineRemaining = 0;
  Bytes flood;
  for (int i = 0; i < 20000; ++i) flood.push_back(static_cast<uint8_t>(i));
  device.deliver(flood);
  for (int i = 0; i < 2000 && (view.queue.count() > 0 || !device.input.empty()); ++i) loop.pass();
  const int limit = 19 * 24;
  EXPECT_EQ(view.queueLimit, limit);
  // The first pass still ran with the ASCII screenful (79 x 24) and showed the oldest
  // byte it kept; from the first HEX line on, the newest 19 x 24 bytes survive, in order.
  std::vector<int> shown;
  const std::string text = console.textIn(attr::BrightWhite);
  for (size_t i = 0; i + 3 < text.size(); ++i)
    if (text[i + 2] == 'h' && text[i + 3] == ' ') shown.push_back(std::stoi(text.substr(i, 2), nullptr, 16)), i += 3;
  std::vector<int> expected{(20000 - 79 * 24) & 0xFF};
  for (int i = 20000 - limit; i < 20000; ++i) expected.push_back(i & 0xFF);
  EXPECT_EQ(shown, expected);
}

TEST_F(LoopFixture, LostPortShowsDisconnectedAndComesBack) {
  device.lost = true;
  int sleeps = 0;
  clock.onSleep = [&](uint32_t ms) {
    if (ms == 100 && ++sleeps == 3) device.lost = false;  // plugged in again
  };
  loop.pass();
  EXPECT_NE(std::find(console.titles.begin(), console.titles.end(), "Quillon - COM3: disconnected"),
            console.titles.end());
  EXPECT_EQ(console.title, "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]");
  EXPECT_TRUE(link.comOpen());
  EXPECT_TRUE(loop.running);
}

TEST_F(LoopFixture, AltF4WhileDisconnectedEndsWithExitCodeZero) {
  device.lost = true;
  clock.onSleep = [&](uint32_t ms) {
    if (ms == 100 && console.events.empty()) console.keyDown(vk::F4, 0, LAlt);
  };
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(console.title, "Quillon - COM3: disconnected");
}

}  // namespace
}  // namespace quillon
