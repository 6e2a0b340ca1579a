/*
 * Runs whole hardcopies through runHardcopy against scripted modules and a fake preview, clipboard
 * and user, writing into a temporary folder. A run identifies the module, may raise the rate,
 * requests the screen and decodes it into a preview. It then restores the link and saves a .bmp
 * that also goes to the clipboard without its 14-byte file header. The tests check the bytes the
 * module heard, in order, and the saved file's layout. They also cover an early close, a cancel,
 * no module, a name too long, a missing folder and no window. A simulator window can stand in for
 * the module over the window bus.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <deque>
#include <vector>

#include "fakes/hardcopy_fakes.h"
#include "fakes/hardcopy_rig.h"
#include "fakes/temp_folder.h"
#include "hardcopy/hardcopy.h"
#include "simulator/simulator_link.h"

namespace quillon::hardcopy {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAsk = {0x1B, 0x3F};

// Width and height go little-endian, followed by the colour count as its base-2 log and the series
// letter.
Bytes identity9(int w, int h, char layout, int log2Colours, char series) {
  return {'I', 'D', static_cast<uint8_t>(layout), static_cast<uint8_t>(w & 0xFF),
          static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h & 0xFF), static_cast<uint8_t>(h >> 8),
          static_cast<uint8_t>(log2Colours), static_cast<uint8_t>(series)};
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HardcopyRun : public test::TempFolderTest {
 protected:
  // Each saved file goes into the test's temporary folder under the base name Hardcopy.
  void SetUp() override {
    TempFolderTest::SetUp();
    rig.state.hardcopyBaseName = (dir_ / "Hardcopy").string();
  }
  int run() { return runHardcopy(rig.context, preview, clipboard, user); }

  // The port starts at 9600 on a raw line, so a run is expected to raise and then restore the
  // rate.
  test::HardcopyRig rig{ProtocolMode::Raw, 9600};
  test::ScriptedModule module{rig.device};
  test::FakePreviewWindow preview;
  test::FakeClipboard clipboard;
  test::FakeHardcopyUser user;
};

// vPAN 128 x 64 on a raw line at 9600 baud: the reply is 7 header bytes and 16 bytes a row.
TEST_F(HardcopyRun, ReadsSavesAndRestores) {
  Bytes data(16 * 64, 0);
  data[0] = 0x80;            // top-left
  data[16 * 63 + 15] = 0x01;  // bottom-right
  // The module answers the ask and then only the exact screen request for 128 x 64, corners 127
  // and 63.
  module.on(kAsk, identity9(128, 64, 'H', 1, 'B'));
  module.on({0x1B, 0x55, 0x48, 0, 0, 127, 63}, cat(Bytes(7, 0), data));
  EXPECT_EQ(run(), 1);

  // Identification, rate up, request, rate back, in this order.
  const Bytes heard = cat(cat(cat(kAsk, {0x1B, 0x58, 0x01, 0x1B, 0x2B, 7}), {0x1B, 0x55, 0x48, 0, 0, 127, 63}),
                          {0x1B, 0x58, 0x01, 0x1B, 0x2B, 3});
  EXPECT_EQ(module.heard, heard);
  // The port is back at its starting rate.
  EXPECT_EQ(rig.device.baud, 9600u);

  EXPECT_EQ(preview.title, "Hardcopy");
  EXPECT_EQ(preview.shown.width, 128);
  EXPECT_EQ(preview.shown.height, 64);
  EXPECT_EQ(preview.owner, rig.bus.self);
  ASSERT_FALSE(preview.painted.empty());
  // The painted bands cover the picture from row 0 down to row 64.
  EXPECT_EQ(preview.painted.front().first, 0);
  EXPECT_EQ(preview.painted.back().second, 64);
  EXPECT_EQ(preview.closes, 1);

  const Bytes file = readAll(dir_ / "Hardcopy.bmp");
  // 1086 = 14 file header + 40 info header + 8 palette bytes + 16 x 64 data bytes.
  ASSERT_EQ(file.size(), 1086u);
  EXPECT_EQ(file[62 + 16 * 63], 0x80);  // top row is stored last
  EXPECT_EQ(file[62 + 15], 0x01);
  // The clipboard holds the bitmap without its 14-byte file header.
  EXPECT_EQ(clipboard.content, Bytes(file.begin() + 14, file.end()));
  ASSERT_EQ(preview.messages.size(), 1u);
  EXPECT_EQ(preview.messages[0].first, "Hardcopy ready");
  EXPECT_EQ(preview.messages[0].second, "The hardcopy is put into Clipboard and saved as file:\n '" +
                                            (dir_ / "Hardcopy.bmp").string() + "'");
  EXPECT_FALSE(preview.progress.empty());
  // The last progress report shows all 64 rows done.
  EXPECT_EQ(preview.progress.back().rowsDone, 64u);
  EXPECT_EQ(preview.progress.back().rowsTotal, 64u);
}

TEST_F(HardcopyRun, ASecondHardcopyTakesTheNextName) {
  // An existing Hardcopy.bmp is left untouched, and the new file takes the name with (2).
  write("Hardcopy.bmp", {1, 2, 3});
  module.on(kAsk, {128, 64, 'V'});
  // The 3-byte 'V' reply selects a band row: a 2-byte header, then 128 columns x 8 bands.
  module.on({0x1B, 0x48, 0, 0, 127, 63}, cat({0x1B, 0x48}, Bytes(128 * 8, 0)));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(readAll(dir_ / "Hardcopy.bmp"), (Bytes{1, 2, 3}));
  EXPECT_EQ(readAll(dir_ / "Hardcopy(2).bmp").size(), 1086u);
}

TEST_F(HardcopyRun, ClosingTheWindowEarlySavesNothingAndRestores) {
  module.on(kAsk, {65, 240, 'H'});
  // 1062 bytes are far short of a full reply, so only the window closing after five pumps ends the
  // read.
  module.on({0x1B, 0x48}, cat(Bytes(62, 0), Bytes(1000, 0)));  // far from complete
  preview.closeAfterPumps = 5;
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Hardcopy.bmp"));
  EXPECT_EQ(clipboard.puts, 0);
  EXPECT_TRUE(preview.messages.empty());
  EXPECT_EQ(rig.device.baud, 9600u);
  // The last bytes heard are the rate-back command, so the link is restored even though nothing
  // was saved.
  EXPECT_EQ(Bytes(module.heard.end() - 6, module.heard.end()), (Bytes{0x1B, 0x58, 0x01, 0x1B, 0x2B, 3}));
}

TEST_F(HardcopyRun, EscapeEndsAReadThatNeverCompletes) {
  module.on(kAsk, {65, 240, 'H'});  // and then silence
  // With silence after identification, the user's cancel on the twentieth check is the only way
  // out, and the user's input is cleared at least once.
  user.cancelAfterChecks = 20;
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Hardcopy.bmp"));
  EXPECT_EQ(preview.closes, 1);
  EXPECT_EQ(rig.device.baud, 9600u);
  EXPECT_GE(user.clears, 1);
}

TEST_F(HardcopyRun, NoModuleMeansNoWindow) {
  // No rule answers the ask: the run returns 0, opens no window and leaves rate and mode as they
  // were.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(preview.opens, 0);
  EXPECT_EQ(rig.device.baud, 9600u);
  EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Raw);
}

TEST_F(HardcopyRun, BlackWhiteGreyModuleIsSavedAtOneBit) {
  Bytes plane(20 * 104, 0);
  plane[0] = 0x80;
  module.on(kAsk, identity9(160, 104, 'H', 1, 'B'));
  // Header byte 2 'L' marks the one-plane black-and-white reply.
  module.on({0x1B, 0x55, 0x48, 0, 0, 159, 103}, cat({0x1B, 0x55, 'L', 0, 0, 0, 0}, plane));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(preview.shown.depth, 4);  // the preview shows the grey picture
  const Bytes file = readAll(dir_ / "Hardcopy.bmp");
  // The file is 1-bit, 14 + 40 + 8 palette bytes + 20 x 104 data, though the preview picture is
  // 4-bit.
  ASSERT_EQ(file.size(), 14u + 40 + 8 + 20 * 104);
  EXPECT_EQ(file[28], 1);                    // biBitCount
  EXPECT_EQ(file[62 + 20 * 103], 0x80);      // top-left black
  EXPECT_EQ(clipboard.content, Bytes(file.begin() + 14, file.end()));
}

TEST_F(HardcopyRun, AFastUnframedColourReplyIsReadAsItArrives) {
  // At 921600 baud about 920 bytes come every 10 ms tick; a per-tick cap of 512 would
  // fall behind. Here the whole reply waits at once and is taken in one tick.
  rig.state.baudRate = 921600;
  rig.link.setBaudRate(921600);
  module.on(kAsk, identity9(800, 480, 'H', 16, 'A'));
  Bytes head(30, 0);
  Bytes data(2 * 800 * 480, 0xFF);
  module.on({0x1B, 0x55, 0x52, 0x1B, 0x55, 0x48, 0, 0, 0, 0, 0x1F, 0x03, 0xDF, 0x01}, cat(head, data));
  EXPECT_EQ(run(), 1);
  // The whole reply waits at once, so it must be taken in at most two pumps.
  EXPECT_LE(preview.pumps, 2);
  const Bytes file = readAll(dir_ / "Hardcopy.bmp");
  // 24-bit rows of 800 x 3 = 2400 bytes need no padding and there is no palette, so pixel data
  // starts at offset 54.
  ASSERT_EQ(file.size(), 14u + 40 + 2400 * 480);
  EXPECT_EQ(file[54], 255);
  EXPECT_EQ(file.back(), 255);
}

TEST_F(HardcopyRun, ATooLongBaseNameIsToldAndNothingWritten) {
  // A 250-character base name stops the file from being written, but the picture still goes to the
  // clipboard once.
  rig.state.hardcopyBaseName = (dir_ / std::string(250, 'n')).string();
  module.on(kAsk, {128, 64, 'V'});
  module.on({0x1B, 0x48, 0, 0, 127, 63}, cat({0x1B, 0x48}, Bytes(128 * 8, 0)));
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  ASSERT_EQ(preview.messages.size(), 1u);
  // The message says the file was not saved and quotes 199.
  EXPECT_NE(preview.messages[0].second.find("not saved"), std::string::npos);
  EXPECT_NE(preview.messages[0].second.find("199"), std::string::npos);
  EXPECT_EQ(clipboard.puts, 1);
}

TEST_F(HardcopyRun, WithoutAWindowTheConsoleIsTold) {
  // Without window or clipboard, the ready message and the progress go to the user and mention
  // only the file.
  preview.refuseOpen = true;
  clipboard.refuse = true;
  module.on(kAsk, {128, 64, 'V'});
  module.on({0x1B, 0x48, 0, 0, 127, 63}, cat({0x1B, 0x48}, Bytes(128 * 8, 0)));
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(user.told.size(), 1u);
  EXPECT_EQ(user.told[0].first, "Hardcopy ready");
  EXPECT_EQ(user.told[0].second, "The hardcopy is saved as file:\n '" + (dir_ / "Hardcopy.bmp").string() + "'");
  EXPECT_FALSE(user.progress.empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Hardcopy.bmp"));
}

// A window that did not come says why in one line, then the hardcopy goes on without
// it; a console with no desktop to try (no reason, window given) stays quiet.
TEST_F(HardcopyRun, WithoutAWindowSaysWhyAndGoesOn) {
  struct Case {
    bool refuse;
    const char* failure;
    std::vector<std::string> notes;
  };
  // A refused window with an empty failure gets the plain note; a preview that opened but reports
  // a failure gets the note with its reason.
  const Case cases[] = {
      {false, "", {}},
      {true, "CreateWindowEx: Access is denied",
       {"No preview window (CreateWindowEx: Access is denied): the hardcopy is read without it."}},
      {true, "", {"No preview window: the hardcopy is read without it."}},
      // A preview that fell back to the console by itself (SDL with an unreachable display).
      {false, "DISPLAY=:7: Couldn't open X11 display",
       {"No preview window (DISPLAY=:7: Couldn't open X11 display): the hardcopy is read without it."}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes into its own subfolder, so one case's file cannot satisfy another's check.
    const std::filesystem::path dir = dir_ / std::to_string(++n);
    std::filesystem::create_directories(dir);
    test::HardcopyRig rig{ProtocolMode::Raw, 9600};
    rig.state.hardcopyBaseName = (dir / "Hardcopy").string();
    test::ScriptedModule module{rig.device};
    test::FakePreviewWindow preview;
    test::FakeClipboard clipboard;
    test::FakeHardcopyUser user;
    preview.refuseOpen = c.refuse;
    preview.failure = c.failure;
    module.on(kAsk, {128, 64, 'V'});
    module.on({0x1B, 0x48, 0, 0, 127, 63}, cat({0x1B, 0x48}, Bytes(128 * 8, 0)));
    EXPECT_EQ(runHardcopy(rig.context, preview, clipboard, user), 1) << c.failure;
    EXPECT_EQ(user.notes, c.notes) << c.failure;
    EXPECT_TRUE(std::filesystem::exists(dir / "Hardcopy.bmp")) << c.failure;
  }
}

}  // namespace
}  // namespace quillon::hardcopy

namespace quillon::hardcopy {
namespace {

// A simulator window standing in for a module: it takes the posted bytes, answers
// scripted requests and hands its answer out through ReceiveStatus and ReceiveBytes.
struct SimulatorModule {
  test::FakeWindowBus& bus;
  // Index of the next posted message to read; take() advances it, so each message is heard once.
  size_t seen = 0;
  Bytes heard;
  std::deque<uint8_t> pending;
  // Trigger and reply pairs; a fired trigger is cleared, so each rule answers once.
  std::vector<std::pair<Bytes, Bytes>> rules;
  void take() {
    for (; seen < bus.posted.size(); ++seen) {
      const auto& m = bus.posted[seen];
      // Only DataBytes + 1 to + 6 carry data, the offset being the byte count.
      if (m.message <= msg::DataBytes || m.message > msg::DataBytes + 6) continue;
      const int n = static_cast<int>(m.message - msg::DataBytes);
      uint8_t b[6];
      // The n bytes are unpacked from the message's two parameters.
      unpackPacked({m.wParam, m.lParam}, b, n);
      heard.insert(heard.end(), b, b + n);
      // A rule fires when the bytes heard so far end with its trigger, queuing its reply.
      for (auto& [trigger, reply] : rules)
        if (!trigger.empty() && heard.size() >= trigger.size() &&
            std::equal(trigger.rbegin(), trigger.rend(), heard.rbegin())) {
          pending.insert(pending.end(), reply.begin(), reply.end());
          trigger.clear();
        }
    }
  }
  int64_t answer(uint32_t m) {
    // Posted bytes are taken first, so a reply they trigger is already waiting when status is
    // asked.
    take();
    if (m == msg::ReceiveStatus) return static_cast<int64_t>(pending.size());
    int64_t r = 0;
    // Pops up to m - ReceiveBytes bytes, first byte lowest.
    for (uint32_t i = 0; m > msg::ReceiveBytes && i < m - msg::ReceiveBytes && !pending.empty(); ++i) {
      r |= static_cast<int64_t>(pending.front()) << (8 * i);
      pending.pop_front();
    }
    return r;
  }
};

class HardcopyRunOnSimulator : public test::TempFolderTest {};

TEST_F(HardcopyRunOnSimulator, ReadsThroughTheWindowBusWithoutTouchingThePort) {
  test::HardcopyRig rig(ProtocolMode::Raw, 9600);
  rig.state.hardcopyBaseName = (dir_ / "sim").string();
  rig.state.simulatorClassNames = {"vpanSIM"};
  rig.state.simulatorIndex = 0;
  rig.state.comPort = -1;
  SimulatorModule sim{rig.bus, 0, {}, {}, {}};
  rig.bus.addWindow("vpanSIM", "ZR vPAN simulator", [&](uint32_t m, uint64_t, int64_t) { return sim.answer(m); });
  // xSLATE 172 x 72: two planes of 22-byte rows after a 13-byte header.
  Bytes reply(13 + 2 * 22 * 72, 0);
  reply[13 + 0] = 0x80;            // plane 1, pixel (0, 0): value 1
  reply[13 + 22 * 72 + 0] = 0x80;  // plane 2, same pixel: value 2 more
  // 172 x 72 with a colour log of 2 is the 4-grey row, whose request corners are 171 and 71.
  sim.rules = {{kAsk, identity9(172, 72, 'H', 2, 'A')}, {{0x1B, 0x55, 0x48, 0, 0, 171, 71}, reply}};
  test::FakePreviewWindow preview;
  test::FakeClipboard clipboard;
  test::FakeHardcopyUser user;
  EXPECT_EQ(runHardcopy(rig.context, preview, clipboard, user), 1);
  EXPECT_TRUE(rig.device.written.empty());
  EXPECT_EQ(sim.heard, cat(kAsk, {0x1B, 0x55, 0x48, 0, 0, 171, 71}));  // no rate or framing change
  const Bytes file = readAll(dir_ / "sim.bmp");
  // 6406 = 14 + 40 + 16 palette bytes + 72 rows of 88 bytes; 172 4-bit pixels are 86 bytes, padded
  // to 88.
  ASSERT_EQ(file.size(), 6406u);
  EXPECT_EQ(file[70 + 88 * 71], 0x30);  // top-left pixel black (3) in the high nibble
}

}  // namespace
}  // namespace quillon::hardcopy

namespace quillon::hardcopy {
namespace {

class HardcopyRunUnwritable : public test::TempFolderTest {};

TEST_F(HardcopyRunUnwritable, AFileThatCannotBeWrittenIsToldWithItsReason) {
  test::HardcopyRig rig;
  // The folder in the base name does not exist, so writing the file fails.
  rig.state.hardcopyBaseName = (dir_ / "missing-folder" / "Hardcopy").string();
  test::ScriptedModule module(rig.device);
  module.on(kAsk, {128, 64, 'V'});
  module.on({0x1B, 0x48, 0, 0, 127, 63}, cat({0x1B, 0x48}, Bytes(128 * 8, 0)));
  test::FakePreviewWindow preview;
  test::FakeClipboard clipboard;
  test::FakeHardcopyUser user;
  EXPECT_EQ(runHardcopy(rig.context, preview, clipboard, user), 1);
  ASSERT_EQ(preview.messages.size(), 1u);
  const std::string& text = preview.messages[0].second;
  // The message opens with the path and a bracketed reason, then says the picture is on the
  // clipboard.
  EXPECT_EQ(text.rfind("The hardcopy could not be saved as file:\n '" +
                           (dir_ / "missing-folder" / "Hardcopy.bmp").string() + "'\n(", 0), 0u);
  EXPECT_NE(text.find("\nIt is put into Clipboard."), std::string::npos);
  // Nothing is created on failure, not even the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
}  // namespace quillon::hardcopy
