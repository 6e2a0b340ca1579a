#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "fakes/fake_module.h"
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

TEST_F(ProtocolLoop, OnlyDataBytesOfTheSendBufferAreCaptured) {
  state.protocolMode = ProtocolMode::Short;
  state.captureFile = std::tmpfile();
  module.sendBuffer = {'o', 'k', 0x06, 0x15, 0xFF};
  passes(6);
  std::fflush(state.captureFile);
  std::rewind(state.captureFile);
  Bytes got;
  for (int c; (c = std::fgetc(state.captureFile)) != EOF;) got.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(got, (Bytes{'o', 'k', 0x06, 0x15, 0xFF}));
  std::fclose(state.captureFile);
  state.captureFile = nullptr;
}

}  // namespace
}  // namespace quillon
