/*
 * Tests connectionReport, which lists ports from a port list, running simulators from windows on a
 * window bus, and simulators named in a profile, one text line each, and describeUsb, which joins
 * the known USB fields of a port. The fakes stand in for the window bus and profile reader, so the
 * report can be checked line for line.
 */
#include "terminal/connection_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_profile_reader.h"
#include "fakes/fake_window_bus.h"

namespace quillon {
namespace {

TEST(ConnectionReport, PortsInChooserOrderThenRunningThenListedSimulators) {
  PortList ports;
  ports.entries = {
      {PortKind::Serial, 33, 1, "usb-FTDI_FT232R_USB_UART_A1-if00-port0 (ttyUSB0) (COM33)", "/dev/ttyUSB0",
       true, "USB 0403:6001 FTDI FT232R USB UART, serial A1"},
      {PortKind::Serial, 1, 1, "Communications Port (ttyS0) (COM1)", "/dev/ttyS0", true, ""},
      {PortKind::UsbCdc, 65, 0, "USB Serial Device (ttyACM0) (COM65)", "/dev/ttyACM0", true, ""},
  };
  // The adapter has no device path, and its line names the library in the path column. The
  // expected lines show it first and the serial ports by number, not in list order.
  ports.entries.insert(ports.entries.begin(), {PortKind::Adapter, 4410, 0, "ZR 4410-xUSB", "", false, ""});
  test::FakeWindowBus bus;
  // Two windows share the BRDSIM class, but only one running line is expected, carrying the first
  // window's title; the gedit window gives no line.
  bus.addWindow("BRDSIM", "ZR BRDSIM simulator");
  bus.addWindow("gedit", "notes");
  bus.addWindow("BRDSIM", "ZR BRDSIM simulator (second)");
  test::FakeProfileReader profile;
  // Both names are profile sections, but BRDSIM is already running, so only omnSIM gets a
  // simulator.ini line, its path built from the folder passed to connectionReport.
  for (const char* n : {"omnSIM", "BRDSIM"}) profile.sections.push_back({n, {}});

  const std::vector<std::string> lines =
      connectionReport(ports, bus, profile, "/usr/lib/quillon/", "");
  const std::vector<std::string> expected = {
      "COM4410  (D2XX library)  kind 3 USB adapter  ZR 4410-xUSB",
      "COM1     /dev/ttyS0      kind 1 serial port  Communications Port (ttyS0) (COM1)",
      "COM33    /dev/ttyUSB0    kind 1 serial port  usb-FTDI_FT232R_USB_UART_A1-if00-port0 "
      "(ttyUSB0) (COM33)  USB 0403:6001 FTDI FT232R USB UART, serial A1",
      "COM65    /dev/ttyACM0    kind 2 USB CDC      USB Serial Device (ttyACM0) (COM65)",
      "sim      BRDSIM          running             ZR BRDSIM simulator",
      "sim      omnSIM          simulator.ini       /usr/lib/quillon/omnSIM",
  };
  EXPECT_EQ(lines, expected);
  // Only the last file asked for is checked: the profile must have been read from simulator.ini in
  // the given folder.
  ASSERT_FALSE(profile.filesAsked.empty());
  EXPECT_EQ(profile.filesAsked.back(), "/usr/lib/quillon/simulator.ini");
}

// With no ports, no windows and no sections the report is empty, whatever suffix is passed last.
TEST(ConnectionReport, NothingFoundGivesNoLines) {
  test::FakeWindowBus bus;
  test::FakeProfileReader profile;
  EXPECT_TRUE(connectionReport(PortList{}, bus, profile, "", ".EXE").empty());
}

// Vendor and product appear only as a pair after "USB"; the product text follows, and the serial
// comes last, after a comma when something precedes it. An all-empty record gives an empty string.
TEST(UsbDescription, SaysWhatIsKnown) {
  const struct {
    UsbDetails usb;
    const char* text;
  } cases[] = {
      {{"0403", "6001", "FTDI", "FT232R", "A1"}, "USB 0403:6001 FTDI FT232R, serial A1"},
      {{"16c0", "0483", "", "", ""}, "USB 16c0:0483"},
      {{"", "", "", "Widget", ""}, "Widget"},
      {{"", "", "", "", "S9"}, "serial S9"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describeUsb(c.usb), c.text);
}

}  // namespace
}  // namespace quillon
