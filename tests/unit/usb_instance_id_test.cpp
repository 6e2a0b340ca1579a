#include "platform/usb_instance_id.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(UsbInstanceId, ReadsIdsInterfaceAndSerialWhereWindowsKeepsThem) {
  const struct {
    const char* id;
    const char* parent;
    const char* vendor;
    const char* product;
    const char* interface;
    const char* serial;
  } cases[] = {
      {"USB\\VID_0403&PID_6001\\A1B2C3", "USB\\ROOT_HUB30\\4&1&0&0", "0403", "6001", "", "A1B2C3"},
      {"usb\\vid_16c0&pid_0483\\ab12", "", "16c0", "0483", "", "ab12"},
      // No serial number: the instance is one Windows made up.
      {"USB\\VID_16C0&PID_0483\\5&2F1C&0&3", "", "16c0", "0483", "", ""},
      // One function of a composite device: its serial number is the device's.
      {"USB\\VID_2341&PID_0043&MI_02\\6&1A2B&0&0002", "USB\\VID_2341&PID_0043\\7523530393", "2341",
       "0043", "02", "7523530393"},
      {"USB\\VID_2341&PID_0043&MI_0A\\6&1A2B&0&0002", "USB\\VID_2341&PID_0043\\6&9&0&1", "2341",
       "0043", "0a", ""},
      // A parent that is another device lends nothing.
      {"USB\\VID_2341&PID_0043&MI_00\\6&1A2B&0&0000", "USB\\VID_9999&PID_0001\\X1", "2341", "0043",
       "00", ""},
      // FTDI's own bus: the port's letter after the serial number.
      {"FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000", "", "0403", "6001", "00", "A1B2C3"},
      {"FTDIBUS\\VID_0403+PID_6010+FT4X9B\\0000", "", "0403", "6010", "01", "FT4X9"},
      // Not USB, or not well formed: no identity at all.
      {"ACPI\\PNP0501\\1", "", "", "", "", ""},
      {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&223B\\7&1&0&0", "", "", "", "", ""},
      {"USB\\VID_04G3&PID_6001\\A1", "", "", "", "", ""},
      {"USB\\VID_0403&PID_60\\A1", "", "", "", "", ""},
      {"USB\\VID_0403", "", "", "", "", ""},
      {"USB", "", "", "", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const UsbDetails usb = usbFromInstanceIds(c.id, c.parent);
    EXPECT_EQ(usb.vendorId, c.vendor);
    EXPECT_EQ(usb.productId, c.product);
    EXPECT_EQ(usb.interfaceNumber, c.interface);
    EXPECT_EQ(usb.serial, c.serial);
  }
}

TEST(UsbInstanceId, LocationIsTheControllerAndTheHubPorts) {
  const struct {
    const char* path;
    const char* location;
  } cases[] = {
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)", "PCI(1400)-2.3"},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)#USBMI(2)", "PCI(1400)-2.3"},
      {"PCIROOT(0)#PCI(0100)#PCI(0000)#USBROOT(0)#USB(4)", "PCI(0000)-4"},
      {"ACPI(_SB_)#ACPI(PCI0)#ACPI(UAR1)", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(x)", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(usbLocationFromPath(c.path), c.location) << c.path;
}

}  // namespace
}  // namespace quillon
