#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "simulator/simulator_link.h"
#include "terminal/capture.h"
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

TEST_F(SimRig, HardcopyKeyWithoutAPortDoesNothing) {
  PortTool preview{0};
  bus.addWindow("PrevCls", "Preview (ZR Hardcopy)", [&](uint32_t m, uint64_t w, int64_t l) { return preview.answer(m, w, l); });
  const size_t titles = console.titles.size();
  console.keyDown(vk::fn(1), 0, ks::LeftCtrl);
  loop.pass();
  for (const auto& m : bus.sent) EXPECT_NE(m.message, msg::TakeHardcopy);
  EXPECT_EQ(console.titles.size(), titles);
}

}  // namespace
}  // namespace quillon
