#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "console/file_dialogs.h"
#include "fakes/fake_module.h"
#include "fakes/hardcopy_fakes.h"
#include "fakes/temp_folder.h"
#include "fakes/terminal_rig.h"
#include "simulator/simulator_link.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t LCtrl = ks::LeftCtrl;

struct HardcopyKey : test::TempFolderTest, test::TerminalRig {
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(openCom3(), 1);
    state.hardcopyBaseName = (dir_ / "Hardcopy").string();
  }
  void pressCtrlF1() {
    console.keyDown(vk::fn(1), 0, LCtrl);
    helpWritesBefore = console.helpWrites;
    loop.pass();
  }
  // A framed hardcopy of a 128x64 module whose reply (text the view would show, were
  // it shown: 'Z') stops after 300 bytes; ESC then ends the read, and the module's send
  // buffer gets the reply's rest and `after`.
  void hardcopyCutByEsc(test::FakeModule& module, const Bytes& after = {}) {
    state.protocolMode = ProtocolMode::Small;
    module.dataReplies[{0x1B, 0x3F}] = {128, 64, 'V'};
    Bytes reply = {0x1B, 0x48};
    reply.resize(2 + 128 * 8, 'Z');
    module.onData = [&module, reply](const Bytes& payload) {
      if (payload == Bytes{0x1B, 0x48, 0, 0, 127, 63}) module.sendBuffer.assign(reply.begin(), reply.begin() + 300);
    };
    int polls = 0;
    console.onPoll = [&, reply, after] {
      if (++polls == 30) {
        console.keyDown(vk::Escape, 27);
        module.sendBuffer.insert(module.sendBuffer.end(), reply.begin() + 300, reply.end());
        module.sendBuffer.insert(module.sendBuffer.end(), after.begin(), after.end());
      }
    };
    pressCtrlF1();
    console.onPoll = nullptr;
  }
  int helpWritesBefore = 0;
};

TEST_F(HardcopyKey, NoModuleIsReportedAndTheScreenRedrawn) {
  console.title.clear();
  pressCtrlF1();
  EXPECT_NE(console.out.find("\nERROR: no vPAN/BRD found! "), std::string::npos);
  EXPECT_GT(console.helpWrites, helpWritesBefore);
  EXPECT_FALSE(console.title.empty());
  EXPECT_NE(std::find(bus.foregrounded.begin(), bus.foregrounded.end(), state.consoleWindow),
            bus.foregrounded.end());
  EXPECT_EQ(state.protocolMode, ProtocolMode::Raw);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(HardcopyKey, WithoutAWindowTheHardcopyRunsOnTheConsole) {
  test::ScriptedModule module(device);
  module.on({0x1B, 0x3F}, {128, 64, 'V'});
  Bytes reply = {0x1B, 0x48};
  reply.resize(2 + 128 * 8, 0);
  reply[2 + 7] = 0x01;  // column 7 of the top row
  module.on({0x1B, 0x48, 0, 0, 127, 63}, reply);
  pressCtrlF1();
  const auto file = dir_ / "Hardcopy.bmp";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 1086u);
  EXPECT_NE(console.out.find("Hardcopy ready: The hardcopy is saved as file:\n '" + file.string() + "'"),
            std::string::npos);
  EXPECT_NE(console.out.find("Hardcopy: 64 of 64 rows, 1026 bytes"), std::string::npos);
  EXPECT_EQ(console.out.find("ERROR"), std::string::npos);
  EXPECT_EQ(device.baud, 9600u);  // back at the terminal's rate
  EXPECT_GT(console.helpWrites, helpWritesBefore);
}

TEST_F(HardcopyKey, EscapeEndsAHardcopyThatNeverArrives) {
  test::ScriptedModule module(device);
  module.on({0x1B, 0x3F}, {65, 240, 'H'});
  int polls = 0;
  console.onPoll = [&] {
    if (++polls == 30) console.keyDown(vk::Escape, 27);
  };
  pressCtrlF1();
  EXPECT_GE(polls, 30);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_EQ(console.out.find("ERROR"), std::string::npos);
  EXPECT_EQ(device.baud, 9600u);
}

TEST_F(HardcopyKey, TheRestOfAFramedReadEndedByEscIsTakenUnseen) {
  for (const bool escAgain : {false, true}) {
    SCOPED_TRACE(escAgain ? "a second ESC ends the wait" : "until the module has no more");
    console.ended = false;
    test::FakeModule module(device);
    hardcopyCutByEsc(module);
    EXPECT_NE(console.title.find("taking the rest of the hardcopy"), std::string::npos) << console.title;
    const size_t shownBefore = console.out.size();
    const auto escapesSent = std::count(module.data.begin(), module.data.end(), uint8_t{0x1B});
    if (escAgain) {
      // The user gives up the wait: what the module still holds is then its text.
      console.keyDown(vk::Escape, 27);
      loop.pass();
      EXPECT_FALSE(module.sendBuffer.empty());
    } else {
      passes(20);
      EXPECT_TRUE(module.sendBuffer.empty());
      EXPECT_EQ(console.out.find('Z', shownBefore), std::string::npos);
    }
    EXPECT_EQ(console.title.find("taking the rest"), std::string::npos) << console.title;
    EXPECT_NE(console.title.find("[smallprotocol]"), std::string::npos) << console.title;
    // The ESC that ended the wait went nowhere; the line is the terminal's again.
    EXPECT_EQ(std::count(module.data.begin(), module.data.end(), uint8_t{0x1B}), escapesSent);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
}

// The send line opened meanwhile steps aside until the rest has been taken, unseen as
// ever, and comes back after it.
TEST_F(HardcopyKey, TheRestIsTakenWhileTheSendLineIsOpen) {
  test::FakeModule module(device);
  hardcopyCutByEsc(module);
  ASSERT_NE(console.title.find("taking the rest of the hardcopy"), std::string::npos) << console.title;
  const size_t shownBefore = console.out.size();
  console.keyDown(vk::F11, 0, ks::Shift);
  bool left = false;
  console.onPoll = [&] {
    if (!left && console.bottomOpens >= 2 && console.bottomOpens > console.bottomCloses && console.events.empty()) {
      left = true;
      console.keyDown(vk::Escape, 27);
    }
  };
  for (int i = 0; i < 200 && !left && loop.running; ++i) loop.pass();
  passes(3);
  EXPECT_TRUE(left) << "the line did not come back";
  EXPECT_TRUE(module.sendBuffer.empty());
  EXPECT_EQ(console.out.find('Z', shownBefore), std::string::npos);
  EXPECT_EQ(console.title.find("taking the rest"), std::string::npos) << console.title;
  EXPECT_TRUE(loop.running);
}

// No more than the picture's rest can be is taken unseen: a module that goes on sending
// after it (or never stops) is shown again, where a capture gets it too.
TEST_F(HardcopyKey, TheRestTakenUnseenIsNoMoreThanThePicturesRest) {
  test::FakeModule module(device);
  hardcopyCutByEsc(module, Bytes(16384, 'A'));
  ASSERT_NE(console.title.find("taking the rest of the hardcopy"), std::string::npos) << console.title;
  // A command that redraws the title (a view key here) does not hide the state.
  console.keyDown(vk::fn(3), 0, ks::Shift);
  loop.pass();
  EXPECT_EQ(state.viewMode, ViewMode::HEX);
  EXPECT_NE(console.title.find("taking the rest of the hardcopy"), std::string::npos) << console.title;
  const auto path = dir_ / "capture.bin";
  state.captureFile.reset(std::fopen(path.string().c_str(), "wb"));
  ASSERT_NE(state.captureFile, nullptr);
  for (int i = 0; i < 2000 && !module.sendBuffer.empty(); ++i) loop.pass();
  EXPECT_TRUE(module.sendBuffer.empty());
  EXPECT_EQ(console.title.find("taking the rest"), std::string::npos) << console.title;
  state.captureFile.reset();
  std::ifstream in(path, std::ios::binary);
  const std::string captured((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(captured.find('Z'), std::string::npos) << "the picture's rest was captured as text";
  EXPECT_GT(captured.size(), 8192u) << "the text after the picture was dropped with it";
  EXPECT_EQ(captured.find_first_not_of('A'), std::string::npos);
}

TEST_F(HardcopyKey, AnEchoWaitingBeforeTheHardcopyIsShownNotTakenForTheReply) {
  test::ScriptedModule module(device);
  module.on({0x1B, 0x3F}, {128, 64, 'V'});
  Bytes reply = {0x1B, 0x48};
  reply.resize(2 + 128 * 8, 0);
  module.on({0x1B, 0x48, 0, 0, 127, 63}, reply);
  device.deliver(std::string_view("echo"));
  pressCtrlF1();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Hardcopy.bmp"));
  EXPECT_EQ(console.out.find("ERROR"), std::string::npos);
  passes(3);
  EXPECT_NE(console.out.find("echo"), std::string::npos);
}

TEST_F(HardcopyKey, KeysTypedDuringTheHardcopyAreSentAfterItInOrder) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "read ended by ESC" : "read completed");
    console.ended = false;
    console.clearOutput();
    test::ScriptedModule module(device);
    module.on({0x1B, 0x3F}, {128, 64, 'V'});
    Bytes reply = {0x1B, 0x48};
    reply.resize(2 + 128 * 8, 0);
    // Half the picture at first; the rest only for a completed read.
    module.on({0x1B, 0x48, 0, 0, 127, 63}, Bytes(reply.begin(), reply.begin() + 500));
    int polls = 0;
    bool confirmed = false;
    console.onPoll = [&] {
      if (++polls == 20) console.type("ab");
      if (polls == 40) {
        console.type("c");
        if (escape)
          console.keyDown(vk::Escape, 27);
        else
          device.deliver(Bytes(reply.begin() + 500, reply.end()));
      }
      // The message is answered by a key pressed while it is shown.
      if (!confirmed && console.out.find("(press a key)") != std::string::npos) {
        confirmed = true;
        console.keyDown(vk::Return, 13);
      }
    };
    pressCtrlF1();
    console.onPoll = nullptr;
    EXPECT_EQ(confirmed, !escape);
    const size_t before = module.heard.size();
    passes(10);
    EXPECT_EQ(Bytes(module.heard.begin() + static_cast<long>(before), module.heard.end()),
              (Bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(loop.running);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
}

TEST_F(HardcopyKey, ThePlatformPreviewAndClipboardAreUsed) {
  test::ScriptedModule module(device);
  module.on({0x1B, 0x3F}, {128, 64, 'V'});
  Bytes reply(2 + 128 * 8, 0);
  module.on({0x1B, 0x48, 0, 0, 127, 63}, reply);
  // The run owns and ends the window, so what it was shown is taken as it goes.
  struct CountingPreview : test::FakePreviewWindow {
    size_t* shown = nullptr;
    ~CountingPreview() override { *shown = messages.size(); }
  };
  size_t messages = 0;
  loop.makePreview = [&](std::unique_ptr<PreviewWindow>) -> std::unique_ptr<PreviewWindow> {
    auto w = std::make_unique<CountingPreview>();
    w->shown = &messages;
    return w;
  };
  test::FakeClipboard clipboard;
  loop.clipboard = &clipboard;
  pressCtrlF1();
  EXPECT_EQ(messages, 1u);
  EXPECT_EQ(clipboard.puts, 1);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Hardcopy.bmp"));
}

struct NameCase {
  std::string typed;
  std::string base;
};

TEST(HardcopyName, ExtensionIsCutOnlyInTheLastPart) {
  const NameCase cases[] = {
      {"D:\\out\\screen.bmp", "D:\\out\\screen"},
      {"D:\\out.old\\screen", "D:\\out.old\\screen"},
      {"/home/me/pics/shot.bmp", "/home/me/pics/shot"},
      {"/home/me/pics.d/shot", "/home/me/pics.d/shot"},
      {"shot.bmp", "shot"},  // a name in the current folder
      {".hidden", ".hidden"},
      {"pics/.hidden", "pics/.hidden"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(stripBitmapExtension(c.typed), c.base) << c.typed;
}

TEST(HardcopyName, CtrlF2ChoosesTheBaseNameAndCancelKeepsIt) {
  test::TerminalRig rig;
  rig.state.hardcopyBaseName = "Hardcopy";
  rig.dialogs.answers.push_back(std::string("/tmp/shots/screen.bmp"));
  rig.console.keyDown(vk::fn(2), 0, LCtrl);
  rig.loop.pass();
  EXPECT_EQ(rig.state.hardcopyBaseName, "/tmp/shots/screen");
  ASSERT_EQ(rig.dialogs.asked.size(), 1u);
  EXPECT_EQ(rig.dialogs.asked[0], FileDialogs::Kind::HardcopyName);
  EXPECT_EQ(rig.dialogs.offered[0], "Hardcopy");
  rig.dialogs.answers.push_back(std::nullopt);
  rig.console.keyDown(vk::fn(2), 0, LCtrl);
  rig.loop.pass();
  EXPECT_EQ(rig.state.hardcopyBaseName, "/tmp/shots/screen");
}

TEST_F(HardcopyKey, ANameEndingInPngMakesPngHardcopies) {
  const std::string base = (dir_ / "screen").string();
  auto takeWith = [&](const std::string& chosen) {
    dialogs.answers.push_back(chosen);
    console.keyDown(vk::fn(2), 0, LCtrl);
    loop.pass();
    test::ScriptedModule module(device);
    module.on({0x1B, 0x3F}, {128, 64, 'V'});
    Bytes reply = {0x1B, 0x48};
    reply.resize(2 + 128 * 8, 0);
    module.on({0x1B, 0x48, 0, 0, 127, 63}, reply);
    // The message of where the picture went is answered with a key, as a user does:
    // a console left with nothing to read counts as ended, and ends the next read.
    size_t asked = 0;
    console.onPoll = [&] {
      size_t shown = 0;
      for (size_t at = 0; (at = console.out.find("(press a key)", at)) != std::string::npos; ++at) ++shown;
      if (shown > asked) {
        asked = shown;
        console.keyDown(vk::Return, 13);
      }
    };
    pressCtrlF1();
    console.onPoll = nullptr;
  };
  takeWith(base + ".PNG");
  EXPECT_EQ(state.hardcopyBaseName, base);
  std::ifstream png(base + ".png", std::ios::binary);
  char signature[4] = {};
  png.read(signature, 4);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  // Back to bitmaps in the same session: the next hardcopy is a .bmp again.
  takeWith(base + ".bmp");
  std::ifstream bmp(base + ".bmp", std::ios::binary);
  char magic[2] = {};
  bmp.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
}

}  // namespace
}  // namespace quillon
