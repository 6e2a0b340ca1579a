/*
 * Checks the settings layer. parseCommandLine applies arguments left to right to a TerminalState
 * and returns messages for the ones it rejects. readSettings and readPortPins read values through
 * a fake profile reader, and usageText picks port examples by naming. Each command-line case
 * starts from a fresh TerminalState and compares every field with an Expect. Expect's member
 * defaults are the state that no arguments leave, so a case lists only the fields it changes.
 */
#include <gtest/gtest.h>

#include "fakes/fake_profile_reader.h"
#include "terminal/settings.h"

namespace quillon {
namespace {

// Maps port number 5 to /dev/ttyUSB0 and back, and nothing else; an unknown path gives -1 and an
// unknown number gives an empty path.
class MapPortSource : public PortSource {
 public:
  std::vector<PortInfo> listPorts() override { return {}; }
  std::string devicePath(int n) override { return n == 5 ? "/dev/ttyUSB0" : ""; }
  int numberForPath(const std::string& p) override { return p == "/dev/ttyUSB0" ? 5 : -1; }
};

struct Expect {
  int comPort = -1, baudRate = 0, portIndex = 0, rtsCts = 1;
  ProtocolMode mode = ProtocolMode::Raw;
  int packetSize = 255, codeTableOn = 0, chunkSize = 3, timeout = 500, simulatorIndex = -1;
  std::vector<std::string> messages{};
};

TEST(CommandLine, OptionsLeftToRight) {
  PortList ports;
  // The entries differ in their third field, 1 for COM3 and 0 for COM4, and the cases expect
  // rtsCts to follow it when -C selects that entry.
  ports.entries.push_back({PortKind::Serial, 3, 1, "COM port (COM3)", "/dev/ttyS2", false, ""});
  ports.entries.push_back({PortKind::UsbCdc, 4, 0, "USB CDC (COM4)", "/dev/ttyACM0", false, ""});
  MapPortSource source;
  // The cases show that -p and -P switch to the Small mode and clear rtsCts. A packet size above
  // 255 moves to Short mode with the code table on and is capped at 2042. -S is capped at 256
  // while lowercase -s accepts 0, -T ignores -1, and lowercase -b sets the rate like -B.
  const struct {
    std::vector<std::string> args;
    Expect e;
  } cases[] = {
      {{}, {}},
      {{"-p"}, {.rtsCts = 0, .mode = ProtocolMode::Small}},
      {{"-P100"}, {.rtsCts = 0, .mode = ProtocolMode::Small, .packetSize = 100}},
      {{"-P256"}, {.rtsCts = 0, .mode = ProtocolMode::Short, .packetSize = 256, .codeTableOn = 1}},
      {{"-P5000"}, {.rtsCts = 0, .mode = ProtocolMode::Short, .packetSize = 2042, .codeTableOn = 1}},
      // A packet size that could never carry a byte keeps the default.
      {{"-P0"}, {.rtsCts = 0, .mode = ProtocolMode::Small}},
      {{"-P-5"}, {.rtsCts = 0, .mode = ProtocolMode::Small}},
      {{"-S1000"}, {.chunkSize = 256}},
      {{"-s0"}, {.chunkSize = 0}},
      {{"-T250"}, {.timeout = 250}},
      {{"-T-1"}, {}},
      {{"-B14400"}, {.messages = {"\nBaudrate 14400 is not supported !"}}},
      {{"-B9600", "-Bfast"}, {.messages = {"\nBaudrate 0 is not supported !"}}},
      {{"-b921600"}, {.baudRate = 921600}},
      {{"-CX"}, {.messages = {"\nComport -CX is not supported !"}}},
      {{"-C99999999999"}, {.messages = {"\nComport -C99999999999 is not supported !"}}},
      {{"-C3", "-B9600"}, {.comPort = 3, .baudRate = 9600, .portIndex = 0, .rtsCts = 1}},
      {{"-C4"}, {.comPort = 4, .portIndex = 1, .rtsCts = 0}},
      {{"-C9"}, {.comPort = 9, .portIndex = -1, .rtsCts = 1}},
      {{"-C4", "-P"}, {.comPort = 4, .portIndex = 1, .rtsCts = 0, .mode = ProtocolMode::Small}},
      {{"-P", "-C3"}, {.comPort = 3, .rtsCts = 1, .mode = ProtocolMode::Small}},
      {{"-C/dev/ttyUSB0"}, {.comPort = 5, .portIndex = -1}},
      {{"-Q7", "-"}, {}},
      {{"omnXYZ", "second"}, {.codeTableOn = 1, .simulatorIndex = 0}},
      {{"vpanSIM"}, {.simulatorIndex = 0}},
  };
  for (const auto& c : cases) {
    std::string name;
    // The arguments joined with spaces label a failing case.
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    TerminalState st;
    // Because options apply in order, -C3 after -P sets rtsCts back to 1, while -P after -C4 keeps
    // it 0. -B9600 then -Bfast ends with baudRate 0 and a message naming 0. A port missing from
    // the list, or a path the source maps, gives portIndex -1. -Q7 and a bare - change nothing.
    // The first plain word becomes the simulator class, and omnXYZ also turns the code table on.
    const CommandLineResult r = parseCommandLine(c.args, st, ports, &source);
    EXPECT_EQ(st.comPort, c.e.comPort);
    EXPECT_EQ(st.baudRate, c.e.baudRate);
    EXPECT_EQ(st.portIndex, c.e.portIndex);
    EXPECT_EQ(st.rtsCts, c.e.rtsCts);
    EXPECT_EQ(st.protocolMode, c.e.mode);
    EXPECT_EQ(st.packetSize, c.e.packetSize);
    EXPECT_EQ(st.codeTableOn, c.e.codeTableOn);
    EXPECT_EQ(st.chunkSize, c.e.chunkSize);
    EXPECT_EQ(st.transferTimeout, c.e.timeout);
    EXPECT_EQ(st.simulatorIndex, c.e.simulatorIndex);
    EXPECT_EQ(r.messages, c.e.messages);
  }
}

TEST(CommandLine, HostileArgumentsStayInsideTheirFields) {
  PortList ports;
  TerminalState st;
  std::vector<std::string> args;
  // A 65536-character word, 30 more words and a 65536-digit -C value check three limits: class
  // names are cut to 99 characters, and at most 20 are kept (the long one plus sim0 to sim18). The
  // port is also left at -1, with a message under 200 characters.
  args.push_back(std::string(65536, 'S'));
  for (int i = 0; i < 30; ++i) args.push_back("sim" + std::to_string(i));
  args.push_back("-C" + std::string(65536, '7'));
  // No port source is given, so nothing can map a -C path.
  const CommandLineResult r = parseCommandLine(args, st, ports, nullptr);
  ASSERT_EQ(st.simulatorClassNames.size(), 20u);
  EXPECT_EQ(st.simulatorClassNames[0], std::string(99, 'S'));
  EXPECT_EQ(st.simulatorClassNames[19], "sim18");
  EXPECT_EQ(st.comPort, -1);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_LT(r.messages[0].size(), 200u);
}

TEST(Settings, CodeTableTimeoutAndMacroKeys) {
  test::FakeProfileReader reader;
  // Section and key names differ in case across these entries, so codetable and CODETABLE are read
  // as one section; the key "065" stands for index 65.
  reader.set("codetable", "065", "97");
  reader.set("CODETABLE", "000", "5");
  reader.set("CODETABLE", "065", "98");  // a later duplicate: the first one wins
  reader.set("CODETABLE", "255", "1");
  reader.set("Transfer", "TIMEOUT", "250");
  reader.set("Macro", "MakeAsciiLine", "1");
  TerminalState st;
  readSettings(reader, "quillon.ini", st);
  EXPECT_EQ(st.codeTable[65], 97);
  EXPECT_EQ(st.codeTable[0], 5);
  EXPECT_EQ(st.codeTable[255], 1);
  // Entries never set keep the identity mapping, as entry 66 shows.
  EXPECT_EQ(st.codeTable[66], 66);
  EXPECT_EQ(st.transferTimeout, 250);
  EXPECT_EQ(st.makeAsciiLine, 1);

  // Zero, negative, above-255, non-numeric, empty and overflowing values all leave entry 66 at its
  // identity, while 1, 5 and 97 were accepted above.
  for (const char* bad : {"0", "-7", "300", "abc", "", "99999999999999"}) {
    SCOPED_TRACE(bad);
    test::FakeProfileReader r2;
    r2.set("CODETABLE", "066", bad);
    TerminalState s2;
    readSettings(r2, "quillon.ini", s2);
    EXPECT_EQ(s2.codeTable[66], 66);
  }
}

TEST(Settings, MissingFileGivesDefaultsAndBadTimeoutKeepsDefault) {
  test::FakeProfileReader empty;
  TerminalState st;
  // A reader with no entries acts as a missing file: timeout 500, makeAsciiLine 0 and the identity
  // code table.
  readSettings(empty, "quillon.ini", st);
  EXPECT_EQ(st.transferTimeout, 500);
  EXPECT_EQ(st.makeAsciiLine, 0);
  EXPECT_EQ(st.codeTable, identityCodeTable());
  test::FakeProfileReader neg;
  neg.set("transfer", "timeout", "-3");
  // readSettings runs again on the same state, and the negative timeout leaves the 500 it already
  // holds.
  readSettings(neg, "quillon.ini", st);
  EXPECT_EQ(st.transferTimeout, 500);
}

TEST(Settings, PortPins) {
  test::FakeProfileReader reader;
  reader.set("Ports", "COM5", "/dev/ttyUSB1");
  reader.set("ports", "7", "/dev/serial/by-id/usb-x");
  reader.set("ports", "com5", "/dev/other");  // first match wins
  reader.set("ports", "x", "/dev/ignored");
  // A key may be COMn in any case or a bare number, and both give the port number. The com5
  // duplicate is ignored and the non-numeric key x is dropped, leaving two pins.
  const auto pins = readPortPins(reader, "quillon.ini");
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins.at(5), "/dev/ttyUSB1");
  EXPECT_EQ(pins.at(7), "/dev/serial/by-id/usb-x");
}

// The help's port examples are the ones users of each naming type: a Windows user who
// copies a device path from the help gets "Comport ... is not supported".
TEST(Usage, PortExamplesFollowTheNaming) {
  struct Case {
    PortNaming naming;
    const char* shown;
    const char* absent;
  };
  const Case cases[] = {
      {PortNaming::DevicePaths, "-C<path>     the serial device at path, e.g. -C/dev/ttyUSB0\n", "COM3"},
      {PortNaming::ComNumbers, "-C<n>        COM port number n, e.g. -C3 for COM3", "/dev/"},
  };
  for (const Case& c : cases) {
    const std::string text = usageText(c.naming);
    // Each naming must contain its own -C example, lack the other's, and still list the -B line.
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    EXPECT_NE(text.find("  -B<rate>     baud rate"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quillon
