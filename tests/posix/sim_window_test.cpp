// quillon-sim on the message bus: the simulator window, the editor and the preview
// tool, each answered as the terminal asks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/posix/window_bus_posix.h"
#include "sim_process.h"
#include "simulator/simulator_link.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

class SimWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/quillon-sim-win-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
    // Pointing XDG_RUNTIME_DIR at the test folder makes each started simulator join the bus in
    // dir/quillon. That is the folder the test's own PosixWindowBus opens, so the two meet there
    // and no other bus is touched.
    env = {"XDG_RUNTIME_DIR=" + dir};
  }
  void TearDown() override { fs::remove_all(dir); }

  // Polls up to 300 times at 10 ms each, about 3 s, for a window with exactly this title. Returns
  // 0 if none appears.
  WindowHandle waitForTitle(WindowBus& bus, const std::string& title) {
    for (int i = 0; i < 300; ++i) {
      if (WindowHandle h = bus.findWindowByTitle(title)) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  std::string dir;
  std::vector<std::string> env;
};

TEST_F(SimWindow, HandsOutItsOutputAndInputCodesInOrder) {
  SimProcess sim({"--window", "TestSIM", "--module", "vPAN240x128", "--echo", "--input", "xy"}, env);
  posix::PosixWindowBus bus(dir + "/quillon", "QuillonConsole", "Quillon");
  ASSERT_EQ(bus.error(), "");
  const WindowHandle w = waitForTitle(bus, "ZR vPAN simulator");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(bus.findWindowByClass("TestSIM"), w);
  TerminalState state;
  findSimulators(bus, state);
  EXPECT_EQ(state.simulatorClassNames, std::vector<std::string>{"TestSIM"});

  // The bus's announced window goes along as the last argument of the data and receive messages
  // below.
  const auto W = static_cast<int64_t>(bus.announcedWindow());
  // A typed key, as the terminal posts it (CR followed by LF), then more at once.
  bus.postMessage(w, msg::DataBytes + 1, 'h', W);
  bus.postMessage(w, msg::DataBytes + 1, '\r', W);
  bus.postMessage(w, msg::DataBytes + 1, '\n', W);
  const uint8_t more[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  postData(bus, w, more, sizeof more);
  // The low part counts the 10 waiting bytes: h, CR and LF, plus the seven letters. The top byte
  // counts the two input codes from "--input xy". The reads below take 4 + 3 + 1 + 2 = 10 bytes
  // and 'x' and 'y' between them, after which the status falls to 0.
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveStatus, 0, W), 10 | 2 << 24);
  // ReceiveBytes + n packs n bytes into the result, the first byte lowest.
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveBytes + 4, 0, W), 'h' | '\r' << 8 | '\n' << 16 | 'a' << 24);
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveInput, 0, W), 'x');
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveBytes + 3, 0, W), 'b' | 'c' << 8 | 'd' << 16);
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveBytes + 1, 0, W), 'e');
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveInput, 0, W), 'y');
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveBytes + 2, 0, W), 'f' | 'g' << 8);
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveStatus, 0, W), 0);

  // The identification request comes back through the same messages.
  const uint8_t ident[] = {0x1B, 0x3F};
  postData(bus, w, ident, 2);
  // Nine bytes answer the request. Only four are read here, so five are still waiting when the
  // echo of the file arrives, which gives the 5 + 5 below.
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveStatus, 0, W), 9);
  uint8_t b[4];
  unpackBytes(bus.sendMessage(w, msg::ReceiveBytes + 4, 0, W), b, 4);
  EXPECT_EQ(b[2], 'H');
  EXPECT_EQ(b[3], 240);

  // A file handed over by name is loaded by the simulator itself.
  std::ofstream(dir + "/hello.txt") << "Hello";
  postString(bus, w, dir + "/hello.txt");
  bus.postMessage(w, msg::StringControl, 1, 0);
  // Behind the rest of the identification (height 128, one bit, series B) the echo.
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveStatus, 0, W), 5 + 5);
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveBytes + 4, 0, W), 0x00 | 0x80 << 8 | 0x00 << 16 | 0x01 << 24);
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveBytes + 1, 0, W), 'B');
  EXPECT_EQ(bus.sendMessage(w, msg::ReceiveBytes + 4, 0, W), 'H' | 'e' << 8 | 'l' << 16 | 'l' << 24);
}

TEST_F(SimWindow, EditorWantsThePortForItsTimeThenLetsGo) {
  // The sleep of 1200 ms outlasts the time given by "--editor 1". After it, the editor no longer
  // claims the port, so a later PortRequest answers 0.
  SimProcess editor({"--editor", "1"}, env);
  posix::PosixWindowBus bus(dir + "/quillon", "QuillonConsole", "Quillon");
  WindowHandle e = 0;
  for (int i = 0; i < 300 && !(e = findEditorWindow(bus)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(e, 0u);
  EXPECT_EQ(bus.sendMessage(e, msg::PortRequest, 3, 0), 1);
  EXPECT_EQ(bus.sendMessage(e, msg::SimulatorRequest, 0, 0), 0);  // only the preview tool
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(bus.sendMessage(e, msg::PortRequest, 3, 0), 0);
}

TEST_F(SimWindow, PreviewToolTakesTheHardcopyAndAsksAgain) {
  // The tool writes the messages it gets to the log, so the test can check that TakeHardcopy
  // arrived with its arguments 3 and 115200.
  SimProcess tool({"--preview-tool", "1", "--log", dir + "/tool.log"}, env);
  posix::PosixWindowBus bus(dir + "/quillon", "QuillonConsole", "Quillon");
  const WindowHandle p = waitForTitle(bus, "Preview (ZR Hardcopy)");
  ASSERT_NE(p, 0u);
  EXPECT_EQ(findPreviewTool(bus), p);
  EXPECT_EQ(bus.sendMessage(p, msg::SimulatorRequest, 0, 0), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(bus.sendMessage(p, msg::PortRequest, 3, 0), 0);
  bus.sendMessage(p, msg::TakeHardcopy, 3, 115200);
  EXPECT_EQ(bus.sendMessage(p, msg::PortRequest, 3, 0), 1);  // working with the port again
  std::ifstream log(dir + "/tool.log");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("message 1080 3 115200"), std::string::npos) << all;
}

TEST_F(SimWindow, StartedUnderASectionNameItPlaysThatSimulator) {
  // As the terminal starts a listed simulator: by its section name, no arguments.
  fs::create_symlink(QUILLON_SIM, dir + "/omnSIM");
  SimProcess sim({}, env, dir + "/omnSIM");
  posix::PosixWindowBus bus(dir + "/quillon", "QuillonConsole", "Quillon");
  const WindowHandle w = waitForTitle(bus, "ZR omniLC simulator");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(bus.findWindowByClass("omnSIM"), w);
  // The section's settings hold: an omniLC module that echoes.
  const std::string line = "#XIV\r\n";
  postData(bus, w, reinterpret_cast<const uint8_t*>(line.data()), line.size());
  const int64_t status = bus.sendMessage(w, msg::ReceiveStatus, 0, 0);
  EXPECT_EQ(status, 4 + 31);
  uint8_t b[4];
  unpackBytes(bus.sendMessage(w, msg::ReceiveBytes + 4, 0, 0), b, 4);
  EXPECT_EQ(std::string(b, b + 3), "\x1bIV");
  EXPECT_EQ(b[3], 31);
}

}  // namespace
}  // namespace quillon::test
