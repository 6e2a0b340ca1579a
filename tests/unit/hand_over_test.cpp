#include "terminal/hand_over.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "simulator/simulator_link.h"
#include "fakes/terminal_rig.h"

namespace quillon {
namespace {

// The editor or the hardcopy tool: it holds the link for `holdFor` requests (after
// the first), and presses a key through `onRequest` when told to.
struct Tool {
  int holdFor = 0;
  int requests = 0;
  int takes = 0;
  std::function<void(int request)> onRequest;
  int64_t answer(uint32_t m) {
    if (m == msg::TakeHardcopy) ++takes;
    if (m != msg::PortRequest && m != msg::SimulatorRequest) return 0;
    ++requests;
    if (onRequest) onRequest(requests);
    return requests <= holdFor + 1 ? 1 : 0;
  }
};

// The hand-over on its own, on the terminal's fakes with COM3 open.
struct Rig : test::TerminalRig {
  std::deque<char> typing;
  PortHandOver handOver{services, typing};
  Tool tool;

  Rig() { EXPECT_EQ(openCom3(), 1); }
  void addTool(const char* title) {
    bus.addWindow("ToolCls", title, [this](uint32_t m, uint64_t, int64_t) { return tool.answer(m); });
  }
  bool sawTitle(const std::string& t) const {
    return std::find(console.titles.begin(), console.titles.end(), t) != console.titles.end();
  }
  // Keys and pasted text that were waiting when the wait began.
  void typeDuringTheWait() {
    console.type("k");
    typing = {'p', 'q'};
  }
};

struct HandOver : ::testing::Test, Rig {};

constexpr const char* kEditor = "GlyphDesk - demo.gdp";
constexpr const char* kPreview = "Preview (ZR Hardcopy)";

// The port goes to whichever tool asks, comes back when it lets go, and what was typed
// during the wait is not sent afterwards.
TEST_F(HandOver, ThePortIsLentWhileTheToolHoldsItAndTakenBack) {
  const struct {
    const char* tool;
    const char* closed;
  } cases[] = {{kEditor, "Quillon - COM3: closed for Compiler"},
               {kPreview, "Quillon - COM3: closed for Hardcopy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Rig f;
    f.addTool(c.tool);
    f.tool.holdFor = 3;
    f.typeDuringTheWait();
    f.handOver.offer();
    EXPECT_EQ(f.tool.requests, 1 + 1 + 3);  // the offer, the three holds, the release
    EXPECT_TRUE(f.sawTitle(c.closed));
    EXPECT_TRUE(f.link.comOpen());
    EXPECT_EQ(f.device.openedPaths.size(), 2u);
    EXPECT_EQ(f.console.title, "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]");
    EXPECT_TRUE(f.console.events.empty());
    EXPECT_TRUE(f.typing.empty());
    EXPECT_TRUE(f.handOver.toolSeen());
    EXPECT_EQ(f.console.out.find("Waiting stopped"), std::string::npos);
  }
}

TEST_F(HandOver, NoToolOrAToolThatDoesNotAskLeavesThePortAlone) {
  handOver.offer();
  EXPECT_FALSE(handOver.toolSeen());
  tool.holdFor = -1;  // present, but never wants the port
  addTool(kEditor);
  handOver.offer();
  EXPECT_TRUE(handOver.toolSeen());
  EXPECT_TRUE(link.comOpen());
  EXPECT_EQ(device.openedPaths.size(), 1u);
  EXPECT_TRUE(console.titles.empty());
}

// ESC ends the wait but not the lending: later offers only look, and the port is
// opened again only once the tool lets go.
TEST_F(HandOver, EscLeavesThePortWithTheToolUntilItLetsGo) {
  addTool(kEditor);
  tool.holdFor = 1000;
  tool.onRequest = [this](int r) {
    if (r == 2) console.keyDown(vk::Escape, 27);
  };
  handOver.offer();
  EXPECT_LT(tool.requests, 10);
  EXPECT_FALSE(link.comOpen());
  EXPECT_NE(console.out.find("\nWaiting stopped: the port stays closed while the other program holds it"),
            std::string::npos);
  keys.clearStop();  // the loop's next pass
  const int before = tool.requests;
  handOver.offer();
  EXPECT_EQ(tool.requests, before + 1);  // one look, no wait
  EXPECT_EQ(device.openedPaths.size(), 1u);
  tool.holdFor = 0;
  handOver.offer();
  EXPECT_TRUE(link.comOpen());
  EXPECT_EQ(device.openedPaths.size(), 2u);
}

// ALT+F4 ends the wait too, but the program is ending: no message, and the port the
// tool holds is not opened.
TEST_F(HandOver, AltF4EndsTheWaitWithoutAWord) {
  addTool(kPreview);
  tool.holdFor = 1000;
  tool.onRequest = [this](int r) {
    if (r == 2) console.keyDown(vk::F4, 0, ks::LeftAlt);
  };
  handOver.offer();
  EXPECT_LT(tool.requests, 10);
  EXPECT_TRUE(keys.quitRequested());
  EXPECT_EQ(console.out.find("Waiting stopped"), std::string::npos);
  EXPECT_EQ(device.openedPaths.size(), 1u);
}

// A device the tool never gives back: twenty attempts half a second apart, then the
// port stays closed; ESC stops the attempts early and says so.
TEST_F(HandOver, APortThatCannotBeOpenedAgainStaysClosed) {
  for (const bool esc : {false, true}) {
    SCOPED_TRACE(esc ? "ESC" : "all attempts");
    Rig f;
    f.addTool(kEditor);
    f.device.existing.clear();
    if (esc) {
      f.clock.onSleep = [&f](uint32_t) {
        if (f.device.openedPaths.size() == 1u + 2u && f.console.events.empty()) f.console.keyDown(vk::Escape, 27);
      };
    }
    const uint32_t start = f.clock.milliseconds();
    f.handOver.offer();
    EXPECT_EQ(f.device.openedPaths.size(), 1u + (esc ? 2u : 20u));
    if (!esc) {
      EXPECT_GE(f.clock.milliseconds() - start, 19u * 500u);
    }
    EXPECT_FALSE(f.link.comOpen());
    EXPECT_EQ(f.console.title, "Quillon - COM3: closed for Compiler");
    EXPECT_EQ(f.console.out.find("\nWaiting stopped: the port stays closed.") != std::string::npos, esc);
  }
}

// Without a port the hardcopy tool may take the simulator; the loop is told to leave
// the simulator alone while the tool has it after an ESC.
TEST_F(HandOver, TheSimulatorIsLentToTheHardcopyTool) {
  link.closePort();
  state.comPort = -1;
  state.addSimulatorName("omnSIM");
  state.simulatorIndex = 0;
  state.simulatorProfile = 2;
  addTool(kPreview);
  tool.holdFor = 1000;
  tool.onRequest = [this](int r) {
    if (r == 2) console.keyDown(vk::Escape, 27);
  };
  handOver.offer();
  EXPECT_TRUE(sawTitle("Quillon - closed for Hardcopy"));
  EXPECT_TRUE(handOver.simulatorLent());
  EXPECT_NE(console.out.find("the simulator stays with the hardcopy tool"), std::string::npos);
  keys.clearStop();
  typeDuringTheWait();
  tool.holdFor = 0;
  handOver.offer();
  EXPECT_FALSE(handOver.simulatorLent());
  EXPECT_EQ(console.title, "Quillon - ZR omnSIM simulator  [ASCII]");
  EXPECT_TRUE(console.events.empty());
  EXPECT_TRUE(typing.empty());
}

TEST_F(HandOver, TheHardcopyKeyHandsThePortToTheToolOnlyWhenItIsOurs) {
  EXPECT_FALSE(handOver.handToHardcopyTool());  // no tool: the terminal's own hardcopy
  addTool(kPreview);
  EXPECT_TRUE(handOver.handToHardcopyTool());
  EXPECT_EQ(tool.takes, 1);
  EXPECT_TRUE(link.comOpen());
  EXPECT_EQ(device.openedPaths.size(), 2u);

  // Still lent after an ESC: the port is not handed on.
  tool.holdFor = 1000;
  tool.requests = 0;
  tool.onRequest = [this](int r) {
    if (r == 2) console.keyDown(vk::Escape, 27);
  };
  handOver.offer();
  ASSERT_FALSE(link.comOpen());
  keys.clearStop();
  console.out.clear();
  EXPECT_TRUE(handOver.handToHardcopyTool());
  EXPECT_EQ(tool.takes, 1);
  EXPECT_NE(console.out.find("\nThe port is still held by another program."), std::string::npos);

  // No port at all: nothing to hand.
  Rig noPort;
  noPort.link.closePort();
  noPort.state.comPort = -1;
  noPort.addTool(kPreview);
  EXPECT_TRUE(noPort.handOver.handToHardcopyTool());
  EXPECT_EQ(noPort.tool.takes, 0);
}

}  // namespace
}  // namespace quillon
