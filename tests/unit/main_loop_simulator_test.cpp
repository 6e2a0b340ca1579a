#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "simulator/simulator_link.h"
#include "terminal/capture.h"
#include "terminal/trace.h"
#include "terminal/traced_bus.h"
#include "fakes/terminal_rig.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

// A simulator window: it hands out what it has to say in the order the messages ask.
struct SimulatorModel {
  std::deque<uint8_t> output;
  std::deque<uint8_t> inputs;
  int64_t answer(uint32_t message, uint64_t, int64_t) {
    if (message == msg::ReceiveStatus) return static_cast<int64_t>(output.size() | (inputs.size() << 24));
    if (message > msg::ReceiveBytes && message <= msg::ReceiveBytes + 4) {
      uint64_t r = 0;
      for (uint32_t i = 0; i < message - msg::ReceiveBytes && !output.empty(); ++i) {
        r |= static_cast<uint64_t>(output.front()) << (8 * i);
        output.pop_front();
      }
      return static_cast<int64_t>(r);
    }
    if (message == msg::ReceiveInput && !inputs.empty()) {
      const uint8_t b = inputs.front();
      inputs.pop_front();
      return b;
    }
    return 0;
  }
};

struct SimRig : ::testing::Test, test::TerminalRig {
  SimulatorModel model;
  WindowHandle sim = 0;

  SimRig() {
    state.addSimulatorName("omnSIM");
    state.simulatorIndex = 0;
    sim = bus.addWindow("omnSIM", "ZR omniLC simulator",
                        [this](uint32_t m, uint64_t w, int64_t l) { return model.answer(m, w, l); });
  }
  void openPort() { ASSERT_EQ(openCom3(), 1); }
  Bytes postedKeys() const {
    Bytes keys;
    for (const auto& m : bus.posted) {
      EXPECT_EQ(m.message, msg::DataBytes + 1);
      EXPECT_EQ(m.lParam, static_cast<int64_t>(bus.self));
      keys.push_back(static_cast<uint8_t>(m.wParam));
    }
    return keys;
  }
};

TEST_F(SimRig, TypedKeysArePostedAndReceivedBytesShownAndCaptured) {
  const auto path = std::filesystem::temp_directory_path() / "quillon_sim_capture.bin";
  state.captureFile.reset(std::fopen(path.string().c_str(), "wb"));
  state.captureName = path.string();
  console.type("a\r");
  console.keyDown(vk::fn(2));
  model.output = {'H', 'i', '!', '\r', '\n', 0xFF};
  passes(20);
  model.inputs = {0x41};
  passes(20);
  // The simulator's input code is sent like a typed byte, untranslated.
  EXPECT_EQ(postedKeys(), (Bytes{'a', 13, 10, 2, 0x41}));
  EXPECT_TRUE(model.output.empty());
  EXPECT_NE(console.textIn(attr::BrightWhite).find("Hi!\r\n\xFF"), std::string::npos);
  closeCapture(state);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            (Bytes{'H', 'i', '!', '\r', '\n', 0xFF}));
  in.close();  // Windows refuses to remove a file that is still open
  std::filesystem::remove(path);
}

// The send line types into the simulator as keys do, and what the simulator says while
// the line is open is shown.
TEST_F(SimRig, TheSendLineTypesIntoTheSimulatorAndShowsWhatItSays) {
  console.keyDown(vk::F11, 0, ks::Shift);
  bool typed = false, left = false;
  int waits = 0;
  console.onPoll = [&] {
    if (left || console.bottomOpens <= console.bottomCloses || !console.events.empty()) return;
    if (!typed) {
      typed = true;
      console.type("A\\x01\\r\r");
      model.output = {'o', 'k'};
    } else if (console.textIn(attr::BrightWhite).find("ok") != std::string::npos) {
      left = true;
      console.keyDown(vk::Escape, 27);
    } else if (++waits < 50) {
      console.keyUp('A', 'a');  // a key released: the line waits on
    }
  };
  for (int i = 0; i < 200 && !left && loop.running; ++i) loop.pass();
  passes(3);
  EXPECT_TRUE(left) << "the simulator's answer was not shown while the line was open";
  EXPECT_EQ(postedKeys(), (Bytes{'A', 1, 13, 10}));
  EXPECT_TRUE(loop.running);
}

// The trace shows a simulator window's bytes as a port's: what was typed to it as sent,
// what it gave as received, and nothing for an ask it left unanswered.
TEST_F(SimRig, TheTraceShowsTheBytesExchangedWithTheSimulator) {
  const auto path = std::filesystem::temp_directory_path() / "quillon_sim_trace.txt";
  TracedBus traced(bus);
  Services tracedServices{{state, keys, protocol, traced}, clock, link, view, ports, dialogs, &keys};
  MainLoop tracedLoop{tracedServices};
  Trace trace(state, clock, [] { return int64_t{1700000000000}; });
  traced.setObserver(&trace);
  tracedServices.trace = &trace;
  ASSERT_TRUE(trace.start(path.string()));
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      tracedLoop.pass();
      ASSERT_TRUE(trace.endOfPass());
    }
  };
  console.type("ab");
  run(20);
  int silent = 1;
  bus.timesOut = [&](uint32_t m) { return m > msg::ReceiveBytes && m <= msg::ReceiveBytes + 4 && silent-- > 0; };
  model.output = {'X', 'Y', 'Z'};
  run(10);
  model.output = {'H', 'i', '!', '\r', '\n', 0xFF};
  run(20);
  trace.stop();
  std::ifstream in(path);
  std::string sent, received, first;
  std::getline(in, first);
  EXPECT_NE(first.find("trace started: " + path.string() + ", simulator omnSIM"), std::string::npos) << first;
  for (std::string line; std::getline(in, line);) {
    ASSERT_GT(line.size(), 25u) << line;
    std::istringstream hex(line.substr(25));
    std::string& into = line[24] == '>' ? sent : received;
    if (line[24] == '*') continue;
    for (unsigned v = 0; hex >> std::hex >> v;) into.push_back(static_cast<char>(v));
  }
  in.close();
  std::filesystem::remove(path);
  EXPECT_EQ(sent, "ab");
  // The unanswered ask carried nothing, and the simulator was asked afresh.
  EXPECT_EQ(received, std::string("XYZHi!\r\n\xFF"));
  EXPECT_EQ(postedKeys(), (Bytes{'a', 'b'}));
}

// A simulator too slow for the send's bound gives no answer, which is not four bytes of 0:
// neither the screen nor the capture may get bytes it never sent, nor a key it never gave.
TEST_F(SimRig, AnUnansweredAskCarriesNoBytesAndNoKey) {
  const auto path = std::filesystem::temp_directory_path() / "quillon_sim_timeout.bin";
  state.captureFile.reset(std::fopen(path.string().c_str(), "wb"));
  state.captureName = path.string();
  int silent = 2;
  bus.timesOut = [&](uint32_t m) {
    return (m == msg::ReceiveInput || (m > msg::ReceiveBytes && m <= msg::ReceiveBytes + 4)) && silent-- > 0;
  };
  model.output = {'H', 'i', '!'};
  model.inputs = {0x41};
  passes(20);
  closeCapture(state);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            (Bytes{'H', 'i', '!'}));
  in.close();
  std::filesystem::remove(path);
  EXPECT_EQ(console.textIn(attr::BrightWhite).find('\0'), std::string::npos);
  EXPECT_EQ(postedKeys(), Bytes{0x41});
}

TEST_F(SimRig, BothTargetsAtOnce) {
  openPort();
  console.type("x");
  model.output = {'s', 'i', 'm'};
  device.deliver(std::string_view("port"));
  passes(20);
  EXPECT_EQ(postedKeys(), Bytes{'x'});
  EXPECT_EQ(device.written, Bytes{'x'});
  const std::string shown = console.textIn(attr::BrightWhite);
  EXPECT_NE(shown.find("port"), std::string::npos);
  EXPECT_NE(shown.find("sim"), std::string::npos);
}

TEST_F(SimRig, ASimulatorThatGoesAwayIsNotAddressed) {
  model.output = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  passes(2);
  bus.removeWindow(sim);
  console.type("q");
  passes(5);
  EXPECT_TRUE(bus.posted.empty());
  // Back again with new output: it is asked afresh, not for what the old one announced.
  model.output = {'n', 'e', 'w'};
  sim = bus.addWindow("omnSIM", "ZR omniLC simulator",
                      [this](uint32_t m, uint64_t w, int64_t l) { return model.answer(m, w, l); });
  passes(10);
  EXPECT_NE(console.textIn(attr::BrightWhite).find("new"), std::string::npos);
}

// A tool that wants the port for `busyAnswers` PortRequests, and optionally keeps the
// device for itself afterwards.
struct PortTool {
  int busyAnswers = 0;
  int requests = 0;
  int64_t answer(uint32_t m, uint64_t w, int64_t) {
    if (m != msg::PortRequest && m != msg::SimulatorRequest) return 0;
    EXPECT_EQ(w, m == msg::PortRequest ? 3u : 2u);
    ++requests;
    return busyAnswers-- > 0 ? 1 : 0;
  }
};

TEST_F(SimRig, PortReleasedToTheEditorAndTakenBack) {
  state.simulatorIndex = -1;
  openPort();
  PortTool editor{3};
  bus.addWindow("GDMain", "GlyphDesk - demo.gdp", [&](uint32_t m, uint64_t w, int64_t l) { return editor.answer(m, w, l); });
  passes(2);  // the second pass is the first odd one
  EXPECT_NE(std::find(console.titles.begin(), console.titles.end(), "Quillon - COM3: closed for Compiler"),
            console.titles.end());
  EXPECT_TRUE(link.comOpen());
  EXPECT_EQ(console.title, "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]");
  EXPECT_EQ(device.openedPaths.size(), 2u);
}

TEST_F(SimRig, PortKeptByTheEditorStaysClosedAfterTwentyAttempts) {
  state.simulatorIndex = -1;
  openPort();
  PortTool editor{1};
  bus.addWindow("GDMain", "GlyphDesk", [&](uint32_t m, uint64_t w, int64_t l) { return editor.answer(m, w, l); });
  device.existing.clear();  // the editor holds the device
  passes(2);
  EXPECT_EQ(device.openedPaths.size(), 1u + 20u);
  EXPECT_FALSE(link.comOpen());
  EXPECT_EQ(console.title, "Quillon - COM3: closed for Compiler");
  console.type("z");
  passes(3);
  EXPECT_NE(console.out.find("\nTimeout/CTS?"), std::string::npos);
}

TEST_F(SimRig, SimulatorBytesAreStillShownWhenThePortStaysClosed) {
  openPort();
  PortTool editor{1};
  bus.addWindow("GDMain", "GlyphDesk", [&](uint32_t m, uint64_t w, int64_t l) { return editor.answer(m, w, l); });
  device.existing.clear();
  passes(2);
  ASSERT_FALSE(link.comOpen());
  model.output = {'s', 't', 'i', 'l', 'l'};
  passes(10);
  EXPECT_NE(console.textIn(attr::BrightWhite).find("still"), std::string::npos);
}

TEST_F(SimRig, PreviewToolWaitsForTheSimulatorProfile) {
  state.simulatorProfile = 2;
  PortTool preview{2};
  bus.addWindow("PrevCls", "Preview (ZR Hardcopy)", [&](uint32_t m, uint64_t w, int64_t l) { return preview.answer(m, w, l); });
  passes(2);
  EXPECT_NE(std::find(console.titles.begin(), console.titles.end(), "Quillon - closed for Hardcopy"),
            console.titles.end());
  EXPECT_EQ(console.title, "Quillon - ZR omnSIM simulator  [ASCII]");
  EXPECT_EQ(preview.requests, 3);
}

TEST_F(SimRig, HardcopyKeyHandsThePortToThePreviewTool) {
  state.simulatorIndex = -1;
  openPort();
  std::vector<std::pair<uint64_t, int64_t>> takes;
  PortTool preview{0};
  bus.addWindow("PrevCls", "Preview (ZR Hardcopy)", [&](uint32_t m, uint64_t w, int64_t l) -> int64_t {
    if (m == msg::TakeHardcopy) {
      takes.emplace_back(w, l);
      preview.busyAnswers = 2;  // busy with the port for a while
      return 0;
    }
    return preview.answer(m, w, l);
  });
  console.keyDown(vk::fn(1), 0, ks::LeftCtrl);
  passes(1);
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0], (std::pair<uint64_t, int64_t>{3, 9600}));
  EXPECT_TRUE(link.comOpen());
  EXPECT_EQ(device.openedPaths.size(), 2u);
}

// With the preview tool there and no port to hand it, CTRL+F1 is read and does nothing:
// no request to the tool, no title, no headless copy, no byte to the simulator. The
// same key once the port is open shows the key reaches the hardcopy at all.
TEST_F(SimRig, HardcopyKeyWithoutAPortDoesNothing) {
  PortTool preview{0};
  bus.addWindow("PrevCls", "Preview (ZR Hardcopy)", [&](uint32_t m, uint64_t w, int64_t l) { return preview.answer(m, w, l); });
  const auto takes = [&] {
    return std::count_if(bus.sent.begin(), bus.sent.end(), [](const auto& m) { return m.message == msg::TakeHardcopy; });
  };
  const size_t titles = console.titles.size();
  console.keyDown(vk::fn(1), 0, ks::LeftCtrl);
  loop.pass();
  EXPECT_TRUE(console.events.empty());
  EXPECT_EQ(takes(), 0);
  EXPECT_EQ(console.titles.size(), titles);
  EXPECT_TRUE(bus.posted.empty());
  EXPECT_EQ(console.out.find("ERROR"), std::string::npos);

  openPort();
  console.keyDown(vk::fn(1), 0, ks::LeftCtrl);
  loop.pass();
  EXPECT_EQ(takes(), 1);
}

// A tool that holds the port until the user has pressed a key during the wait, and
// then for `afterKey` more requests. Its bound keeps a wait that ignores keys from
// hanging the test: it shows as the tool having let go on its own.
struct HoldingTool {
  test::FakeConsole& console;
  std::function<void()> press;
  int pressAt = 3;
  int afterKey = 1000000;
  int requests = 0;
  int requestsAtPress = -1;
  bool pressOnTake = false;
  int64_t answer(uint32_t m) {
    if (m == msg::TakeHardcopy && pressOnTake) {
      press();
      requestsAtPress = requests;
    }
    if (m != msg::PortRequest && m != msg::SimulatorRequest) return 0;
    if (++requests == pressAt) {
      press();
      requestsAtPress = requests;
    }
    return requests < 20000 && (requestsAtPress < 0 || requests - requestsAtPress <= afterKey) ? 1 : 0;
  }
};

// ESC during a hand-off wait ends the wait at once and leaves the port with the tool
// (no open while it holds it); the loop goes on, and the port is taken back once the
// tool lets go. The three waits: the editor's, the preview tool's, and the hardcopy key's.
TEST(PortHandOff, EscEndsTheWaitAndThePortComesBackWhenTheToolLetsGo) {
  struct Case {
    const char* name;
    const char* title;
    bool hardcopyKey;
    const char* closed;
  } cases[] = {{"editor", "GlyphDesk - demo.gdp", false, "Quillon - COM3: closed for Compiler"},
               {"preview", "Preview (ZR Hardcopy)", false, "Quillon - COM3: closed for Hardcopy"},
               {"hardcopy key", "Preview (ZR Hardcopy)", true, "Quillon - COM3: closed for Hardcopy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TerminalRig rig;
    ASSERT_EQ(rig.openCom3(), 1);
    HoldingTool tool{rig.console, [&] { rig.console.keyDown(vk::Escape, 27); }};
    tool.pressAt = 2;
    rig.bus.addWindow("ToolCls", c.title, [&](uint32_t m, uint64_t, int64_t) { return tool.answer(m); });
    if (c.hardcopyKey) {
      // ESC comes while the tool starts on the hardcopy, before it is asked for the port.
      tool.pressAt = 1000000;
      tool.pressOnTake = true;
      rig.console.keyDown(vk::fn(1), 0, ks::LeftCtrl);
      rig.passes(1);
    } else {
      rig.passes(2);
    }
    ASSERT_GE(tool.requestsAtPress, 0);
    EXPECT_LT(tool.requests, 20000) << "the wait did not end on ESC";
    EXPECT_FALSE(rig.link.comOpen());
    EXPECT_EQ(rig.device.openedPaths.size(), 1u) << "opened while the tool held the port";
    EXPECT_EQ(rig.console.title, c.closed);
    EXPECT_NE(rig.console.out.find("Waiting stopped"), std::string::npos);
    EXPECT_TRUE(rig.loop.running);
    // The loop goes on: typed keys are handled while the tool works.
    rig.console.keyDown(vk::fn(4), 0, ks::Shift);  // MIX view
    rig.passes(4);
    EXPECT_EQ(rig.state.viewMode, ViewMode::MIX);
    EXPECT_EQ(rig.device.openedPaths.size(), 1u);
    // The tool lets go: the port is opened again and the title says so.
    tool.afterKey = 0;
    rig.passes(4);
    EXPECT_TRUE(rig.link.comOpen());
    EXPECT_EQ(rig.device.openedPaths.size(), 2u);
    EXPECT_EQ(rig.console.title.rfind("Quillon - COM3: 9600 baud", 0), 0u) << rig.console.title;
  }
}

// ALT+F4 during any wait for another program ends the program (after the pass), without
// opening the port the tool holds.
TEST_F(SimRig, AltF4DuringAHandOffWaitEndsTheProgram) {
  state.simulatorIndex = -1;
  openPort();
  HoldingTool tool{console, [&] { console.keyDown(vk::F4, 0, ks::LeftAlt); }};
  bus.addWindow("GDMain", "GlyphDesk", [&](uint32_t m, uint64_t, int64_t) { return tool.answer(m); });
  passes(2);
  EXPECT_LT(tool.requests, 20000);
  EXPECT_FALSE(loop.running);
  EXPECT_EQ(loop.exitCode, 1);
  EXPECT_EQ(device.openedPaths.size(), 1u);
  EXPECT_EQ(console.out.find("Waiting stopped"), std::string::npos);
}

// The reopen after a hand-off tries for ten seconds; ESC stops it, and the port stays
// closed as after the last failed attempt.
TEST_F(SimRig, EscStopsTheReopenAttempts) {
  state.simulatorIndex = -1;
  openPort();
  PortTool editor{1};
  bus.addWindow("GDMain", "GlyphDesk", [&](uint32_t m, uint64_t w, int64_t l) { return editor.answer(m, w, l); });
  device.existing.clear();  // the device stays busy
  bool pressed = false;
  clock.onSleep = [&](uint32_t) {
    if (!pressed && device.openedPaths.size() == 1u + 3u) {
      console.keyDown(vk::Escape, 27);
      pressed = true;
    }
  };
  passes(2);
  EXPECT_EQ(device.openedPaths.size(), 1u + 3u);
  EXPECT_FALSE(link.comOpen());
  EXPECT_EQ(console.title, "Quillon - COM3: closed for Compiler");
  EXPECT_NE(console.out.find("\nWaiting stopped: the port stays closed."), std::string::npos);
  EXPECT_TRUE(loop.running);
}

// ESC while the preview tool works with the simulator: the loop goes on but leaves the
// simulator alone until the tool is done, then talks to it again.
TEST_F(SimRig, EscDuringTheSimulatorHandOffLeavesTheSimulatorToTheTool) {
  state.simulatorProfile = 2;
  HoldingTool tool{console, [&] { console.keyDown(vk::Escape, 27); }};
  tool.pressAt = 2;
  bus.addWindow("PrevCls", "Preview (ZR Hardcopy)", [&](uint32_t m, uint64_t, int64_t) { return tool.answer(m); });
  passes(2);
  EXPECT_LT(tool.requests, 20000);
  EXPECT_EQ(console.title, "Quillon - closed for Hardcopy");
  EXPECT_TRUE(loop.running);
  bus.sent.clear();
  bus.posted.clear();
  model.output = {'l', 'a', 't', 'e', 'r'};
  console.type("k");
  passes(8);
  for (const auto& m : bus.sent) EXPECT_NE(m.message, msg::ReceiveStatus);
  EXPECT_TRUE(bus.posted.empty());
  tool.afterKey = 0;
  passes(12);
  EXPECT_EQ(console.title, "Quillon - ZR omnSIM simulator  [ASCII]");
  EXPECT_NE(console.textIn(attr::BrightWhite).find("later"), std::string::npos);
}

}  // namespace
}  // namespace quillon
