/*
 * Tests how PosixPortSource finds serial ports, names them and numbers them as COM ports. The
 * FakeSysfs fixture builds a throwaway tree in the temp directory that imitates sysfs class/tty
 * entries, device and driver links, USB attribute files and /dev/serial/by-id links. Each test
 * hands that root to a PosixPortSource and checks listPorts, numberForPath or devicePath. The
 * static table tests check that tableNumber and tableDeviceName invert each other and reject
 * anything outside the fixed ranges. Pins given to the constructor move a device off its table
 * number onto the pinned one.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/posix/port_source_posix.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out: class/tty/<name>/device/driver -> the driver.
struct FakeSysfs : ::testing::Test {
  // The process id keeps concurrent test runs from sharing or deleting each other's tree; each
  // test gets a fresh tree because SetUp creates it and TearDown removes it.
  fs::path root = fs::temp_directory_path() / ("quillon-sysfs-" + std::to_string(getpid()));

  void SetUp() override { fs::create_directories(root / "class" / "tty"); }
  void TearDown() override { fs::remove_all(root); }

  // An empty driver leaves out the device link entirely, which is how a virtual console looks; the
  // optional type text goes into the entry's type file.
  void tty(const std::string& name, const std::string& driver, const char* type = nullptr) {
    const fs::path entry = root / "class" / "tty" / name;
    fs::create_directories(entry);
    if (!driver.empty()) {
      const fs::path dev = root / "devices" / name;
      fs::create_directories(dev);
      fs::create_directories(root / "bus" / "drivers" / driver);
      // Absolute links here, unlike usbTty's relative one, so both link styles are resolved.
      fs::create_directory_symlink(root / "bus" / "drivers" / driver, dev / "driver");
      fs::create_directory_symlink(dev, entry / "device");
    }
    if (type) std::ofstream(entry / "type") << type << "\n";
  }

  // A USB device with its attributes; `ttyBelowInterface` places the tty one level under
  // the interface as USB-serial converters do (cdc_acm's tty device is the interface).
  void usbTty(const std::string& name, const std::string& driver, const std::string& usbDir,
              std::map<std::string, std::string> attributes, bool ttyBelowInterface) {
    const fs::path device = root / "devices" / "pci0000:00" / usbDir;
    fs::create_directories(device);
    for (const auto& [file, text] : attributes) std::ofstream(device / file) << text << "\n";
    // The interface directory is always "<usbDir>:1.0", so the reported location is the usbDir
    // itself, as with "1-1" below.
    const fs::path interface = device / (usbDir + ":1.0");
    fs::path tty = interface;
    if (ttyBelowInterface) tty /= name;
    fs::create_directories(tty);
    // Supplies the interface number the USB details report as "00".
    std::ofstream(interface / "bInterfaceNumber") << "00\n";
    fs::create_directories(root / "bus" / "drivers" / driver);
    fs::create_directory_symlink(root / "bus" / "drivers" / driver, tty / "driver");
    const fs::path entry = root / "class" / "tty" / name;
    fs::create_directories(entry);
    // sysfs links relatively; canonical paths must come out the same.
    fs::create_directory_symlink(fs::relative(tty, entry), entry / "device");
  }
  void byId(const std::string& link, const std::string& device) {
    fs::create_directories(root / "dev" / "serial" / "by-id");
    // The "../../" target leaves by-id and serial, so the link resolves to <devDir>/<device> by
    // name even though nothing exists there.
    fs::create_symlink("../../" + device, root / "dev" / "serial" / "by-id" / link);
  }
};

TEST_F(FakeSysfs, FindsRealPortsByDriverAndNumbersThemByTheTable) {
  // Type "4" marks a port with hardware, while ttyS1's type "0" keeps it off the list.
  tty("ttyS0", "port", "4");
  tty("ttyS1", "port", "0");        // a placeholder without hardware
  tty("ttyUSB1", "ftdi_sio");
  tty("ttyUSB0", "cp210x");
  tty("ttyACM0", "cdc_acm");
  tty("ttyAMA0", "uart-pl011");
  // Neither the driverless console nor ttyGS0, whose name is outside the table, is listed, which
  // leaves 5 of the 8 entries.
  tty("tty5", "");                  // a virtual console
  tty("ttyGS0", "g_serial");        // a device outside the table
  PosixPortSource source(root.string());
  const auto ports = source.listPorts();
  ASSERT_EQ(ports.size(), 5u);
  const struct {
    PortKind kind;
    int number;
    const char* path;
    const char* name;
  } expected[] = {
      {PortKind::Serial, 1, "/dev/ttyS0", "Communications Port (ttyS0) (COM1)"},
      {PortKind::Serial, 33, "/dev/ttyUSB0", "USB Serial (ttyUSB0) (COM33)"},
      {PortKind::Serial, 34, "/dev/ttyUSB1", "USB Serial (ttyUSB1) (COM34)"},
      {PortKind::Serial, 97, "/dev/ttyAMA0", "Serial Port (ttyAMA0) (COM97)"},
      {PortKind::UsbCdc, 65, "/dev/ttyACM0", "USB Serial Device (ttyACM0) (COM65)"},
  };
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ports[i].kind, expected[i].kind);
    EXPECT_EQ(ports[i].number, expected[i].number);
    EXPECT_EQ(ports[i].path, expected[i].path);
    EXPECT_EQ(ports[i].friendlyName, expected[i].name);
    EXPECT_TRUE(ports[i].kindCertain);
    EXPECT_TRUE(ports[i].usb.vendorId.empty());
  }
}

TEST_F(FakeSysfs, UsbDevicesAreNamedByIdOrByWhatTheyCallThemselves) {
  usbTty("ttyUSB0", "ftdi_sio", "1-1",
         {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"},
          {"product", "FT232R USB UART"}, {"serial", "A1B2C3"}}, true);
  usbTty("ttyACM0", "cdc_acm", "1-2",
         {{"idVendor", "16c0"}, {"idProduct", "0483"}, {"manufacturer", "Maker\x01"},
          {"product", "Display CDC"}, {"serial", "42"}}, false);
  // With no manufacturer or product files the name falls back to the generic USB Serial Device
  // text and those fields stay empty.
  usbTty("ttyACM1", "cdc_acm", "1-3", {{"idVendor", "1234"}, {"idProduct", "5678"}}, false);
  // Two by-id links point to ttyUSB0 and the name uses the if00 one; the dangling usb-gone link,
  // whose device has no tty entry, adds no port.
  byId("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "ttyUSB0");
  byId("usb-FTDI_FT232R_USB_UART_A1B2C3-if01-port0", "ttyUSB0");
  byId("usb-gone", "ttyUSB7");
  PosixPortSource source(root.string(), {}, (root / "dev").string());
  const auto ports = source.listPorts();
  ASSERT_EQ(ports.size(), 3u);
  const struct {
    PortKind kind;
    int number;
    const char* name;
    UsbDetails usb;
  } expected[] = {
      {PortKind::Serial, 33, "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 (ttyUSB0) (COM33)",
       {"0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3", "00", "1-1"}},
      // A control byte the device put in its name is shown as a blank.
      {PortKind::UsbCdc, 65, "Maker Display CDC (ttyACM0) (COM65)",
       {"16c0", "0483", "Maker", "Display CDC", "42", "00", "1-2"}},
      {PortKind::UsbCdc, 66, "USB Serial Device (ttyACM1) (COM66)",
       {"1234", "5678", "", "", "", "00", "1-3"}},
  };
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ports[i].kind, expected[i].kind);
    EXPECT_TRUE(ports[i].kindCertain);
    EXPECT_EQ(ports[i].number, expected[i].number);
    EXPECT_EQ(ports[i].friendlyName, expected[i].name);
    EXPECT_EQ(ports[i].usb.vendorId, expected[i].usb.vendorId);
    EXPECT_EQ(ports[i].usb.productId, expected[i].usb.productId);
    EXPECT_EQ(ports[i].usb.manufacturer, expected[i].usb.manufacturer);
    EXPECT_EQ(ports[i].usb.product, expected[i].usb.product);
    EXPECT_EQ(ports[i].usb.serial, expected[i].usb.serial);
    EXPECT_EQ(ports[i].usb.interfaceNumber, expected[i].usb.interfaceNumber);
    EXPECT_EQ(ports[i].usb.location, expected[i].usb.location);
  }
}

TEST_F(FakeSysfs, NoTreeMeansNoPorts) {
  // A root that does not exist yields an empty list rather than an error.
  PosixPortSource source((root / "nothing").string());
  EXPECT_TRUE(source.listPorts().empty());
}

TEST(PortTable, NumbersAndDevicesMapBothWays) {
  const struct {
    const char* device;
    int number;
  } cases[] = {
      {"ttyS0", 1},     {"ttyS31", 32},    {"ttyUSB0", 33},  {"ttyUSB31", 64},
      {"ttyACM0", 65},  {"ttyACM31", 96},  {"ttyAMA0", 97},  {"ttyAMA15", 112},
      {"rfcomm0", 113}, {"rfcomm15", 128}, {"pts/0", 1001},  {"pts/2999", 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(PosixPortSource::tableNumber(c.device), c.number);
    EXPECT_EQ(PosixPortSource::tableDeviceName(c.number), c.device);
  }
  // Rejected are numbers beyond a block, leading zeros, a missing or negative number, an
  // overflowing one, non-digits and unknown prefixes.
  for (const char* none : {"ttyS32", "ttyUSB32", "ttyAMA16", "pts/3000", "ttyS01", "ttyS", "ttyS-1",
                           "ttyGS0", "tty0", "ttyS999999999", "pts/x"})
    EXPECT_EQ(PosixPortSource::tableNumber(none), -1) << none;
  // 129 to 1000 is the gap between the rfcomm block and the pts block, and 4001 lies past the last
  // pts number.
  for (int none : {0, -1, 129, 1000, 4001, 4410})
    EXPECT_EQ(PosixPortSource::tableDeviceName(none), "") << none;
}

TEST_F(FakeSysfs, PathsFollowLinksAndPinsOverrideTheTable) {
  const fs::path byId = root / "by-id";
  fs::create_directories(byId);
  // The extra ".." steps stop at the file system root, so this dangling relative link still
  // resolves to /dev/ttyUSB2, giving 33+2 = 35.
  fs::create_symlink("../../../../dev/ttyUSB2", byId / "usb-FTDI_x-if00");  // relative, dangling
  fs::create_symlink("/dev/ttyACM1", byId / "acm");
  fs::create_symlink(byId / "acm", byId / "acm-again");

  PosixPortSource plain(root.string());
  EXPECT_EQ(plain.numberForPath("/dev/ttyS4"), 5);
  // Two links are followed in turn, acm-again to acm to /dev/ttyACM1, giving 65+1 = 66.
  EXPECT_EQ(plain.numberForPath((byId / "acm-again").string()), 66);
  EXPECT_EQ(plain.numberForPath((byId / "usb-FTDI_x-if00").string()), 35);
  EXPECT_EQ(plain.devicePath(5), "/dev/ttyS4");
  EXPECT_EQ(plain.devicePath(4410), "");
  EXPECT_EQ(plain.numberForPath("/tmp/elsewhere"), -1);
  EXPECT_EQ(plain.numberForPath(""), -1);

  const std::string pinnedLink = (byId / "acm").string();
  // Pin 5 points at a link to ttyACM1 and pin 200 at ttyUSB0, so both devices lose their table
  // numbers 66 and 33, while ttyUSB1 keeps 34.
  PosixPortSource pinned(root.string(), {{5, pinnedLink}, {200, "/dev/ttyUSB0"}});
  EXPECT_EQ(pinned.devicePath(5), pinnedLink);
  EXPECT_EQ(pinned.numberForPath(pinnedLink), 5);
  EXPECT_EQ(pinned.numberForPath("/dev/ttyACM1"), 5);   // the device behind the pin
  EXPECT_EQ(pinned.devicePath(66), "");                 // its table number is taken away
  EXPECT_EQ(pinned.numberForPath("/dev/ttyUSB0"), 200);
  EXPECT_EQ(pinned.devicePath(33), "");
  EXPECT_EQ(pinned.devicePath(34), "/dev/ttyUSB1");
}

TEST_F(FakeSysfs, ExistingPinnedPathsAreListedUnderTheirNumber) {
  tty("ttyUSB0", "ftdi_sio");
  const fs::path pty = root / "sim-pty";
  std::ofstream(pty) << "";
  PosixPortSource source(root.string(),
                         {{7, "/dev/ttyUSB0"}, {8, pty.string()}, {9, (root / "gone").string()}});
  const auto ports = source.listPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, 7);
  EXPECT_EQ(ports[0].friendlyName, "USB Serial (ttyUSB0) (COM7)");
  EXPECT_EQ(ports[1].number, 8);
  // A pinned plain file that is no sysfs device keeps its path as given and still gets the COM
  // suffix in its name.
  EXPECT_EQ(ports[1].path, pty.string());
  EXPECT_NE(ports[1].friendlyName.find("(COM8)"), std::string::npos);
}

TEST(PortLinks, ALoopOfLinksEnds) {
  const fs::path dir = fs::temp_directory_path() / ("quillon-loop-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Two links pointing at each other; resolution must stop and report -1 instead of looping
  // forever.
  fs::create_symlink(dir / "b", dir / "a");
  fs::create_symlink(dir / "a", dir / "b");
  // A default-constructed source is enough here because only link resolution is exercised.
  PosixPortSource source;
  EXPECT_EQ(source.numberForPath((dir / "a").string()), -1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillon
