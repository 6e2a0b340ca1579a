/*
 * Tests the key overview screen: the lines keyOverviewLines builds from the terminal state, and
 * the way F12 opens it on a rig whose COM3 port is open with RTS/CTS on. The fixture opens the
 * port in its constructor, so each test starts from that state. lines() joins the overview and
 * checks its width as it goes. The key tests queue console events and run the loop until they are
 * read, then check what the device received and what the screen shows.
 */
#include "terminal/key_overview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/terminal_rig.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

struct Overview : ::testing::Test, test::TerminalRig {
  Overview() {
    EXPECT_EQ(openCom3(), 1);
    state.rtsCts = 1;
  }
  std::string lines() {
    std::string all;
    for (const std::string& l : keyOverviewLines(services)) {
      // Each overview line must fit an 80-column console; a failure prints the offending line.
      EXPECT_LE(l.size(), 80u) << l;
      all += l + "\n";
    }
    return all;
  }
  void runUntilTheInputIsRead() {
    // The guard caps the loop at 1000 passes, so a loop that never drains the events cannot hang
    // the test; it stops early once the queue is empty or the loop has quit.
    for (int guard = 0; guard < 1000 && !console.events.empty() && loop.running; ++guard) loop.pass();
  }
};

TEST_F(Overview, ListsEveryKeyWithItsModifiersAndTheState) {
  const std::string text = lines();
  for (const char* has :
       {"COM3 COM3, 9600 baud", "ASCII    code table off    RTS/CTS on", "raw (no frames)",
        "not identified", " capture    off    trace off",
        " F1    send $01       view ASCII         hardcopy",
        " F4    send $04       view MIX           set omniLC clock     quit",
        " F8    send $08       small protocol     send file again",
        " F10   send $00                          capture on/off", "F12   this overview",
        "ALT+1 2 4 9 0 8 7 5   baud 1200", "ALT+keypad digits", "Q = quit Quillon   ESC = back"})
    EXPECT_NE(text.find(has), std::string::npos) << has << "\n" << text;
  EXPECT_LE(keyOverviewLines(services).size(), 25u);  // one screen of the smallest console

  state.viewMode = ViewMode::HEX;
  state.codeTableOn = 1;
  state.protocolMode = ProtocolMode::Small;
  state.rtsCts = 0;
  state.moduleKind = 1;
  state.moduleName = "vPAN-43 V1.2";
  state.highBaudRates = 1;
  // An open capture file is what makes capture count as on, so a temporary file stands in for it.
  state.captureFile.reset(std::tmpfile());
  state.captureName = "logs/run1.bin";
  state.traceRunning = true;
  state.traceName = "logs/line.trace";
  const std::string changed = lines();
  // Capture and trace are switched off right after reading, so the simulator and USB checks below
  // see neither.
  state.captureFile.reset();
  state.traceRunning = false;
  for (const char* has : {"HEX    code table on    RTS/CTS off", "small protocol (8-bit frames)",
                          "vPAN-43 V1.2", "to run1.bin    trace to logs/line.trace", "baud 230400 460800 921600"})
    EXPECT_NE(changed.find(has), std::string::npos) << has << "\n" << changed;

  // A simulator target and a USB CDC port (which has no rate).
  state.comPort = -1;
  state.addSimulatorName("omnSIM");
  state.simulatorIndex = 0;
  EXPECT_NE(lines().find("simulator omnSIM"), std::string::npos);
  // The USB entry is appended to the port list, and portIndex 1 selects it together with comPort
  // 65.
  ports.entries.push_back({PortKind::UsbCdc, 65, 0, "USB Serial Device (ttyACM0) (COM65)", "/dev/ttyACM0", true, ""});
  state.simulatorIndex = -1;
  state.comPort = 65;
  state.portIndex = 1;
  link.closePort();  // released for another tool, or lost
  EXPECT_NE(lines().find("COM65 /dev/ttyACM0, closed, USB CDC"), std::string::npos) << lines();
}

TEST_F(Overview, F12ShowsItEscReturnsToTheTerminalWithNothingSent) {
  console.keyDown(vk::F12);
  console.keyDown('X', 'x');  // ignored in the overview
  console.keyDown(vk::Escape, 27);
  console.type("a");
  runUntilTheInputIsRead();
  // The extra passes give the terminal time to redraw its title and help row after ESC leaves the
  // overview.
  passes(3);
  EXPECT_NE(console.out.find("Quillon keys and state"), std::string::npos);
  EXPECT_TRUE(loop.running);
  EXPECT_EQ(device.written, Bytes{'a'});  // neither F12, x nor ESC reached the module
  // The terminal's screen is back: the function-key row and the title.
  EXPECT_EQ(console.helpRow.rfind("F1=$01", 0), 0u) << console.helpRow;
  EXPECT_EQ(console.title, "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]");
}

TEST_F(Overview, QOrAltF4ThereQuitsAsAltF4Does) {
  for (const bool altF4 : {false, true}) {
    SCOPED_TRACE(altF4 ? "ALT+F4" : "Q");
    // Each case uses a fresh rig, because quitting stops that rig's loop for good.
    test::TerminalRig rig;
    ASSERT_EQ(rig.openCom3(), 1);
    rig.console.keyDown(vk::F12);
    if (altF4)
      rig.console.keyDown(vk::F4, 0, ks::LeftAlt);
    else
      rig.console.keyDown('Q', 'q');
    rig.console.type("b");
    // run() returns the exit code 1 once the overview quits, before the typed b is ever read.
    EXPECT_EQ(rig.loop.run(), 1);
    EXPECT_TRUE(rig.device.written.empty());
    EXPECT_EQ(rig.console.events.size(), 2u);  // b was never read
  }
}

}  // namespace
}  // namespace quillon
