#include "terminal/chooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_console.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_profile_reader.h"
#include "fakes/fake_serial_device.h"
#include "fakes/fake_window_bus.h"
#include "simulator/simulator_link.h"

namespace quillon {
namespace {

// A console that also keeps what the screen shows, cell by cell, so that the menus'
// layout (keys in one column, texts in another) can be read back.
struct ScreenConsole : test::FakeConsole {
  std::vector<std::string> grid = std::vector<std::string>(60, std::string(100, ' '));
  void write(std::string_view text) override {
    for (char ch : text) {
      if (ch == '\n') {
        ++row;
        cursorColumn = 1;
      } else if (row >= 1 && row <= 60 && cursorColumn >= 1 && cursorColumn <= 100) {
        grid[row - 1][cursorColumn - 1] = ch;
        ++cursorColumn;
      }
    }
    FakeConsole::write(text);
  }
  void clearScreen() override {
    for (auto& r : grid) r.assign(100, ' ');
    FakeConsole::clearScreen();
  }
  // Row r (1-based), `width` cells from column `from`, trailing blanks cut.
  std::string line(int r, int from = 1, size_t width = 100) const {
    std::string s = grid[r - 1].substr(from - 1, width);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  int rowOf(std::string_view text) const {
    for (size_t i = 0; i < grid.size(); ++i)
      if (grid[i].find(text) != std::string::npos) return static_cast<int>(i) + 1;
    return -1;
  }
};

// A port that accepts rates up to `maxBaud` and may report a rate of its own.
struct ProbedDevice : test::FakeSerialDevice {
  uint32_t maxBaud = 115200;
  uint32_t reportedBaud = 0;  // 0: the rate it was set to
  bool configure(uint32_t b, bool rtsCts) override {
    return b <= maxBaud && FakeSerialDevice::configure(b, rtsCts);
  }
  uint32_t queryBaud() override {
    return opened && reportedBaud != 0 ? reportedBaud : FakeSerialDevice::queryBaud();
  }
};

struct Chooser : ::testing::Test {
  TerminalState state;
  ScreenConsole console;
  test::FakeClock clock;
  ProbedDevice device;
  test::FakeWindowBus bus;
  test::FakeProfileReader profile;
  test::FakeProcesses processes;
  PortList ports;
  Link link{state, device, clock};
  ChooserServices services{state, console, link, ports, bus, profile, clock, processes, "/opt/q/"};

  Chooser() {
    console.ended = true;  // what is not scripted is never typed
    state.consoleWindow = bus.self;
    link.setPathResolver([](int n) { return "COM" + std::to_string(n); });
  }
  void addPort(int number, PortKind kind = PortKind::Serial) {
    const std::string name =
        (kind == PortKind::UsbCdc ? "USB Serial Device (COM" : "Serial Port (COM") +
        std::to_string(number) + ")";
    ports.entries.push_back({kind, number, kind == PortKind::Serial ? 1 : 0, name, "", false, ""});
    if (number >= 10) ++ports.highPortCount;
  }
  void addAdapter() {
    ports.entries.insert(ports.entries.begin(),
                         {PortKind::Adapter, kAdapterPort, 0, "ZR 4410-xUSB", "", false, ""});
  }
  void addSections(std::vector<std::string> names) {
    for (auto& n : names) profile.sections.push_back({n, {}});
  }
  WindowHandle runningSimulator(const std::string& cls) {
    return bus.addWindow(cls, "ZR " + cls + " simulator");
  }
  int run(std::string_view keys = "") {
    console.type(keys);
    return chooseConnection(services);
  }
  int listTop() const { return console.rowOf("choose destination for Quillon") + 2; }
};

TEST_F(Chooser, ListsAdapterSortedPortsThenRunningAndListedSimulators) {
  addAdapter();
  addPort(12, PortKind::UsbCdc);
  addPort(3);
  addPort(10);
  runningSimulator("BRDSIM");
  addSections({"omnSIM", "BRDSIM", "TFTSIM"});

  EXPECT_EQ(run(), 0);  // nothing typed
  EXPECT_EQ(console.out.rfind("Quillon V4.7 (29.03.2017)\n\n"
                              "SHIFT+F7: activates shortprotocol for ZR omniLC series\n"
                              "SHIFT+F8: activates smallprotocol for ZR vPAN series\n"
                              "F12: every key and the current state; Q there quits. "
                              "ESC leaves this list.\n\n", 0), 0u);
  const int top = listTop();
  EXPECT_EQ(console.line(top, 1, 40), " 0 = ZR 4410-xUSB");
  EXPECT_EQ(console.line(top + 1, 1, 40), " 3 = Serial Port (COM3)");
  EXPECT_EQ(console.line(top + 2, 1, 40), " A = Serial Port (COM10)");
  EXPECT_EQ(console.line(top + 3, 1, 40), " B = USB Serial Device (COM12)");
  // The running simulator that is also listed in the file is shown once, first.
  EXPECT_EQ(console.line(top, 50), "C = BRDSIM simulator");
  EXPECT_EQ(console.line(top + 1, 50), "D = omnSIM simulator");
  EXPECT_EQ(console.line(top + 2, 50), "E = TFTSIM simulator");
  EXPECT_EQ(console.line(top + 3, 50), "");
  EXPECT_EQ(state.simulatorClassNames, (std::vector<std::string>{"BRDSIM", "omnSIM", "TFTSIM"}));
  EXPECT_EQ(console.textIn(attr::BrightWhite),
            "choose destination for Quillon (ALT+F4 = EXIT)\n\n03ABCDE");
  EXPECT_EQ(state.programDir, "/opt/q/");
  EXPECT_EQ(state.comPort, -1);
  EXPECT_EQ(state.simulatorIndex, -1);
}

TEST_F(Chooser, OnlySimulatorsAreListedFromColumnTwo) {
  addSections({"omnSIM", "BRDSIM"});
  EXPECT_EQ(run(), 0);
  const int top = listTop();
  EXPECT_EQ(console.line(top), " A = omnSIM simulator");
  EXPECT_EQ(console.line(top + 1), " B = BRDSIM simulator");
}

TEST_F(Chooser, NothingAvailableSaysSoWaitsForAKeyAndGivesUp) {
  console.keyDown('X', 'x');
  EXPECT_EQ(chooseConnection(services), 0);
  EXPECT_NE(console.out.find("\nError: there is no COM-Port or BRD-Simulator available\n\n"),
            std::string::npos);
  EXPECT_NE(console.out.find("quillon -C1 -B9600"), std::string::npos);
  EXPECT_NE(console.out.find("\n press any key...\n"), std::string::npos);
  EXPECT_TRUE(console.events.empty());  // the key was taken
}

// The way out offered when nothing is there names ports as the user's system does:
// a device path on Linux, COM numbers alone on Windows, where no /dev exists.
TEST_F(Chooser, NothingAvailableNamesPortsAsThisSystemDoes) {
  const struct {
    PortNaming naming;
    std::vector<const char*> has, lacks;
  } cases[] = {
      {PortNaming::DevicePaths,
       {"Start Quillon with a port and a baud rate, for example\n"
        "  quillon -C/dev/ttyUSB0 -B115200      or      quillon -C1 -B9600\n"
        "or with a simulator's class name. See quillon --help.\n"},
       {"COM"}},
      {PortNaming::ComNumbers,
       {"  quillon -C3 -B115200      or      quillon -C1 -B9600\n", "-C3 is COM3",
        "or with a simulator's class name. See quillon --help.\n"},
       {"/dev", "tty"}},
  };
  for (const auto& c : cases) {
    services.portNaming = c.naming;
    console.clearOutput();
    console.keyDown('X', 'x');
    EXPECT_EQ(chooseConnection(services), 0);
    const std::string& out = console.out;
    EXPECT_NE(out.find("\nError: there is no COM-Port or BRD-Simulator available\n\n"), std::string::npos);
    for (const char* has : c.has) EXPECT_NE(out.find(has), std::string::npos) << has << "\n" << out;
    const size_t at = out.find("Start Quillon");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string hint = out.substr(at);
    for (const char* lacks : c.lacks) EXPECT_EQ(hint.find(lacks), std::string::npos) << lacks << "\n" << hint;
  }
}

// Keys typed at the destination list and then in the baud menu; ports COM3, COM10, COM12.
TEST_F(Chooser, KeysChooseThePortAndTheRate) {
  struct Run {
    const char* keys;
    int result;
    int comPort;
    int32_t baud;
  };
  const Run runs[] = {
      {"39", 1, 3, 9600},
      {"a5", 1, 10, 115200},
      {"B0", 1, 12, 19200},
      {"7C!3x8", 1, 3, 38400},  // no COM7, no letter C, not a key: ignored; x in the baud menu too
      {"", 0, -1, 0},           // input ends at the list
      {"3", 0, 3, 0},           // input ends in the baud menu
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.keys);
    state = TerminalState{};
    state.consoleWindow = bus.self;
    ports = PortList{};
    addPort(3);
    addPort(12);
    addPort(10);
    console.events.clear();
    EXPECT_EQ(run(r.keys), r.result);
    EXPECT_EQ(state.comPort, r.comPort);
    EXPECT_EQ(state.baudRate, r.baud);
    EXPECT_EQ(link.anyOpen(), r.result == 1);
    if (r.result == 1) {
      EXPECT_EQ(device.baud, static_cast<uint32_t>(r.baud));
      EXPECT_EQ(ports.entries[static_cast<size_t>(state.portIndex)].port, r.comPort);
    }
    link.closePort();
  }
}

TEST_F(Chooser, ProbedPortShowsTheRatesItTakesAndOpensAtTheChosenOne) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    state = TerminalState{};
    ports = PortList{};
    addPort(3);
    device.maxBaud = fast ? 921600 : 115200;
    console.clearOutput();
    EXPECT_EQ(run(fast ? "3a" : "37"), 1);
    EXPECT_EQ(state.highBaudRates, fast ? 1 : 0);
    EXPECT_EQ(state.baudRate, fast ? 921600 : 57600);
    EXPECT_EQ(device.baud, static_cast<uint32_t>(state.baudRate));
    EXPECT_EQ(device.openedPaths.back(), "COM3");
    // Probe at 9600, test at 230400, then the final open.
    EXPECT_EQ(device.flowControl, true);  // a serial port keeps the handshake it had
    EXPECT_EQ(state.portIndex, 0);
    EXPECT_EQ(state.chunkSize, 3);
    EXPECT_EQ(console.line(1), "Serial Port (COM3)");
    EXPECT_EQ(console.line(3), "choose a baudrate (ALT+F4 = EXIT)");
    EXPECT_EQ(console.line(4), " 1 =   1200 Baud");
    EXPECT_EQ(console.line(11), " 5 = 115200 Baud");
    if (fast) {
      EXPECT_EQ(console.line(12), " 3 = 230400 Baud");
      EXPECT_EQ(console.line(14), " A = 921600 Baud");
    }
    // The chosen rate follows under the last row shown.
    EXPECT_EQ(console.line(fast ? 15 : 12), fast ? "921600 Baud" : "57600 Baud");
    link.closePort();
  }
}

TEST_F(Chooser, PortsThatDoNotOpenAreReportedAfterAKey) {
  struct Case {
    const char* name;
    int presetPort;
    std::string keys;
    const char* message;
  };
  const Case cases[] = {
      {"not opening at 9600", 0, "9", "\nError: cannot open COM9!"},
      {"preset port not listed", 5, "", "\nError: cannot open COM5!"},
      {"adapter without its library", 0, "0", "\nError: cannot open COM4410!"},
      {"high rate the port refused", 0, "33", "\nError: cannot open COM3 with 230400 Baud!"},
      {"key 6 although not shown", 0, "36", "\nError: cannot open COM3 with 460800 Baud!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = TerminalState{};
    state.comPort = c.presetPort > 0 ? c.presetPort : -1;
    ports = PortList{};
    addAdapter();
    addPort(3);
    addPort(9);
    device.existing = {"COM3"};
    console.clearOutput();
    console.events.clear();
    console.type(c.keys);
    console.keyDown('K', 'k');  // answers "press any key"
    EXPECT_EQ(chooseConnection(services), 0);
    EXPECT_NE(console.out.find(std::string(c.message) + "\n"), std::string::npos) << console.out;
    EXPECT_NE(console.out.find("\n press any key...\n"), std::string::npos);
    EXPECT_TRUE(console.events.empty());
    EXPECT_FALSE(link.anyOpen());
  }
}

TEST_F(Chooser, PresetPortAndRateSkipTheirKeys) {
  addPort(3);
  addPort(5);
  device.existing = {"COM3", "COM5"};
  state.comPort = 5;  // -C5: the list is shown but no key is read for it
  EXPECT_EQ(run("5"), 1);
  EXPECT_NE(console.out.find("choose destination for Quillon"), std::string::npos);
  EXPECT_EQ(state.comPort, 5);
  EXPECT_EQ(state.baudRate, 115200);
  EXPECT_EQ(device.openedPath, "COM5");
  link.closePort();

  state = TerminalState{};
  state.baudRate = 9600;  // -B9600: the baud menu is shown and its rate printed, no key read
  console.clearOutput();
  EXPECT_EQ(run("3x"), 1);
  EXPECT_EQ(state.comPort, 3);
  EXPECT_EQ(device.baud, 9600u);
  EXPECT_NE(console.out.find("choose a baudrate (ALT+F4 = EXIT)\n"), std::string::npos);
  EXPECT_NE(console.out.find("9600 Baud\n"), std::string::npos);
  ASSERT_FALSE(console.events.empty());
  EXPECT_EQ(console.events.back().key.character, 'x');  // x left unread
  EXPECT_EQ(console.events.size(), 3u);  // with the release of 3
}

TEST_F(Chooser, UsbCdcPortKeepsItsOwnRateWithoutTheMenu) {
  addPort(4, PortKind::UsbCdc);
  device.existing = {"COM4"};
  device.maxBaud = 921600;
  device.reportedBaud = 115200;
  EXPECT_EQ(run("4"), 1);
  EXPECT_EQ(console.out.find("choose a baudrate"), std::string::npos);
  EXPECT_EQ(state.chunkSize, 2042);
  EXPECT_EQ(state.rtsCts, 0);
  EXPECT_EQ(state.highBaudRates, 1);
  // Opened at the rate the port reported, never at 0, which would hang the line up.
  EXPECT_EQ(state.baudRate, 115200);
  EXPECT_TRUE(link.anyOpen());
  link.closePort();

  // One that reports 9600 is asked like any other port.
  state = TerminalState{};
  device.reportedBaud = 0;
  EXPECT_EQ(run("42"), 1);
  EXPECT_NE(console.out.find("choose a baudrate"), std::string::npos);
  EXPECT_EQ(state.baudRate, 2400);
  EXPECT_EQ(state.chunkSize, 3);
  EXPECT_EQ(state.rtsCts, 1);
  link.closePort();
}

TEST_F(Chooser, UsbCdcPortKnownByItsDriverSkipsTheMenuWhateverItReads) {
  // Linux reads the kind from the device's driver; the probe then reads back the 9600 it
  // set, and that must not send a USB CDC port through the baud menu.
  const struct {
    uint32_t reported;
    int32_t preset;  // -B
    int32_t rate;
  } cases[] = {{0, 0, 9600}, {115200, 0, 115200}, {0, 57600, 57600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    state = TerminalState{};
    state.baudRate = c.preset;
    ports = PortList{};
    console.clearOutput();
    console.events.clear();
    addPort(65, PortKind::UsbCdc);
    ports.entries.back().kindCertain = true;
    device.existing = {"COM65"};
    device.reportedBaud = c.reported;
    EXPECT_EQ(run("A"), 1);
    EXPECT_EQ(console.out.find("choose a baudrate"), std::string::npos);
    EXPECT_EQ(state.comPort, 65);
    EXPECT_EQ(state.chunkSize, 2042);
    EXPECT_EQ(state.rtsCts, 0);
    EXPECT_EQ(state.baudRate, c.rate);
    EXPECT_EQ(device.baud, static_cast<uint32_t>(c.rate));
    EXPECT_TRUE(link.anyOpen());
    link.closePort();
  }
  // A serial port known by its driver still gets the menu.
  state = TerminalState{};
  ports = PortList{};
  addPort(33);
  ports.entries.back().kindCertain = true;
  device.existing = {"COM33"};
  device.reportedBaud = 0;
  EXPECT_EQ(run("A5"), 1);
  EXPECT_NE(console.out.find("choose a baudrate"), std::string::npos);
  EXPECT_EQ(state.baudRate, 115200);
  EXPECT_EQ(state.rtsCts, 1);
  link.closePort();
}

TEST_F(Chooser, LongPortNamesStopShortOfTheSimulatorColumnKeepingDeviceAndNumber) {
  ports.entries.push_back({PortKind::Serial, 33, 1,
                           "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0 (ttyUSB0) (COM33)",
                           "/dev/ttyUSB0", true, ""});
  ports.highPortCount = 1;
  addSections({"BRDSIM"});
  EXPECT_EQ(run(), 0);
  const int top = listTop();
  EXPECT_EQ(console.line(top, 1, 49), " A = usb-FTDI_FT232R_USB_UA... (ttyUSB0) (COM33)");
  EXPECT_EQ(console.line(top, 50), "B = BRDSIM simulator");

  // Without simulators the whole name is shown.
  state = TerminalState{};
  profile.sections.clear();
  console.clearOutput();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(console.line(listTop()),
            " A = usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0 (ttyUSB0) (COM33)");
}

TEST_F(Chooser, AltF4OrEscLeavesEitherMenu) {
  for (const char* before : {"", "3"})
  for (const bool esc : {false, true}) {
    SCOPED_TRACE(std::string(before) + (esc ? " ESC" : " ALT+F4"));
    state = TerminalState{};
    ports = PortList{};
    addPort(3);
    console.clearOutput();
    console.events.clear();
    console.type(before);
    if (esc)
      console.keyDown(vk::Escape, 27);
    else
      console.keyDown(vk::F4, 0, ks::LeftAlt);
    console.type("5");
    EXPECT_EQ(chooseConnection(services), 0);
    EXPECT_EQ(console.out.find("Error"), std::string::npos);
    EXPECT_EQ(console.events.size(), 2u);  // nothing read after ALT+F4
    EXPECT_FALSE(link.anyOpen());
  }
}

TEST_F(Chooser, RunningSimulatorIsBroughtForwardAndAttached) {
  addPort(3);
  const WindowHandle brd = runningSimulator("BRDSIM");
  const WindowHandle omn = runningSimulator("omnSIM");
  addSections({"vPANSIM", "omnSIM", "xSLATESIM", "omnSIM"});
  EXPECT_EQ(run("b"), 1);  // A is BRDSIM, B omnSIM
  EXPECT_EQ(state.simulatorIndex, 1);
  EXPECT_EQ(state.selectedSimulator(), "omnSIM");
  EXPECT_EQ(state.simulatorProfile, 3);  // the last section of that name
  EXPECT_EQ(state.comPort, -1);
  EXPECT_EQ(state.codeTableOn, 1);
  EXPECT_EQ(bus.foregrounded, std::vector<WindowHandle>{omn});
  ASSERT_EQ(bus.posted.size(), 1u);
  EXPECT_EQ(bus.posted[0].window, omn);
  EXPECT_EQ(bus.posted[0].message, msg::Attach);
  EXPECT_EQ(bus.posted[0].wParam, 0u);
  EXPECT_EQ(bus.posted[0].lParam, static_cast<int64_t>(bus.self));
  EXPECT_TRUE(processes.launches.empty());
  EXPECT_FALSE(link.anyOpen());
  (void)brd;
}

TEST_F(Chooser, ListedSimulatorIsStartedAndAttachedOnceItsWindowShows) {
  addSections({"BRDSIM", "TFTSIM"});
  WindowHandle tft = 0;
  int looks = 0;
  processes.onLaunch = [&](const std::string&) {
    clock.onSleep = [&](uint32_t ms) {
      if (ms == 50 && ++looks == 3) tft = runningSimulator("TFTSIM");
    };
  };
  EXPECT_EQ(run("B"), 1);
  ASSERT_EQ(processes.launches.size(), 1u);
  EXPECT_EQ(processes.launches[0].path, "/opt/q/TFTSIM");
  EXPECT_TRUE(processes.launches[0].arguments.empty());
  EXPECT_EQ(state.simulatorProfile, 1);
  EXPECT_EQ(state.codeTableOn, 0);
  ASSERT_EQ(bus.posted.size(), 1u);
  EXPECT_EQ(bus.posted[0].window, tft);
  EXPECT_EQ(bus.posted[0].message, msg::Attach);
  EXPECT_EQ(looks, 3);  // it stops looking once the window is there
}

TEST_F(Chooser, SimulatorWhoseWindowNeverShowsIsStillTheTarget) {
  addSections({"omnSIM"});
  processes.result = 0;  // the program file is missing
  EXPECT_EQ(run("a"), 1);
  EXPECT_EQ(processes.launches.size(), 1u);
  EXPECT_EQ(clock.slept, 20u * 50u);
  EXPECT_TRUE(bus.posted.empty());
  EXPECT_EQ(state.simulatorIndex, 0);
  EXPECT_EQ(state.simulatorProfile, 0);
  // Later exchanges look for the window again, so what is typed must be translated.
  EXPECT_EQ(state.codeTableOn, 1);
}

// The session goes on without a window, but never silently: one line names the program,
// its folder and why; a window that comes leaves nothing to say.
TEST(ChooserSimulatorStart, AWindowThatDoesNotComeIsNamedInOneLine) {
  struct Run : Chooser {
    void TestBody() override {}
  };
  const struct {
    int launched;
    bool windowComes;
    const char* expected;
  } cases[] = {
      {0, false,
       "Simulator omnSIM: /opt/q/omnSIM could not be started (No such file or directory); "
       "nothing answers until it runs."},
      {1, false,
       "Simulator omnSIM: /opt/q/omnSIM was started, but its window has not appeared; it is "
       "taken when it does."},
      {1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Run r;
    r.addSections({"omnSIM"});
    r.processes.result = c.launched;
    if (c.windowComes) r.processes.onLaunch = [&r](const std::string&) { r.runningSimulator("omnSIM"); };
    EXPECT_EQ(r.run("a"), 1);
    EXPECT_EQ(r.services.note, c.expected);
  }
}

}  // namespace
}  // namespace quillon
