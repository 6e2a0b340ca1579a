#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "fakes/temp_folder.h"
#include "terminal/main_loop.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSlowMs = 300;
// Fake time after which a command that never ends is given up (the console ends).
constexpr uint32_t kGiveUpMs = 600000;

// Every command that waits on the module, against a module that answers each frame
// 300 ms late: one ESC pressed during one of its waits ends the command, whichever
// layer reads the key, and only that command.
struct SlowModuleCommand : test::TempFolderTest, test::ModuleRig {
  SlowModuleCommand() : test::ModuleRig(ProtocolMode::Small) {
    module.clock = &clock;
    module.answerDelayMs = kSlowMs;
  }
  MainLoop loop{services};
};

TEST_F(SlowModuleCommand, OneEscEndsTheCommandWhoseWaitItEnded) {
  const std::string file = write("block.bin", Bytes(4000, 'b'));
  const std::string macro = write("show.qmm", Bytes(600, 'm'));
  state.hardcopyBaseName = (dir_ / "Hardcopy").string();
  Bytes screen = {0x1B, 0x48};
  screen.resize(2 + 128 * 8, 0);
  module.dataReplies[{0x1B, '?'}] = {128, 64, 'V'};
  module.dataReplies[{0x1B, 0x48, 0, 0, 127, 63}] = screen;

  const struct {
    const char* name;
    ProtocolMode mode;
    int moduleKind;
    std::function<void()> start;
    size_t escAfterFrames;  // ESC comes in the first wait after the module took these
    size_t framesAfterEsc;  // at most: what is still sent on the way out
  } cases[] = {
      {"SHIFT+F8 identification", ProtocolMode::Raw, 0,
       [&] { console.keyDown(vk::fn(8), 0, ks::Shift); }, 1, 0},
      {"SHIFT+F7 identification", ProtocolMode::Raw, 0,
       [&] { console.keyDown(vk::fn(7), 0, ks::Shift); }, 1, 0},
      {"block send", ProtocolMode::Small, 1,
       [&] {
         loop.rememberFile(file);
         console.keyDown(vk::fn(8), 0, ks::LeftCtrl);
       },
       5, 0},
      {"macro to the card", ProtocolMode::Small, 2,
       [&] {
         loop.rememberFile(macro);
         console.keyDown(vk::fn(8), 0, ks::LeftCtrl);
       },
       1, 0},
      {"RS485 select", ProtocolMode::Small, 1,
       [&] {
         console.keyDown(vk::fn(6), 0, ks::LeftCtrl);
         console.type("3\r");
       },
       1, 0},
      // The scan selects the first module it found on its way out (answers still late
      // from before the ESC may cost that select its repeats).
      {"RS485 scan", ProtocolMode::Small, 1, [&] { console.keyDown(vk::fn(7), 0, ks::LeftCtrl); }, 3, 3},
      {"module clock", ProtocolMode::Small, 2, [&] { console.keyDown(vk::fn(4), 0, ks::LeftCtrl); }, 1, 0},
      // What the module held before is fetched, then identification, request, and the
      // read, one 'S' after the other. The terminal asks for the send buffer again in
      // the same pass, as after any command.
      {"hardcopy", ProtocolMode::Small, 1, [&] { console.keyDown(vk::fn(1), 0, ks::LeftCtrl); }, 6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.protocolMode = c.mode;
    state.moduleKind = c.moduleKind;
    console.events.clear();
    console.ended = false;
    loop.pass();  // a pass of its own clears what an earlier case left
    const size_t framesBefore = module.frames.size();
    uint32_t escAt = 0;
    size_t framesAtEsc = 0;
    const uint32_t start = clock.now();
    console.onPoll = [&] {
      if (escAt == 0 && module.frames.size() - framesBefore >= c.escAfterFrames) {
        console.keyDown(vk::Escape, 27);
        escAt = clock.now();
        framesAtEsc = module.frames.size();
      }
      if (clock.now() - start > kGiveUpMs) console.ended = true;
    };
    c.start();
    loop.pass();
    console.onPoll = nullptr;
    ASSERT_NE(escAt, 0u);
    EXPECT_LE(clock.now() - escAt, 1000u) << "the command went on after ESC";
    EXPECT_LE(module.frames.size() - framesAtEsc, c.framesAfterEsc);
    EXPECT_TRUE(loop.running);

    // Once: the next key goes to the module, acknowledged however late.
    if (state.protocolMode == ProtocolMode::Raw) continue;
    module.data.clear();
    console.ended = false;
    const size_t shown = console.out.size();
    console.keyDown('X', 'x');
    // Key releases left from the command come first, one a pass.
    for (int i = 0; i < 4 && module.data.empty(); ++i) loop.pass();
    EXPECT_EQ(module.data, Bytes{'x'});
    EXPECT_EQ(console.out.find("Timeout", shown), std::string::npos) << console.out.substr(shown);
  }
}

TEST_F(SlowModuleCommand, AHardcopyEndedByEscStillPutsTheModuleBackToTheTerminalRate) {
  state.hardcopyBaseName = (dir_ / "Hardcopy").string();
  state.baudRate = 9600;
  link.setBaudRate(9600);
  Bytes screen = {0x1B, 0x48};
  screen.resize(2 + 128 * 8, 0);
  module.dataReplies[{0x1B, '?'}] = {128, 64, 'V'};
  module.dataReplies[{0x1B, 0x48, 0, 0, 127, 63}] = screen;
  const Bytes rateBack = {0x1B, 'X', 0x01, 0x1B, '+', 3};
  // Identification, rate up, request, and two answers of the read.
  bool pressed = false;
  console.onPoll = [&] {
    if (!pressed && module.frames.size() == 6) {
      console.keyDown(vk::Escape, 27);
      pressed = true;
    }
  };
  console.keyDown(vk::fn(1), 0, ks::LeftCtrl);
  loop.pass();
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Hardcopy.bmp"));
  ASSERT_GE(module.data.size(), rateBack.size());
  EXPECT_EQ(Bytes(module.data.end() - static_cast<long>(rateBack.size()), module.data.end()), rateBack);
  EXPECT_EQ(device.baud, 9600u);
}

}  // namespace
}  // namespace quillon
