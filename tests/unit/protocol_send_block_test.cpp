#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/fake_module.h"

namespace quillon {
namespace {

using test::FakeModule;
using test::ModuleRig;
using Bytes = std::vector<uint8_t>;

Bytes block(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

std::string letters(const ModuleRig& rig) {
  return std::string(rig.module.requests.begin(), rig.module.requests.end());
}

TEST(SendBlock, PacketsFollowTheReportedSizeAndCredit) {
  struct Case {
    const char* name;
    ProtocolMode mode;
    int reportedPacket;  // -1: "P" unanswered
    int configuredPacket;
    std::deque<int> room;
    size_t size;
    std::vector<size_t> packets;
    std::string requests;
  };
  const std::vector<Case> cases = {
      {"one credit for several packets", ProtocolMode::Small, 64, 255, {255}, 200, {64, 64, 64, 8}, "PIDDDD"},
      {"credit 100 with packets of 64", ProtocolMode::Small, 64, 255, {100, 100, 100}, 200, {64, 64, 64, 8},
       "PIDIDIDD"},
      {"P unanswered in Short", ProtocolMode::Short, -1, 2042, {5000}, 5000, {2042, 2042, 916}, "PRRRIDDD"},
      // A module answering "P" with 0 would never get a byte; the configured size
      // stands in, and a configured 0 becomes 1.
      {"P answered 0", ProtocolMode::Small, 0, 64, {255}, 130, {64, 64, 2}, "PIDDD"},
      {"P 0 and packetSize 0", ProtocolMode::Small, 0, 0, {255}, 3, {1, 1, 1}, "PIDDD"},
      // More than one frame can carry is sent in frames that can carry it.
      {"P above the 16-bit frame", ProtocolMode::Short, 5000, 2042, {9000}, 4100, {2042, 2042, 16}, "PIDDD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(c.mode);
    rig.state.packetSize = c.configuredPacket;
    rig.module.packetSize = c.reportedPacket;
    rig.module.roomAnswers = c.room;
    const Bytes data = block(c.size);
    EXPECT_EQ(rig.protocol.sendBlock(data.data(), static_cast<uint32_t>(data.size())), 1);
    EXPECT_EQ(rig.module.dataFrameSizes, c.packets);
    EXPECT_EQ(letters(rig), c.requests);
    EXPECT_EQ(rig.module.data, data);
  }
}

TEST(SendBlock, RoomIsAskedAgainEvery10msUntilItSuffices) {
  ModuleRig rig;
  rig.module.roomAnswers = {10, 20, 64};
  const Bytes data = block(64);
  EXPECT_EQ(rig.protocol.sendBlock(data.data(), 64), 1);
  EXPECT_EQ(letters(rig), "PIIID");
  EXPECT_EQ(rig.clock.slept, 20u);
}

TEST(SendBlock, RawChunking) {
  struct Case {
    int chunk;
    std::vector<size_t> writes;
  };
  for (const Case& c : {Case{3, {3, 3, 3, 1}}, Case{1, std::vector<size_t>(10, 1)},
                        Case{0, std::vector<size_t>(10, 1)}, Case{256, {10}}}) {
    SCOPED_TRACE(c.chunk);
    ModuleRig rig(ProtocolMode::Raw);
    rig.module.framed = false;
    rig.state.chunkSize = c.chunk;
    const Bytes data = block(10);
    EXPECT_EQ(rig.protocol.sendBlock(data.data(), 10), 1);
    EXPECT_EQ(rig.device.writeSizes, c.writes);
    EXPECT_EQ(rig.module.data, data);
  }
}

TEST(SendBlock, WriteChunkedStopsAtFirstFailure) {
  ModuleRig rig(ProtocolMode::Raw);
  rig.module.framed = false;
  rig.state.chunkSize = 4;
  rig.device.writeLimit = 3;
  const Bytes data = block(10);
  EXPECT_EQ(rig.protocol.writeChunked(data.data(), 10), 0);
  EXPECT_EQ(rig.device.writeSizes.size(), 1u);
  EXPECT_EQ(rig.protocol.writeChunked(data.data(), 0), 1);
}

TEST(SendBlock, PercentFieldsOnlyWhenTheyChange) {
  ModuleRig rig;
  rig.module.packetSize = 255;
  rig.module.room = 255;
  const Bytes data = block(1000);
  EXPECT_EQ(rig.protocol.sendBlock(data.data(), 1000), 1);
  EXPECT_EQ(rig.console.out, "\b\b\b\b 25%\b\b\b\b 51%\b\b\b\b 76%\b\b\b\b100%\b\b\b\b100% ok ");

  ModuleRig empty;
  EXPECT_EQ(empty.protocol.sendBlock(nullptr, 0), 1);
  EXPECT_EQ(empty.console.out, "\b\b\b\b100% ok ");
  EXPECT_EQ(letters(empty), "P");
}

TEST(SendBlock, FailuresEndTheBlockWithTimeoutMessage) {
  // CTS drops after the first two writes of a raw block.
  ModuleRig raw(ProtocolMode::Raw);
  raw.module.framed = false;
  raw.state.chunkSize = 50;
  raw.state.transferTimeout = 20;
  raw.device.onWrite = [&raw](const Bytes&) {
    if (raw.device.writeSizes.size() == 2) raw.device.cts = false;
  };
  const Bytes data = block(200);
  EXPECT_EQ(raw.protocol.sendBlock(data.data(), 200), 0);
  EXPECT_EQ(raw.console.out, "\b\b\b\b 25%\b\b\b\b 50%\nTimeout CTS ?");
  EXPECT_EQ(raw.device.written.size(), 100u);

  // A port gone in the middle of the block is no module holding CTS off.
  ModuleRig lost(ProtocolMode::Raw);
  lost.module.framed = false;
  lost.state.chunkSize = 50;
  lost.device.onWrite = [&lost](const Bytes&) {
    if (lost.device.writeSizes.size() == 2) lost.device.lost = true;
  };
  EXPECT_EQ(lost.protocol.sendBlock(data.data(), 200), 0);
  EXPECT_EQ(lost.console.out, "\b\b\b\b 25%\b\b\b\b 50%\nPort lost");

  // A data frame the module never takes.
  ModuleRig framed;
  framed.state.retryCount = 1;
  framed.module.nakNext = 1000;
  framed.module.packetSize = -1;  // unanswered, as a NAKing module would
  EXPECT_EQ(framed.protocol.sendBlock(data.data(), 200), 0);
  EXPECT_EQ(framed.console.out, "\nTimeout CTS ?");
  EXPECT_EQ(framed.state.retryCount, 3);
}

// A module that never reports room for one packet would keep the block waiting for
// good; a key press ends it as a failed transfer, and the key is taken.
TEST(SendBlock, KeyPressEndsAWaitForRoom) {
  ModuleRig rig;
  rig.module.room = 10;
  bool typed = false;
  rig.console.onPoll = [&] {
    if (!typed && std::count(rig.module.requests.begin(), rig.module.requests.end(), 'I') == 4) {
      rig.console.keyDown(vk::KeyA, 'a');
      typed = true;
    }
  };
  // Key-ups and lone modifiers (the release of the command's own keys) do not count.
  rig.console.keyUp(vk::Control);
  rig.console.keyDown(vk::Shift);
  const Bytes data = block(64);
  EXPECT_EQ(rig.protocol.sendBlock(data.data(), 64), 0);
  EXPECT_EQ(rig.console.out, "\nTimeout CTS ?");
  EXPECT_TRUE(rig.console.events.empty());
  EXPECT_EQ(std::count(rig.module.requests.begin(), rig.module.requests.end(), 'I'), 4);
  EXPECT_TRUE(rig.module.dataFrameSizes.empty());
}

TEST(SendBlock, RetryCountIsThreeAfterwards) {
  ModuleRig rig;
  rig.state.retryCount = 1;
  const Bytes data = block(5);
  EXPECT_EQ(rig.protocol.sendBlock(data.data(), 5), 1);
  EXPECT_EQ(rig.state.retryCount, 3);
}

}  // namespace
}  // namespace quillon
