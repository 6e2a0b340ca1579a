#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_module.h"

namespace quillon {
namespace {

using test::FakeModule;
using test::ModuleRig;
using Bytes = std::vector<uint8_t>;

Bytes seq(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i * 13);
  return b;
}

// One receive of a frame of either width, as the reader left it.
struct Received {
  int result = 0;
  uint8_t lead = 0;
  int n = -1;
  Bytes data;  // the first n bytes of the caller's buffer
};

Received receive(ModuleRig& rig, bool wide) {
  Received r;
  Bytes got(kFrameDataMax, 0xEE);
  r.result = wide ? rig.protocol.receiveFrame16(r.lead, r.n, got.data(), kFrameDataMax)
                  : rig.protocol.receiveFrame8(r.lead, r.n, got.data());
  if (r.n > 0 && r.n <= kFrameDataMax) r.data.assign(got.begin(), got.begin() + r.n);
  return r;
}

struct FrameCase {
  const char* name;
  bool wide;
  uint8_t lead;
  Bytes data;
  Bytes frame;  // empty: only the header bytes below are checked
  Bytes head;
};

// Frames as they go out and as they are read back, byte for byte.
TEST(Frames, BuildAndReadTable) {
  const std::vector<FrameCase> cases = {
      {"data abc", false, 0x11, {'a', 'b', 'c'}, {0x11, 0x03, 0x61, 0x62, 0x63, 0x3A}, {}},
      {"request I", false, 0x12, {'I'}, {0x12, 0x01, 0x49, 0x5C}, {}},
      {"empty 8-bit", false, 0x11, {}, {0x11, 0x00, 0x11}, {}},
      {"data A 16-bit", true, 0x13, {'A'}, {0x13, 0x01, 0x00, 0x41, 0x6E, 0x6B}, {}},
      {"request I 16-bit", true, 0x14, {'I'}, {0x14, 0x01, 0x00, 0x49, 0x4B, 0xBB}, {}},
      {"empty 16-bit", true, 0x13, {}, FakeModule::frame16(0x13, {}), {0x13, 0x00, 0x00}},
      {"255 bytes", false, 0x11, seq(255), FakeModule::frame8(0x11, seq(255)), {0x11, 0xFF}},
      {"300 bytes", true, 0x13, seq(300), FakeModule::frame16(0x13, seq(300)), {0x13, 0x2C, 0x01}},
      {"2042 bytes", true, 0x13, seq(2042, 1), FakeModule::frame16(0x13, seq(2042, 1)),
       {0x13, 0xFA, 0x07}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig;
    const int sent = c.wide ? rig.protocol.sendFrame16(c.lead, static_cast<int>(c.data.size()), c.data.data())
                            : rig.protocol.sendFrame8(c.lead, static_cast<int>(c.data.size()), c.data.data());
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(rig.device.written, c.frame);
    ASSERT_EQ(rig.device.writeSizes.size(), 1u) << "a frame leaves in one write";
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), rig.device.written.begin()));

    rig.device.input.clear();
    rig.device.deliver(c.frame);
    const Received r = receive(rig, c.wide);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.lead, c.lead);
    ASSERT_EQ(r.n, static_cast<int>(c.data.size()));
    EXPECT_EQ(r.data, c.data);
    EXPECT_TRUE(rig.device.input.empty());
  }
}

// Any reply but ACK makes the frame go out again, identically, up to retryCount times.
TEST(Frames, NakStormGivesUpAfterRetryCount) {
  for (bool wide : {false, true}) {
    for (int retries : {3, 1, 0}) {
      SCOPED_TRACE(testing::Message() << (wide ? "16-bit" : "8-bit") << " retries " << retries);
      ModuleRig rig;
      rig.state.retryCount = retries;
      rig.module.nakNext = 1000;
      const Bytes data{'x', 'y'};
      const int r = wide ? rig.protocol.sendFrame16(0x13, 2, data.data())
                         : rig.protocol.sendFrame8(0x11, 2, data.data());
      EXPECT_EQ(r, 0);
      const Bytes one = wide ? FakeModule::frame16(0x13, data) : FakeModule::frame8(0x11, data);
      Bytes expected;
      for (int i = 0; i < retries; ++i) expected.insert(expected.end(), one.begin(), one.end());
      EXPECT_EQ(rig.device.written, expected);
      EXPECT_TRUE(rig.module.frames.empty());
      // 16-bit sends pause 10 ms after each failed attempt, the last one included.
      EXPECT_EQ(rig.clock.slept, wide ? 10u * retries : 0u);
    }
  }
}

TEST(Frames, NakThenAckSucceedsOnSecondAttempt) {
  ModuleRig rig;
  rig.module.nakNext = 1;
  const uint8_t b = 'q';
  EXPECT_EQ(rig.protocol.sendFrame16(0x13, 1, &b), 1);
  EXPECT_EQ(rig.device.writeSizes.size(), 2u);
  EXPECT_EQ(rig.module.data, Bytes{'q'});
}

TEST(Frames, SilentModuleTimesOutEveryAttempt) {
  ModuleRig rig;
  rig.module.present = false;
  const uint8_t b = 1;
  EXPECT_EQ(rig.protocol.sendFrame8(0x11, 1, &b), 0);
  EXPECT_EQ(rig.device.writeSizes.size(), 3u);
}

TEST(Frames, WriteFailureRetriesAtOnce) {
  ModuleRig rig;
  rig.device.writeLimit = 2;  // every write comes up short
  const uint8_t b = 1;
  EXPECT_EQ(rig.protocol.sendFrame8(0x11, 1, &b), 0);
  EXPECT_EQ(rig.device.writeSizes.size(), 3u);
}

// The length fields cannot describe more: nothing goes out rather than a frame whose
// length byte disagrees with its data.
TEST(Frames, OversizeSendsAreRefused) {
  ModuleRig rig;
  const Bytes big = seq(kFrame16SendMax + 1);
  EXPECT_EQ(rig.protocol.sendFrame8(0x11, 256, big.data()), 0);
  EXPECT_EQ(rig.protocol.sendFrame16(0x13, kFrame16SendMax + 1, big.data()), 0);
  EXPECT_EQ(rig.protocol.sendFrame8(0x11, -1, big.data()), 0);
  EXPECT_TRUE(rig.device.written.empty());
  EXPECT_EQ(rig.protocol.sendFrame16(0x13, kFrame16SendMax, big.data()), 1);
}

TEST(Frames, WrongCheckReturnsZeroWithDataDelivered) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16-bit" : "8-bit");
    ModuleRig rig;
    const Bytes data{'h', 'i', '!'};
    Bytes frame = wide ? FakeModule::frame16(0x13, data) : FakeModule::frame8(0x11, data);
    frame.back() = static_cast<uint8_t>(frame.back() + 1);
    rig.device.deliver(frame);
    const Received r = receive(rig, wide);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.n, 3);
    EXPECT_EQ(r.data, data);
  }
}

TEST(Frames, WrongLeadByteConsumesOnlyTheHeader) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16-bit" : "8-bit");
    ModuleRig rig;
    rig.device.deliver(Bytes{0x41, 0x02, 0x00, 0x42, 0x43, 0x44});
    const Received r = receive(rig, wide);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.lead, 0x41);
    EXPECT_EQ(rig.device.input.size(), wide ? 3u : 4u);
  }
}

TEST(Frames, ShortOrMissingFrameIsNoFrame) {
  for (bool wide : {false, true}) {
    for (const Bytes& partial : {Bytes{}, Bytes{0x11}, Bytes{0x11, 0x05, 1, 2}, Bytes{0x13, 0x05, 0x00, 1}}) {
      ModuleRig rig;
      rig.device.deliver(partial);
      EXPECT_EQ(receive(rig, wide).result, -1);
    }
  }
}

// An 8-bit answer must begin within 50 ticks whatever the configured time-out; the
// 16-bit reader applies the configured time-out to its header as well.
TEST(Frames, FirstReadTimeOuts) {
  ModuleRig rig;
  rig.state.transferTimeout = 1000;
  uint8_t lead = 0;
  int n = 0;
  Bytes got(kFrameDataMax);
  uint32_t start = rig.clock.now();
  EXPECT_EQ(rig.protocol.receiveFrame8(lead, n, got.data()), -1);
  const uint32_t waited8 = rig.clock.now() - start;
  EXPECT_GE(waited8, 490u);
  EXPECT_LE(waited8, 520u);
  start = rig.clock.now();
  EXPECT_EQ(rig.protocol.receiveFrame16(lead, n, got.data(), kFrameDataMax), -1);
  EXPECT_GE(rig.clock.now() - start, 9990u);
}

// A length field may announce up to 65535 bytes. Such a frame must not be read past
// the frame buffer or the caller's buffer: it is no frame, and its bytes stay queued.
TEST(Frames, OversizeAnnouncedLengthIsRejected) {
  struct Case {
    int announced;
    int capacity;
    int result;
  };
  for (const Case c : {Case{65535, kFrameDataMax, -1}, Case{kFrame16ReceiveMax + 1, kFrameDataMax, -1},
                       Case{300, 299, -1}, Case{kFrame16ReceiveMax, kFrameDataMax, 1}, Case{300, 300, 1}}) {
    SCOPED_TRACE(c.announced);
    ModuleRig rig;
    const Bytes data = seq(static_cast<size_t>(std::min(c.announced, 3000)));
    Bytes frame = FakeModule::frame16(0x13, data);
    frame[1] = static_cast<uint8_t>(c.announced & 0xFF);
    frame[2] = static_cast<uint8_t>(c.announced >> 8);
    if (c.result == 1) frame = FakeModule::frame16(0x13, data);
    rig.device.deliver(frame);
    Bytes got(static_cast<size_t>(c.capacity) + 16, 0xEE);
    uint8_t lead = 0;
    int n = 0;
    EXPECT_EQ(rig.protocol.receiveFrame16(lead, n, got.data(), c.capacity), c.result);
    if (c.result == -1) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(rig.device.input.size(), frame.size() - 3);
      EXPECT_EQ(got[0], 0xEE);
    } else {
      EXPECT_EQ(n, c.announced);
      EXPECT_EQ(got[static_cast<size_t>(c.capacity)], 0xEE);
    }
  }
}

}  // namespace
}  // namespace quillon
