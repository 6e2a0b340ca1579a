/*
 * Drives the protocol's request methods against a scripted fake module. Each test builds a
 * ModuleRig in one protocol mode, then either queues whole answers in scriptedAnswers or sets
 * fields the fake answers from (room, bufferFirst, corruptNext, identity, present). It then makes
 * one request and checks the return value, the raw bytes on the fake device, the frames and
 * request letters the module received, and the state fields the call fills. Table tests run each
 * case in a fresh rig under SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_module.h"

namespace quillon {
namespace {

using test::FakeModule;
using test::ModuleRig;
using Bytes = std::vector<uint8_t>;

TEST(Requests, BufferInfoSmall) {
  ModuleRig rig(ProtocolMode::Small);
  rig.module.scriptedAnswers = {{0x12, 0x02, 0x05, 0x80, 0x99}};
  // The answer carries two values: 0x05 lands in bufferInfo[0], and 0x80 = 128 lands in
  // bufferInfo[1], which is also what the call returns.
  EXPECT_EQ(rig.protocol.requestBufferInfo(), 128);
  EXPECT_EQ(rig.device.written, (Bytes{0x12, 0x01, 0x49, 0x5C}));
  EXPECT_EQ(rig.state.bufferInfo[0], 5);
  EXPECT_EQ(rig.state.bufferInfo[1], 128);
}

TEST(Requests, BufferInfoShortAndItsRepeat) {
  ModuleRig rig(ProtocolMode::Short);
  rig.module.scriptedAnswers = {FakeModule::frame16(0x14, {0x00, 0x00, 0xF0, 0x07})};
  // In Short mode each value takes two bytes, low byte first: 0x00 0x00 gives bufferInfo[0] = 0,
  // and 0xF0 0x07 gives 0x07F0 = 2032.
  EXPECT_EQ(rig.protocol.requestBufferInfo(), 2032);
  EXPECT_EQ(rig.state.bufferInfo[0], 0);

  // A corrupt answer is asked for again with "R", in a 16-bit request frame.
  ModuleRig again(ProtocolMode::Short);
  again.module.bufferFirst = 0x0102;
  again.module.room = 700;
  // The fake builds its answer from bufferFirst and room, and corruptNext spoils only the first
  // answer, so both values checked below come from the repeated answer.
  again.module.corruptNext = 1;
  EXPECT_EQ(again.protocol.requestBufferInfo(), 700);
  EXPECT_EQ(again.state.bufferInfo[0], 0x0102);
  // Exactly two frames: the first request and one repeat.
  ASSERT_EQ(again.module.frames.size(), 2u);
  EXPECT_EQ(again.module.frames[1], FakeModule::frame16(0x14, {'R'}));
  EXPECT_EQ(again.module.frames[1][0], 0x14);
}

// The repeat pattern of "I" and "P": what leads to "R", and when it gives up.
TEST(Requests, AnswerChecksAndRepeats) {
  struct Case {
    const char* name;
    ProtocolMode mode;
    char letter;
    std::deque<Bytes> answers;  // after the ACK of each request
    int retryCount;
    int result;
    std::string requests;  // letters the module saw
  };
  // An answer that arrives with the wrong lead or length fails at once with -1 and no repeat. A
  // missing answer brings up to retryCount "R" repeats. A wrongly shaped answer to a repeat only
  // uses up a try, so a later good answer still counts.
  const std::vector<Case> cases = {
      {"P of the wrong length: no repeat", ProtocolMode::Small, 'P', {{0x12, 0x02, 0x40, 0x00, 0x54}}, 3, -1, "P"},
      {"P with a data lead: no repeat", ProtocolMode::Small, 'P', {FakeModule::frame8(0x11, {64, 0, 0})}, 3, -1, "P"},
      {"P good", ProtocolMode::Small, 'P', {FakeModule::frame8(0x12, {64, 0, 0})}, 3, 64, "P"},
      {"P short mode", ProtocolMode::Short, 'P', {FakeModule::frame16(0x14, {0xFA, 0x07, 0, 0, 0, 0})}, 3, 2042, "P"},
      {"P unanswered: three repeats", ProtocolMode::Small, 'P', {{}, {}, {}, {}}, 3, -1, "PRRR"},
      {"I wrong shape on repeat goes on", ProtocolMode::Small, 'I',
       {{}, FakeModule::frame8(0x12, {1}), FakeModule::frame8(0x12, {1, 9})}, 3, 9, "IRR"},
      {"I corrupt with retryCount 1", ProtocolMode::Small, 'I', {{0x12, 0x02, 1, 2, 0}, {}}, 1, -1, "IR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(c.mode);
    rig.state.retryCount = c.retryCount;
    rig.module.scriptedAnswers = c.answers;
    // Both requests share the check-and-repeat path, so one table drives either one by its letter.
    const int r = c.letter == 'P' ? rig.protocol.requestParameters() : rig.protocol.requestBufferInfo();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(std::string(rig.module.requests.begin(), rig.module.requests.end()), c.requests);
  }
}

TEST(Requests, RetryCountZeroSendsNothing) {
  ModuleRig rig;
  rig.state.retryCount = 0;
  rig.module.corruptNext = 5;
  // With no tries allowed, neither request is sent. requestSendBuffer gives -2, the same value as
  // an unacknowledged request, and bufferInfo keeps its zero.
  EXPECT_EQ(rig.protocol.requestBufferInfo(), -1);
  EXPECT_EQ(rig.protocol.requestSendBuffer(std::vector<uint8_t>(kFrameDataMax).data()), -2);
  EXPECT_TRUE(rig.device.written.empty());
  EXPECT_EQ(rig.state.bufferInfo[1], 0);
}

TEST(Requests, SendBufferResults) {
  struct Case {
    const char* name;
    ProtocolMode mode;
    std::deque<Bytes> answers;
    bool acks;
    int result;
    std::string requests;
    Bytes delivered;
  };
  const Bytes hello{'h', 'e', 'l', 'l', 'o'};
  Bytes corrupt = FakeModule::frame8(0x11, hello);
  corrupt.back() ^= 0x40;
  // In these cases a request goes out at most four times. A corrupt answer is repeated with "R"
  // and ends at 0 once every try is corrupt. A missing answer is asked again with "S" and ends at
  // -1. No acknowledgement ends at -2 before the module sees any letter.
  const std::vector<Case> cases = {
      {"empty answer", ProtocolMode::Small, {FakeModule::frame8(0x11, {})}, true, 0, "S", {}},
      {"data", ProtocolMode::Small, {FakeModule::frame8(0x11, hello)}, true, 5, "S", hello},
      {"short mode data", ProtocolMode::Short, {FakeModule::frame16(0x13, hello)}, true, 5, "S", hello},
      {"DC2 answer counts as one byte", ProtocolMode::Small, {FakeModule::frame8(0x12, {7})}, true, 1, "S", {7}},
      {"corrupt then repeated", ProtocolMode::Small, {corrupt, FakeModule::frame8(0x11, hello)}, true, 5, "SR", hello},
      {"missing then asked again", ProtocolMode::Small, {{}, FakeModule::frame8(0x11, hello)}, true, 5, "SS", hello},
      {"always corrupt", ProtocolMode::Small, {corrupt, corrupt, corrupt, corrupt}, true, 0, "SRRR", {}},
      {"always missing", ProtocolMode::Small, {{}, {}, {}, {}}, true, -1, "SSSS", {}},
      {"not acknowledged", ProtocolMode::Small, {}, false, -2, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(c.mode);
    rig.module.present = c.acks;
    rig.module.scriptedAnswers = c.answers;
    Bytes buffer(kFrameDataMax, 0);
    EXPECT_EQ(rig.protocol.requestSendBuffer(buffer.data()), c.result);
    EXPECT_EQ(std::string(rig.module.requests.begin(), rig.module.requests.end()), c.requests);
    // Only the delivered bytes are compared, against the start of the buffer; bytes past them are
    // not checked.
    EXPECT_TRUE(std::equal(c.delivered.begin(), c.delivered.end(), buffer.begin()));
  }
}

// The repeat of a corrupt answer returns the module's kept answer, not a new one.
TEST(Requests, SendBufferRepeatGetsTheKeptAnswer) {
  ModuleRig rig(ProtocolMode::Short);
  rig.module.sendBuffer = {'a', 'b'};
  // Only the first sending of sendBuffer is spoiled; the 16-bit "R" frame checked below is what
  // brings the two bytes back.
  rig.module.corruptNext = 1;
  Bytes buffer(kFrameDataMax);
  EXPECT_EQ(rig.protocol.requestSendBuffer(buffer.data()), 2);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_EQ(rig.module.frames[1], FakeModule::frame16(0x14, {'R'}));
}

TEST(Requests, AddressSelectAndProbeAreAlways8Bit) {
  for (ProtocolMode mode : {ProtocolMode::Small, ProtocolMode::Short, ProtocolMode::Raw}) {
    ModuleRig rig(mode);
    EXPECT_EQ(rig.protocol.selectAddress(7), 1);
    EXPECT_EQ(rig.device.written, (Bytes{0x12, 0x03, 0x41, 0x53, 0x07, 0xB0}));
    rig.device.written.clear();
    std::string name;
    rig.protocol.readModuleIdentity(name);
    // The first five bytes the identification writes are its probe frame, and they are the same in
    // every mode.
    EXPECT_EQ(Bytes(rig.device.written.begin(), rig.device.written.begin() + 5),
              (Bytes{0x12, 0x02, 0x47, 0x00, 0x5B}));
  }
  ModuleRig rig;
  rig.module.bus = {{3, "x"}};
  // 300 does not fit one byte: only 300 - 256 = 44 reaches the module, and with nothing at 44 the
  // call returns 0.
  EXPECT_EQ(rig.protocol.selectAddress(300), 0);
  EXPECT_EQ(rig.module.selectedAddresses.back(), 44);
  EXPECT_EQ(rig.protocol.selectAddress(3), 1);
}

TEST(Requests, IdentificationOfEachKindOfModule) {
  struct Case {
    const char* name;
    ProtocolMode mode;
    bool probe;
    bool present;
    std::string identity;
    int kind;
    std::string expected;
    Bytes versionRequest;
  };
  // A return of 1 marks a module that answered the ESC S V version request, 2 one that answered
  // the probe and is then asked with #XIV, and 0 a silent line. Text is cut at an embedded zero
  // byte, so "ab\0cd" becomes "ab".
  const std::vector<Case> cases = {
      {"ESC SV module", ProtocolMode::Small, false, true, "vPAN-43 V2.10 (c)x", 1, "vPAN-43 V2.10 (c)x",
       FakeModule::frame8(0x11, {0x1B, 'S', 'V'})},
      {"omniLC", ProtocolMode::Small, true, true, "omniLC-70 1.0", 2, "omniLC-70 1.0",
       FakeModule::frame8(0x11, {'#', 'X', 'I', 'V', '\r', '\n'})},
      {"short mode", ProtocolMode::Short, false, true, "BRD 3", 1, "BRD 3",
       FakeModule::frame16(0x13, {0x1B, 'S', 'V'})},
      {"silent", ProtocolMode::Small, false, false, "", 0, "unknown Module", {}},
      {"text with a zero inside", ProtocolMode::Small, false, true, std::string("ab\0cd", 5), 1, "ab", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig rig(c.mode);
    rig.module.answersProbe = c.probe;
    rig.module.present = c.present;
    rig.module.identity = c.identity;
    std::string name = "old";
    EXPECT_EQ(rig.protocol.readModuleIdentity(name), c.kind);
    EXPECT_EQ(name, c.expected);
    if (!c.versionRequest.empty()) {
      ASSERT_GE(rig.module.frames.size(), 2u);
      // frames[0] is the probe, so frames[1] is the version request sent after it.
      EXPECT_EQ(rig.module.frames[1], c.versionRequest);
    }
  }
}

// A module that is not there costs the tries of one request, not of each of three; one
// that answers anything (a NAK) is asked the rest, since it is there.
TEST(Requests, IdentificationGivesUpOnASilentLineAfterTheProbe) {
  for (ProtocolMode mode : {ProtocolMode::Small, ProtocolMode::Short}) {
    ModuleRig rig(mode);
    rig.state.transferTimeout = 500;
    rig.module.present = false;
    std::string name;
    const uint32_t start = rig.clock.now();
    EXPECT_EQ(rig.protocol.readModuleIdentity(name), 0);
    EXPECT_EQ(name, "unknown Module");
    // The elapsed time is read on the rig's fake clock, so the bound checks the waits the code
    // asks for, not real time.
    EXPECT_LE(rig.clock.now() - start, 3u * 5000u + Link::kSettleQuietMs + 100u);
  }
  ModuleRig naks;
  naks.module.nakNext = naks.state.retryCount;  // every try of the probe
  std::string name;
  // Even with every try of the probe NAKed, the fake's default identity comes back with kind 1.
  EXPECT_EQ(naks.protocol.readModuleIdentity(name), 1);
  EXPECT_EQ(name, "vPAN-43 V1.2");
}

// Bytes the module sent before (an echo) are handed to the link's sink, not lost in a
// purge, and do not disturb the identification.
TEST(Requests, IdentificationHandsEarlierBytesToTheSink) {
  ModuleRig rig;
  Bytes stray;
  rig.link.setStrayBytesSink([&](const uint8_t* b, size_t n) { stray.insert(stray.end(), b, b + n); });
  // The bytes are queued on the device before the call, as if the module had sent them earlier.
  rig.device.deliver(std::string_view("echo"));
  std::string name;
  EXPECT_EQ(rig.protocol.readModuleIdentity(name), 1);
  EXPECT_EQ(name, "vPAN-43 V1.2");
  EXPECT_EQ(stray, Bytes({'e', 'c', 'h', 'o'}));
}

// Long identification answers are cut to the field they go into, never written past it;
// in the short protocol the answer may be far longer than the 256-byte answer buffer.
TEST(Requests, IdentificationTextIsBounded) {
  for (ProtocolMode mode : {ProtocolMode::Small, ProtocolMode::Short}) {
    ModuleRig rig(mode);
    // Short mode answers 2000 bytes, which shows the cut holds even for answers far past the
    // answer buffer.
    rig.module.identity = std::string(mode == ProtocolMode::Small ? 240 : 2000, 'v');
    std::string name;
    EXPECT_EQ(rig.protocol.readModuleIdentity(name), 1);
    EXPECT_EQ(name, std::string(kModuleNameLength, 'v'));
    // An 8-bit answer holds 255 bytes: the three of the version request and 252.
    rig.module.identity = std::string(mode == ProtocolMode::Small ? 252 : 2000, 'w');
    EXPECT_EQ(rig.protocol.readModuleIdentity(name, 1000), 1);
    EXPECT_EQ(name, std::string(kIdentityTextMax, 'w'));
  }
}

TEST(Requests, SendDataFramesByMode) {
  const Bytes data{'a', 'b', 'c'};
  ModuleRig small(ProtocolMode::Small);
  EXPECT_EQ(small.protocol.sendData(3, data.data()), 1);
  EXPECT_EQ(small.device.written, (Bytes{0x11, 0x03, 0x61, 0x62, 0x63, 0x3A}));
  // 256 bytes do not fit a Small frame, so sendData returns 0.
  EXPECT_EQ(small.protocol.sendData(256, Bytes(256).data()), 0);

  ModuleRig wide(ProtocolMode::Short);
  EXPECT_EQ(wide.protocol.sendData(3, data.data()), 1);
  EXPECT_EQ(wide.device.written, FakeModule::frame16(0x13, data));
  EXPECT_EQ(wide.protocol.sendData(1000, Bytes(1000, 'z').data()), 1);
  // module.data collects every data byte the rig received: the 3 from the first call plus 1000
  // makes 1003.
  EXPECT_EQ(wide.module.data.size(), 1003u);
}

}  // namespace
}  // namespace quillon
