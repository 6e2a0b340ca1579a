/*
 * Tests USB identity targets of the form usb:VID:PID or usb:VID:PID:SERIAL, from text to port.
 * parseUsbTarget turns text into a UsbTarget or a reason, and usbTargetMatches compares a target
 * with a port's UsbDetails. usbIdentityText and usbTargetText write a device's identity back as
 * text that parses into a target matching that same device. parseCommandLine uses targets to
 * choose a port from a PortList, and connectionReport ends each USB port's line with its identity.
 */
#include "link/usb_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_profile_reader.h"
#include "fakes/fake_window_bus.h"
#include "terminal/connection_report.h"
#include "terminal/settings.h"

namespace quillon {
namespace {

// Builds UsbDetails, with interface and location empty unless given; empty vendor and product ids
// stand for a port that is not USB.
UsbDetails usb(const char* vendor, const char* product, const char* serial,
               const char* interface = "", const char* location = "") {
  UsbDetails u;
  u.vendorId = vendor;
  u.productId = product;
  u.serial = serial;
  u.interfaceNumber = interface;
  u.location = location;
  return u;
}

TEST(UsbTarget, ParsesIdsInAnyCaseAndRefusesWhatIsNoIdentity) {
  const struct {
    const char* text;
    bool ok;
    // Ids come back lowercased and padded to four hex digits, so "usb:403:1:x" gives "0403" and
    // "0001". The serial keeps its case and everything after the third colon, so "a:b" stays
    // whole.
    UsbTarget target;
  } cases[] = {
      {"usb:0403:6001", true, {"0403", "6001", ""}},
      {"USB:16C0:0483:A1*", true, {"16c0", "0483", "A1*"}},
      {"usb:403:1:x", true, {"0403", "0001", "x"}},
      {"usb:0403:6001:a:b", true, {"0403", "6001", "a:b"}},
      {"usb:0403", false, {}},
      {"usb:", false, {}},
      {"usb::6001", false, {}},
      {"usb:0403:", false, {}},
      {"usb:0403:6001:", false, {}},  // a colon with nothing after it names no serial
      {"usb:04030:6001", false, {}},
      {"usb:04g3:6001", false, {}},
      {"usb:-403:6001", false, {}},
      {"usb:0403:*", false, {}},
      {"usb0403:6001", false, {}},
      {"/dev/ttyUSB0", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UsbTarget t;
    std::string why;
    EXPECT_EQ(parseUsbTarget(c.text, t, why), c.ok);
    // On refusal all three fields are still empty, so a failed parse fills in nothing partly.
    EXPECT_EQ(t.vendorId, c.target.vendorId);
    EXPECT_EQ(t.productId, c.target.productId);
    EXPECT_EQ(t.serial, c.target.serial);
    // A refusal says what was given and what the form is.
    if (c.ok) {
      EXPECT_EQ(why, "");
    } else {
      // Searched for rather than compared whole, because the reason goes on to spell out the full
      // form, as the command-line cases show.
      EXPECT_NE(why.find(std::string(c.text) + " is no USB identity: usb:VID:PID"), std::string::npos) << why;
    }
  }
}

// Ids match as hex numbers in any case and width. A target without a serial accepts any serial,
// and a port with empty ids never matches.
TEST(UsbTarget, MatchesIdsAsNumbersAndTheSerialByItsPattern) {
  const struct {
    const char* target;
    UsbDetails device;
    bool match;
  } cases[] = {
      {"usb:0403:6001", usb("0403", "6001", "A1B2C3"), true},
      {"usb:0403:6001", usb("0403", "6001", ""), true},
      {"usb:403:6001", usb("0403", "6001", ""), true},
      {"usb:0403:6001", usb("0403", "6015", ""), false},
      {"usb:0403:6001", usb("0404", "6001", ""), false},
      {"usb:0403:6001", usb("", "", "A1B2C3"), false},  // not a USB port
      {"usb:0403:6001:A1B2C3", usb("0403", "6001", "A1B2C3"), true},
      {"usb:0403:6001:a1b2c3", usb("0403", "6001", "A1B2C3"), true},
      {"usb:0403:6001:A1B2C", usb("0403", "6001", "A1B2C3"), false},
      {"usb:0403:6001:A1B2C3", usb("0403", "6001", "A1B2C"), false},
      {"usb:0403:6001:A1*", usb("0403", "6001", "A1B2C3"), true},
      {"usb:0403:6001:A1*", usb("0403", "6001", "A1"), true},
      {"usb:0403:6001:A1*", usb("0403", "6001", "XA1B2"), false},
      {"usb:0403:6001:*C3", usb("0403", "6001", "A1B2C3"), true},
      {"usb:0403:6001:*B*3", usb("0403", "6001", "A1B2C3"), true},
      {"usb:0403:6001:*B*4", usb("0403", "6001", "A1B2C3"), false},
      {"usb:0403:6001:A?B2C3", usb("0403", "6001", "A1B2C3"), true},
      {"usb:0403:6001:A?B2C3", usb("0403", "6001", "AB2C3"), false},
      {"usb:0403:6001:*", usb("0403", "6001", "anything"), true},
      {"usb:0403:6001:*", usb("0403", "6001", ""), true},
      {"usb:0403:6001:A*", usb("0403", "6001", ""), false},
      // Retrying after a '*' must not skip a later start of the tail.
      {"usb:0403:6001:*aab", usb("0403", "6001", "aaab"), true},
      {"usb:16c0:0483:42", usb("16C0", "0483", "42"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " ~ " + c.device.serial);
    UsbTarget t;
    std::string why;
    ASSERT_TRUE(parseUsbTarget(c.target, t, why)) << why;
    // The serial is matched without regard to case: '*' takes any run, empty included, and '?'
    // takes exactly one character. "*aab" against "aaab" must retry the tail from each later
    // position after the '*'.
    EXPECT_EQ(usbTargetMatches(t, c.device), c.match);
  }
}

TEST(UsbTarget, IdentityTextIsOneTargetThatNamesTheDeviceAgain) {
  const struct {
    UsbDetails device;
    const char* text;
  } cases[] = {
      {usb("0403", "6001", "A1B2C3", "00", "1-2.3"), "usb:0403:6001:A1B2C3 interface=00 location=1-2.3"},
      {usb("16C0", "483", "", "", "3-1"), "usb:16c0:0483 location=3-1"},
      {usb("0403", "6010", "FT 9\x01", "01", ""), "usb:0403:6010:FT?9? interface=01"},
      {usb("", "", "A1", "00", "1-1"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Ids are lowercased and padded, and interface and location appear only when non-empty. A
    // space or control byte in the serial is written as '?', and a device with no ids gives empty
    // text.
    EXPECT_EQ(usbIdentityText(c.device), c.text);
    const std::string target = usbTargetText(c.device);
    if (target.empty()) continue;
    UsbTarget t;
    std::string why;
    ASSERT_TRUE(parseUsbTarget(target, t, why)) << why;
    // The '?' written for "FT 9\x01" is a one-character wildcard in the parsed target, so the
    // written target still matches the device's real serial.
    EXPECT_TRUE(usbTargetMatches(t, c.device));
  }
}

// The rack the command-line cases run against: two FTDI adapters told apart only by
// their serial numbers, a CDC module, and a plain serial port.
PortList rack() {
  PortList ports;
  PortEntry e;
  // COM1 has no usb details, so it stands for the non-USB port the listings leave out.
  e = {PortKind::Serial, 1, 1, "Communications Port (ttyS0) (COM1)", "/dev/ttyS0", true, ""};
  ports.entries.push_back(e);
  e = {PortKind::Serial, 34, 1, "FTDI (ttyUSB1) (COM34)", "/dev/ttyUSB1", true, "USB ..."};
  e.usb = usb("0403", "6001", "A1B2C3", "00", "1-2.3");
  ports.entries.push_back(e);
  e = {PortKind::Serial, 33, 1, "FTDI (ttyUSB0) (COM33)", "/dev/ttyUSB0", true, "USB ..."};
  e.usb = usb("0403", "6001", "A1B2D4", "00", "1-2.4");
  ports.entries.push_back(e);
  e = {PortKind::UsbCdc, 65, 0, "USB Serial Device (ttyACM0) (COM65)", "/dev/ttyACM0", true, ""};
  e.usb = usb("16c0", "0483", "42", "00", "2-1");
  ports.entries.push_back(e);
  return ports;
}

TEST(UsbTarget, CommandLinePicksThePortOfThatIdentityOrSaysWhatIsThere) {
  const PortList ports = rack();
  // The list of USB ports follows the order of the entries, 34 before 33, and leaves out the plain
  // serial port.
  const std::string usbPorts =
      "\n  COM34 /dev/ttyUSB1 usb:0403:6001:A1B2C3 interface=00 location=1-2.3"
      "\n  COM33 /dev/ttyUSB0 usb:0403:6001:A1B2D4 interface=00 location=1-2.4"
      "\n  COM65 /dev/ttyACM0 usb:16c0:0483:42 interface=00 location=2-1";
  const struct {
    const char* arg;
    int comPort;
    const char* path;
    int rtsCts;
    std::string message;
  } cases[] = {
      {"-Cusb:0403:6001:A1B2C3", 34, "/dev/ttyUSB1", 1, ""},
      {"-cUSB:403:6001:a1b2d*", 33, "/dev/ttyUSB0", 1, ""},
      {"-Cusb:16C0:0483", 65, "/dev/ttyACM0", 0, ""},
      {"-Cusb:0403:6001:*D4", 33, "/dev/ttyUSB0", 1, ""},
      {"-Cusb:0403:6001", -1, "", 1,
       "\nusb:0403:6001 matches 2 ports, one is needed:"
       "\n  COM34 /dev/ttyUSB1 usb:0403:6001:A1B2C3 interface=00 location=1-2.3"
       "\n  COM33 /dev/ttyUSB0 usb:0403:6001:A1B2D4 interface=00 location=1-2.4"},
      {"-Cusb:0403:6001:Z*", -1, "", 1,
       "\nno USB port is usb:0403:6001:Z* (vendor 0403, product 6001, serial Z*); the USB ports are:" +
           usbPorts},
      {"-Cusb:0403:6001:A1", -1, "", 1,
       "\nno USB port is usb:0403:6001:A1 (vendor 0403, product 6001, serial A1); the USB ports are:" +
           usbPorts},
      {"-Cusb:6001", -1, "", 1,
       "\nusb:6001 is no USB identity: usb:VID:PID or usb:VID:PID:SERIAL with the ids in hex "
       "(usb:0403:6001:A1B2C3, * and ? allowed in the serial number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TerminalState st;
    // A port named earlier on the line is not kept when the identity matches nothing.
    const CommandLineResult r = parseCommandLine({"-C1", c.arg}, st, ports, nullptr);
    EXPECT_EQ(st.comPort, c.comPort);
    EXPECT_EQ(st.portPath, c.path);
    // portIndex is checked only when a port was picked, and then it must be that port's entry in
    // the list.
    if (c.comPort > 0) {
      EXPECT_EQ(st.portIndex, ports.findPortEntry(c.comPort));
    }
    // rtsCts ends at 0 only for the CDC module's port; the FTDI picks and every failure leave it
    // at 1.
    EXPECT_EQ(st.rtsCts, c.rtsCts);
    // A pick writes no message, and each failure writes exactly one message starting with a
    // newline. Two FTDI ports share usb:0403:6001, so that target is ambiguous, while "A1" without
    // a '*' matches neither full serial.
    EXPECT_EQ(r.messages, c.message.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.message});
  }
}

TEST(UsbTarget, NoUsbPortAtAllIsSaidSo) {
  PortList ports;
  ports.entries.push_back({PortKind::Serial, 1, 1, "Communications Port (COM1)", "/dev/ttyS0", true, ""});
  TerminalState st;
  // With no USB entry at all, the message ends by saying so instead of listing ports; with no
  // serial given, the part in parentheses names only the vendor and product.
  const CommandLineResult r = parseCommandLine({"-Cusb:0403:6001"}, st, ports, nullptr);
  EXPECT_EQ(st.comPort, -1);
  EXPECT_EQ(r.messages, std::vector<std::string>{"\nno USB port is usb:0403:6001 (vendor 0403, "
                                                 "product 6001); no USB serial port is attached"});
}

TEST(UsbTarget, PortListEndsAUsbPortsLineWithItsIdentity) {
  test::FakeWindowBus bus;
  test::FakeProfileReader profile;
  const std::vector<std::string> lines = connectionReport(rack(), bus, profile, "/q/", "");
  // The report is ordered by COM number, 33 before 34, although the rack lists 34 first. A USB
  // line ends with two spaces and the identity text, while COM1's line has none.
  const std::vector<std::string> expected = {
      "COM1     /dev/ttyS0      kind 1 serial port  Communications Port (ttyS0) (COM1)",
      "COM33    /dev/ttyUSB0    kind 1 serial port  FTDI (ttyUSB0) (COM33)  USB ...  "
      "usb:0403:6001:A1B2D4 interface=00 location=1-2.4",
      "COM34    /dev/ttyUSB1    kind 1 serial port  FTDI (ttyUSB1) (COM34)  USB ...  "
      "usb:0403:6001:A1B2C3 interface=00 location=1-2.3",
      "COM65    /dev/ttyACM0    kind 2 USB CDC      USB Serial Device (ttyACM0) (COM65)  "
      "usb:16c0:0483:42 interface=00 location=2-1",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace quillon
