/*
 * Tests how the hardcopy link identifies a module, reads from it and prepares the line around a
 * screen read, using a rig of fake device, clock, window bus and module table. identifyModule
 * sends the two-byte ask, then framed asks when a raw one goes unanswered. It turns a 3- or 9-byte
 * reply into a table row and keeps the protocol mode that worked. hardcopyReceive fills a buffer
 * from the port, from framed replies or from a simulator window, never past the room given.
 * prepareHardcopyLink and restoreHardcopyLink bracket a read: the first may raise the baud rate
 * and switch a framed module to raw, and the second undoes both after draining what the module is
 * still sending.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "fakes/fake_module.h"
#include "fakes/hardcopy_fakes.h"
#include "fakes/hardcopy_rig.h"
#include "hardcopy/hardcopy_link.h"
#include "simulator/simulator_link.h"

namespace quillon::hardcopy {
namespace {

using Bytes = std::vector<uint8_t>;
using test::FakeModule;
using test::HardcopyRig;
using test::ScriptedModule;

// The two-byte identify request that each test expects the module to hear.
const Bytes kAsk = {0x1B, 0x3F};

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}
// The rate command ends in a one-byte code; the cases below pair code 7 with 115200, 8 with 230400
// and 3 with 9600.
Bytes baudCommand(uint8_t code) { return {0x1B, 0x58, 0x01, 0x1B, 0x2B, code}; }
// The last byte is 0 when framing is switched off for the read and 1 when it is switched back on.
Bytes framingCommand(uint8_t on) {
  return {0x1B, 0x26, 0x53, 0x70, 0x52, 0x6F, 0x54, 0x6F, 0x43, 0x6F, 0x4C, on};
}

struct IdentifyCase {
  const char* what;
  Bytes reply;
  // Expected table row, or -1 when no row matches.
  int row;
};

TEST(HardcopyIdentify, RawRepliesChooseTheRow) {
  // A 9-byte reply is 'I', 'D', layout, width and height little-endian, the base-2 log of the
  // colour count and the series: 224 + 256 = 480, 16 + 256 = 272 and 2^16 colours give row 15.
  const IdentifyCase cases[] = {
      {"3 bytes, odd width byte is 320", {65, 240, 'H'}, 8},
      {"3 bytes, vertical 128x64", {128, 64, 'V'}, 3},
      {"9 bytes colour 480x272", {'I', 'D', 'H', 224, 1, 16, 1, 16, 'A'}, 15},
      {"9 bytes vPAN series B", {0, 0, 'H', 64, 1, 240, 0, 1, 'B'}, 13},
      {"9 bytes 4 greys", {0, 0, 'H', 172, 0, 72, 0, 2, 'A'}, 18},
      {"9 bytes nothing like it", {0, 0, 'H', 64, 1, 240, 0, 1, 'C'}, -1},
      {"5 bytes", {1, 2, 3, 4, 5}, -1},
  };
  // A fresh rig and module for each case, so no row or mode carries over.
  for (const IdentifyCase& c : cases) {
    HardcopyRig rig;
    ScriptedModule module(rig.device);
    module.on(kAsk, c.reply);
    // The returned row, -1 included, is also left as the table's current row, and only the ask was
    // sent.
    EXPECT_EQ(identifyModule(rig.context), c.row) << c.what;
    EXPECT_EQ(rig.table.current, c.row) << c.what;
    EXPECT_EQ(module.heard, kAsk) << c.what;
    EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Raw) << c.what;
  }
}

TEST(HardcopyIdentify, ASilentRawModuleIsAskedInFramesAndStaysThere) {
  HardcopyRig rig;
  FakeModule module(rig.device);
  // The raw ask gets no reply, so identification goes on to framed requests and finds this reply
  // in the module's send buffer.
  module.sendBuffer = {65, 240, 'H'};
  EXPECT_EQ(identifyModule(rig.context), 8);
  // The mode that got the reply is kept, and retryCount is left at 3.
  EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Small);
  EXPECT_EQ(module.data, kAsk);  // the framed request
  EXPECT_EQ(rig.state.retryCount, 3);
}

TEST(HardcopyIdentify, OnlyFramedRepliesOfThreeOrNineBytesNameAModule) {
  const IdentifyCase cases[] = {
      {"3 bytes", {65, 240, 'H'}, 8},
      {"9 bytes", {'I', 'D', 'H', 224, 1, 16, 1, 16, 'A'}, 15},
      {"9 bytes and one more", {'I', 'D', 'H', 224, 1, 16, 1, 16, 'A', 0}, -1},
      {"12 bytes", {'I', 'D', 'H', 224, 1, 16, 1, 16, 'A', 'x', 'y', 'z'}, -1},
      {"2 bytes", {65, 240}, -1},
  };
  for (const IdentifyCase& c : cases) {
    HardcopyRig rig(ProtocolMode::Small);
    FakeModule module(rig.device);
    // Only a reply of exactly 3 or 9 bytes names a module; one byte more or fewer gives -1.
    module.dataReplies[kAsk] = c.reply;
    EXPECT_EQ(identifyModule(rig.context), c.row) << c.what;
  }
}

TEST(HardcopyIdentify, NoAnswerAtAllLeavesRaw) {
  HardcopyRig rig;
  FakeModule module(rig.device);
  module.present = false;
  // A stale current row must be cleared to -1, and the mode is left Raw.
  rig.table.current = 4;
  EXPECT_EQ(identifyModule(rig.context), -1);
  EXPECT_EQ(rig.table.current, -1);
  EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Raw);
}

TEST(HardcopyIdentify, BytesBeforeTheAskGoToTheLinksSinkNotIntoTheReply) {
  // An echoing module: what was typed before is still waiting, and the last of it is
  // still on its way when the hardcopy begins.
  HardcopyRig rig;
  ScriptedModule module(rig.device);
  module.on(kAsk, {128, 64, 'V'});
  Bytes stray;
  rig.link.setStrayBytesSink([&](const uint8_t* b, size_t n) { stray.insert(stray.end(), b, b + n); });
  // Bytes already waiting before identification must reach the sink, not the reply.
  rig.device.deliver(std::string_view("typed "));
  int sleeps = 0;
  // The second sleep delivers one more stray byte; it too ends up in the sink, so identification
  // waits for the line to settle before sending the ask.
  rig.clock.onSleep = [&](uint32_t) {
    if (++sleeps == 2) rig.device.deliver(std::string_view("x"));
  };
  EXPECT_EQ(identifyModule(rig.context), 3);
  // The sink gets the stray bytes in arrival order, and the 3-byte reply still gives row 3.
  EXPECT_EQ(stray, Bytes({'t', 'y', 'p', 'e', 'd', ' ', 'x'}));
  EXPECT_EQ(module.heard, kAsk);
}

TEST(HardcopyIdentify, WhatAFramedModuleHeldBeforeTheAskIsNotTheReply) {
  // Typed text echoed into the module's send buffer before the ask: the next fetch of
  // the buffer would hand over the echo and the description as one answer.
  HardcopyRig rig(ProtocolMode::Small);
  FakeModule module(rig.device);
  // The echo held before the ask must go to the sink, leaving exactly the 9-byte reply to name row
  // 15.
  module.sendBuffer = {'x', '\r', '\n'};
  module.dataReplies[kAsk] = {'I', 'D', 'H', 224, 1, 16, 1, 16, 'A'};
  Bytes stray;
  rig.link.setStrayBytesSink([&](const uint8_t* b, size_t n) { stray.insert(stray.end(), b, b + n); });
  EXPECT_EQ(identifyModule(rig.context), 15);
  EXPECT_EQ(stray, Bytes({'x', '\r', '\n'}));
}

TEST(HardcopyIdentify, ALateReplyIsWaitedForUpToTheTransferTimeOut) {
  struct Late {
    const char* what;
    uint32_t delayMs;   // from the ask to the reply's first byte
    uint32_t splitMs;   // the second part of the reply this much later
    int row;
  };
  const Late cases[] = {
      {"300 ms round trip", 300, 0, 15},
      {"1.5 s round trip", 1500, 0, 15},
      {"4.9 s, within the time-out", 4900, 0, 15},
      {"reply in two packets 60 ms apart", 700, 60, 15},
      {"later than the time-out", 5200, 0, -1},
  };
  const Bytes reply = {'I', 'D', 'H', 224, 1, 16, 1, 16, 'A'};
  for (const Late& c : cases) {
    HardcopyRig rig;
    // With transferTimeout at 500 the cases treat the limit as 5000 ms of the fake clock: 4900 ms
    // is accepted, 5200 ms is not.
    rig.state.transferTimeout = 500;
    ScriptedModule module(rig.device);
    // askedAt stays 0 until the module hears the ask, and the sleep hook ignores time before that.
    uint32_t askedAt = 0;
    int parts = 0;
    module.on(kAsk, {}, [&] { askedAt = rig.clock.now(); });
    // On each sleep the hook checks the fake clock and delivers the reply once enough time has
    // passed since the ask, either whole or as 4 bytes then 5; parts goes 0, 1, 2.
    rig.clock.onSleep = [&](uint32_t) {
      if (askedAt == 0) return;
      const uint32_t since = rig.clock.now() - askedAt;
      if (parts == 0 && since >= c.delayMs) {
        rig.device.deliver(c.splitMs ? Bytes(reply.begin(), reply.begin() + 4) : reply);
        parts = c.splitMs ? 1 : 2;
      } else if (parts == 1 && since >= c.delayMs + c.splitMs) {
        rig.device.deliver(Bytes(reply.begin() + 4, reply.end()));
        parts = 2;
      }
    };
    EXPECT_EQ(identifyModule(rig.context), c.row) << c.what;
  }
}

TEST(HardcopyIdentify, ASilentLineIsGivenUpWithinThreeTimeOuts) {
  for (const ProtocolMode mode : {ProtocolMode::Raw, ProtocolMode::Small}) {
    HardcopyRig rig(mode);
    rig.state.transferTimeout = 500;
    FakeModule module(rig.device);
    module.present = false;
    const uint32_t start = rig.clock.now();
    EXPECT_EQ(identifyModule(rig.context), -1);
    // Three unanswered tries of up to 5000 ms each, plus the quiet wait before asking and 100 ms
    // of slack, bound the attempt in both modes.
    EXPECT_LE(rig.clock.now() - start, 3u * 5000u + Link::kSettleQuietMs + 100u)
        << (mode == ProtocolMode::Raw ? "raw" : "small");
    EXPECT_EQ(rig.state.retryCount, 3);
  }
}

TEST(HardcopyIdentify, AModuleThatNaksIsStillAskedForItsReply) {
  HardcopyRig rig(ProtocolMode::Small);
  FakeModule module(rig.device);
  module.nakDataNext = 2;  // the first two tries of the framed ask
  module.dataReplies[kAsk] = {65, 240, 'H'};
  // After two NAKed sends a later try gets through, so row 8 is still found.
  EXPECT_EQ(identifyModule(rig.context), 8);
}

// A simulator window that announces and hands out the bytes it holds.
struct SimulatorWindow {
  std::deque<uint8_t> pending;
  Bytes received;
  WindowHandle handle = 0;
  // The simulator becomes the target through its class name at index 0, and comPort -1 keeps the
  // serial port out of use.
  void attach(HardcopyRig& rig) {
    rig.state.simulatorClassNames = {"omnSIM"};
    rig.state.simulatorIndex = 0;
    rig.state.comPort = -1;
    handle = rig.bus.addWindow("omnSIM", "ZR omniLC simulator", [this](uint32_t m, uint64_t, int64_t) -> int64_t {
      // ReceiveStatus reports how many bytes wait; ReceiveBytes + k hands out up to k of them, 1
      // to 4, packed with the first byte lowest, so bytes 1, 2 come back as 0x0201.
      if (m == msg::ReceiveStatus) return static_cast<int64_t>(pending.size());
      if (m > msg::ReceiveBytes && m <= msg::ReceiveBytes + 4) {
        int64_t r = 0;
        for (uint32_t i = 0; i < m - msg::ReceiveBytes && !pending.empty(); ++i) {
          r |= static_cast<int64_t>(pending.front()) << (8 * i);
          pending.pop_front();
        }
        return r;
      }
      // Any other message is answered with 0.
      return 0;
    });
  }
};

TEST(HardcopyIdentify, SimulatorIsAskedThroughItsWindow) {
  HardcopyRig rig;
  SimulatorWindow sim;
  sim.attach(rig);
  sim.pending = {'I', 'D', 'H', 0x20, 0x03, 0xE0, 0x01, 16, 'A'};
  // Width 0x320 = 800, height 0x1E0 = 480 and 16 colour bits give row 17.
  EXPECT_EQ(identifyModule(rig.context), 17);
  ASSERT_EQ(rig.bus.posted.size(), 1u);
  // The two ask bytes go out as one posted message whose number carries the count: DataBytes + 2.
  EXPECT_EQ(rig.bus.posted[0].message, msg::DataBytes + 2);
  EXPECT_TRUE(sim.pending.empty());
  // No byte touches the serial device while a window is the target.
  EXPECT_TRUE(rig.device.written.empty());
}

TEST(HardcopyReceive, AnUnansweredSimulatorAskAddsNoBytes) {
  HardcopyRig rig;
  SimulatorWindow sim;
  sim.attach(rig);
  sim.pending = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  int asks = 0;
  // Only the second ReceiveBytes ask times out.
  rig.bus.timesOut = [&](uint32_t m) { return m > msg::ReceiveBytes && m <= msg::ReceiveBytes + 4 && ++asks == 2; };
  uint8_t buffer[16] = {};
  // The first four came; the second ask had no answer, so the read ends there.
  ASSERT_EQ(hardcopyReceive(rig.context, buffer, sizeof buffer), 4u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  // The timed-out ask took nothing from the window, so the next call gets the remaining six.
  EXPECT_EQ(hardcopyReceive(rig.context, buffer, sizeof buffer), 6u);
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{5, 6, 7, 8, 9, 10}));
}

TEST(HardcopyReceive, NeverMoreThanTheRoomLeft) {
  HardcopyRig rig;
  rig.device.deliver(Bytes(100, 7));
  uint8_t buffer[1000] = {};
  // Only 30 of the 100 waiting bytes are taken, and buffer[30] shows nothing was written past the
  // room.
  EXPECT_EQ(hardcopyReceive(rig.context, buffer, 30), 30u);
  EXPECT_EQ(buffer[30], 0);
  // Zero room returns 0.
  EXPECT_EQ(hardcopyReceive(rig.context, buffer, 0), 0u);
  EXPECT_EQ(hardcopyReceive(rig.context, buffer, 1000), 70u);  // more than 512 at once

  HardcopyRig framed(ProtocolMode::Small);
  FakeModule module(framed.device);
  module.sendBuffer = Bytes(200, 9);
  // A framed read also stops at the room: 40 of the 200 bytes held.
  EXPECT_EQ(hardcopyReceive(framed.context, buffer, 40), 40u);
  EXPECT_EQ(framed.state.retryCount, 3);

  // 16-bit frames deliver up to 1024 bytes a request; requests go on while a whole
  // frame came and room is left, and the last frame is cut to the room.
  HardcopyRig wide(ProtocolMode::Short);
  FakeModule wideModule(wide.device);
  Bytes screen(3000);
  // i * 13 varies the bytes along the screen, so a frame placed or cut at the wrong offset shows
  // in the comparison.
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>(i * 13);
  // Three frames of 1024, 1024 and 952 bytes; room for 2500 takes the first two whole and 452
  // bytes of the third.
  for (size_t at = 0; at < screen.size(); at += 1024)
    wideModule.scriptedAnswers.push_back(FakeModule::frame16(
        0x13, Bytes(screen.begin() + static_cast<long>(at),
                    screen.begin() + static_cast<long>(std::min(at + 1024, screen.size())))));
  Bytes big(2500, 0);
  EXPECT_EQ(hardcopyReceive(wide.context, big.data(), big.size()), 2500u);
  EXPECT_EQ(big, Bytes(screen.begin(), screen.begin() + 2500));
  EXPECT_EQ(wide.state.retryCount, 3);

  HardcopyRig sim;
  SimulatorWindow window;
  window.attach(sim);
  // Seven of ten are taken, leaving three; once the window is removed both receive and send return
  // 0.
  window.pending.assign(10, 5);
  EXPECT_EQ(hardcopyReceive(sim.context, buffer, 7), 7u);
  EXPECT_EQ(window.pending.size(), 3u);
  sim.bus.removeWindow(window.handle);
  EXPECT_EQ(hardcopyReceive(sim.context, buffer, 7), 0u);
  EXPECT_EQ(hardcopySend(sim.context, buffer, 2), 0);
}

struct PrepareCase {
  const char* what;
  // Starting rate of both the rig's port and its state.
  int32_t baud;
  int highBaudRates;
  // Table row made current before preparing.
  int row;
  Bytes prepareSends;  // empty: nothing
  // Port rate expected during the read.
  uint32_t readBaud;
  Bytes restoreSends;
};

TEST(HardcopyLinkPreparation, BaudRatesAroundTheRead) {
  // The rate rises only where the module has a code for it: 9600 goes to 115200, and 115200 goes
  // to 230400 only with high rates on and row 16; 14400 and 460800 stay as they are.
  const PrepareCase cases[] = {
      {"9600 goes to 115200 and back", 9600, 0, 8, baudCommand(7), 115200, baudCommand(3)},
      {"115200 with high rates, colour row", 115200, 1, 16, baudCommand(8), 230400, baudCommand(7)},
      {"115200 without high rates", 115200, 0, 16, {}, 115200, {}},
      {"high rates, but not a colour row", 115200, 1, 8, {}, 115200, {}},
      {"already fast", 460800, 1, 15, {}, 460800, {}},
      {"a rate the module has no code for", 14400, 0, 8, {}, 14400, {}},
  };
  for (const PrepareCase& c : cases) {
    HardcopyRig rig(ProtocolMode::Raw, c.baud);
    rig.state.highBaudRates = c.highBaudRates;
    rig.table.current = c.row;
    const LinkPreparation p = prepareHardcopyLink(rig.context);
    EXPECT_EQ(rig.device.written, c.prepareSends) << c.what;
    EXPECT_EQ(rig.device.baud, c.readBaud) << c.what;
    rig.device.written.clear();
    // Restoring sends the matching code back and returns both the device rate and state.baudRate
    // to the start, leaving a raw link raw.
    restoreHardcopyLink(rig.context, p);
    EXPECT_EQ(rig.device.written, c.restoreSends) << c.what;
    EXPECT_EQ(rig.device.baud, static_cast<uint32_t>(c.baud)) << c.what;
    EXPECT_EQ(rig.state.baudRate, c.baud) << c.what;
    EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Raw) << c.what;
  }
}

TEST(HardcopyLinkPreparation, AModuleStillSendingIsHeardOutBeforeTheWayBack) {
  HardcopyRig rig(ProtocolMode::Small, 9600);
  FakeModule module(rig.device);
  rig.table.current = 14;
  const LinkPreparation p = prepareHardcopyLink(rig.context);
  ASSERT_TRUE(p.baudChanged);
  // Starting Small at 9600 on row 14, preparation both raises the rate and switches the module to
  // raw.
  ASSERT_EQ(p.switched, 1);
  // The read was ended with much of the screen still to come at the raised rate: more
  // arrives at every look until the module is through.
  size_t streamLeft = 3000;
  // Each look at the port brings up to 64 more bytes, 3000 in all, so restore has to keep reading
  // until the flow stops before it sends anything.
  rig.device.onLook = [&] {
    const size_t k = std::min<size_t>(streamLeft, 64);
    rig.device.deliver(Bytes(k, 0xAA));
    streamLeft -= k;
  };
  const size_t framesBefore = module.frames.size();
  restoreHardcopyLink(rig.context, p);
  EXPECT_EQ(streamLeft, 0u);
  // The rate command went out once and was acknowledged: module and port agree.
  ASSERT_EQ(module.frames.size() - framesBefore, 1u);
  EXPECT_TRUE(contains(module.frames.back(), baudCommand(3)));
  EXPECT_EQ(rig.device.baud, 9600u);
  EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Small);
  EXPECT_TRUE(rig.device.input.empty());  // nothing of the picture is left to show
}

TEST(HardcopyLinkPreparation, ColourModuleInShortFramesEndsInSmall) {
  HardcopyRig rig(ProtocolMode::Short);
  FakeModule module(rig.device);
  rig.table.current = 14;
  const LinkPreparation p = prepareHardcopyLink(rig.context);
  EXPECT_EQ(p.switched, 1);
  // Switching from Short sends the framing-off command inside a 16-bit frame and leaves the link
  // Raw.
  EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Raw);
  EXPECT_EQ(module.data, framingCommand(0));  // sent inside a 16-bit frame
  ASSERT_FALSE(module.frames.empty());
  EXPECT_EQ(module.frames.back()[0], 0x13);
  rig.device.written.clear();
  restoreHardcopyLink(rig.context, p);
  EXPECT_EQ(rig.device.written, framingCommand(1));  // raw: the framing is off
  // Restore ends in Small framing, not the Short framing the link started in.
  EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Small);
}

TEST(HardcopyLinkPreparation, MonochromeRowsAndRawLinksKeepTheirFraming) {
  HardcopyRig small(ProtocolMode::Small);
  FakeModule module(small.device);
  small.table.current = 13;
  // Row 13 does not switch even on a framed link, and nothing reaches the module.
  EXPECT_EQ(prepareHardcopyLink(small.context).switched, 0);
  EXPECT_TRUE(module.data.empty());
  EXPECT_EQ(small.state.protocolMode, ProtocolMode::Small);

  HardcopyRig raw;
  raw.table.current = 18;
  // A raw link has no framing to switch off, whatever the row.
  EXPECT_EQ(prepareHardcopyLink(raw.context).switched, 0);
  EXPECT_TRUE(raw.device.written.empty());
}

TEST(HardcopyLinkPreparation, SimulatorTargetChangesNothing) {
  HardcopyRig rig(ProtocolMode::Small, 9600);
  SimulatorWindow sim;
  sim.attach(rig);
  rig.state.comPort = 3;  // even with a port number left over
  rig.table.current = 15;
  const LinkPreparation p = prepareHardcopyLink(rig.context);
  restoreHardcopyLink(rig.context, p);
  // With a simulator window as target, neither rate nor framing changes: nothing is posted or
  // written.
  EXPECT_TRUE(rig.bus.posted.empty());
  EXPECT_TRUE(rig.device.written.empty());
  EXPECT_EQ(rig.state.protocolMode, ProtocolMode::Small);
  EXPECT_EQ(rig.device.baud, 9600u);
}

struct VersionCase {
  const char* what;
  Bytes reply;
  int switched;
};

Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
// Puts the two bytes the version check looks for in front of the text.
Bytes escV(const char* s) {
  Bytes b = {0x1B, 'V'};
  const Bytes t = text(s);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

TEST(HardcopyLinkPreparation, Row15VersionDecidesTheSwitch) {
  // Row 15 asks for its version first: V1.0 blocks the switch and V1.2 allows it; a reply without
  // the leading escape bytes, or with no 'V' where one is expected, blocks it; a short reply is
  // let through.
  const VersionCase cases[] = {
      {"version 1.0 cannot switch", escV("\x18vPANTFT480x272 V1.0 2009"), 0},
      {"version 1.2 switches", escV("\x18vPANTFT480x272 V1.2 2011"), 1},
      {"not an ESC V reply", text("..vPANTFT480x272 V1.2 2011"), 0},
      {"no V after the start", escV("\x18xpanTFT480x272 x1.2 2011"), 0},
      {"22 bytes or fewer pass", escV("\x14vPAN V1.0 short"), 1},
  };
  for (const VersionCase& c : cases) {
    HardcopyRig rig(ProtocolMode::Small);
    FakeModule module(rig.device);
    rig.table.current = 15;
    // The module's reply to ESC "S" "V" is what the test says.
    module.onData = [&](const Bytes& payload) {
      // The reply is put in the send buffer only when the version request arrives.
      if (payload == Bytes{0x1B, 'S', 'V'}) module.sendBuffer = c.reply;
    };
    EXPECT_EQ(switchModuleProtocol(rig.context, 0), c.switched) << c.what;
    // The framing-off command goes out exactly when the switch is reported, and the mode follows
    // it.
    EXPECT_EQ(contains(module.data, framingCommand(0)), c.switched == 1) << c.what;
    EXPECT_EQ(rig.state.protocolMode, c.switched ? ProtocolMode::Raw : ProtocolMode::Small) << c.what;
  }
}

TEST(HardcopyLinkPreparation, OtherColourRowsSwitchWithoutAsking) {
  HardcopyRig rig(ProtocolMode::Small);
  FakeModule module(rig.device);
  rig.table.current = 16;
  // Row 16 switches with no version request: the module hears only the framing-off command.
  EXPECT_EQ(switchModuleProtocol(rig.context, 0), 1);
  EXPECT_EQ(module.data, framingCommand(0));
}

}  // namespace
}  // namespace quillon::hardcopy
