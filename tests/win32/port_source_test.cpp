/*
 * Tests the Windows port source in three ways: against a registry tree seeded for the test,
 * against the machine's own devices, and through its static helpers. The fixture imports a .reg
 * file once per suite under a key named for this process in HKEY_LOCAL_MACHINE. Each
 * Win32PortSource built with that key as its prefix reads the seeded tree instead of the system's,
 * and the tree is deleted after the suite. The remaining tests cover the number in a friendly
 * name, device paths with pinned numbers, and how the help text names ports.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "link/port_list.h"
#include "platform/platform.h"
#include "platform/win32/port_source_win32.h"
#include "terminal/settings.h"
#include "win32_fixtures.h"

namespace quillon {
namespace {

using test::Win32TempFolder;

// Runs a program and waits for it (bounded); its exit code, or -1.
int runAndWait(std::string commandLine) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // commandLine is taken by value because CreateProcessA may write into the buffer it is given, so
  // it needs its own writable copy.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  // The wait is bounded at two minutes. If it times out, or the exit code cannot be read, code
  // keeps all bits set, which converts back to -1.
  if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// A registry seeded by the system's own reg tool under a key of this test, laid out as
// the serenum and usbser drivers and the device enumeration leave it.
class RegistryPorts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the key name keeps two runs of the suite at once from sharing or deleting
    // each other's tree.
    root_ = "Software\\QuillonTest" + std::to_string(GetCurrentProcessId());
    // Every section header below starts with this text and closes with ']'. Inside REGEDIT4 values
    // each backslash is doubled.
    const std::string hk = "[HKEY_LOCAL_MACHINE\\" + root_ + "\\SYSTEM\\CurrentControlSet\\";
    const std::string reg =
        "REGEDIT4\r\n\r\n" +
        hk + "Services\\serenum\\Enum]\r\n"
             "\"Count\"=dword:00000004\r\n"
             "\"0\"=\"ACPI\\\\PNP0501\\\\1\"\r\n"
             // "1" is missing: devices 0, 2 and 3 are still listed.
             "\"2\"=\"ACPI\\\\PNP0501\\\\10\"\r\n"
             "\"3\"=\"ACPI\\\\MODEM\\\\0\"\r\n\r\n" +
        hk + "Services\\usbser\\Enum]\r\n"
             "\"Count\"=dword:00000003\r\n"
             "\"0\"=\"USB\\\\VID_1234&PID_5678\\\\7\"\r\n"
             "\"1\"=\"USB\\\\VID_1234&PID_5678\\\\8\"\r\n"
             "\"2\"=\"USB\\\\NOT_THERE\\\\0\"\r\n\r\n" +
        hk + "Enum\\ACPI\\PNP0501\\1]\r\n\"FriendlyName\"=\"Communications Port (COM1)\"\r\n\r\n" +
        hk + "Enum\\ACPI\\PNP0501\\10]\r\n\"FriendlyName\"=\"Communications Port (COM10)\"\r\n\r\n" +
        hk + "Enum\\ACPI\\MODEM\\0]\r\n\"FriendlyName\"=\"Standard Modem\"\r\n\r\n" +
        hk + "Enum\\USB\\VID_1234&PID_5678\\7]\r\n\"FriendlyName\"=\"USB Serial Device (COM12)\"\r\n\r\n" +
        hk + "Enum\\USB\\VID_1234&PID_5678\\8]\r\n\"FriendlyName\"=\"USB Serial Device (COM)\"\r\n\r\n";
    // The folder is held by pointer so that it lives from suite setup to suite teardown, where it
    // is deleted.
    folder_ = new Win32TempFolder;
    const std::string file = folder_->write("ports.reg", reg);
    // The result is only recorded here; SetUp turns a failed import into a failure of each fixture
    // test.
    seeded_ = runAndWait("reg.exe import \"" + file + "\"") == 0;
  }
  static void TearDownTestSuite() {
    // RegDeleteTreeA removes root_ with every subkey the import made.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, root_.c_str());
    delete folder_;
  }
  void SetUp() override { ASSERT_TRUE(seeded_) << "reg.exe import failed"; }

  static std::string prefix() { return root_ + "\\"; }

  static inline std::string root_;
  static inline Win32TempFolder* folder_ = nullptr;
  static inline bool seeded_ = false;
};

TEST_F(RegistryPorts, ListsBothDriversInTheirOrderWithNamesAndKinds) {
  Win32PortSource source(prefix());
  const std::vector<PortInfo> ports = source.listPorts();
  // Worked count: serenum gives COM1, COM10 and a modem with no COM number, which is dropped.
  // usbser gives COM12, "USB Serial Device (COM)" with no number, which is dropped, and NOT_THERE,
  // which has no Enum key and is dropped. That leaves three ports, serial ones first.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].kind, PortKind::Serial);
  EXPECT_EQ(ports[0].number, 1);
  EXPECT_EQ(ports[0].friendlyName, "Communications Port (COM1)");
  // The path is the device-namespace form, which works for port numbers above 9 as well.
  EXPECT_EQ(ports[0].path, "\\\\.\\COM1");
  EXPECT_EQ(ports[1].kind, PortKind::Serial);
  EXPECT_EQ(ports[1].number, 10);
  EXPECT_EQ(ports[2].kind, PortKind::UsbCdc);
  EXPECT_EQ(ports[2].number, 12);
  EXPECT_EQ(ports[2].friendlyName, "USB Serial Device (COM12)");
}

TEST_F(RegistryPorts, PortListCountsHighPortsAndHandshakeByKind) {
  Win32PortSource source(prefix());
  const PortList list = buildPortList(source, false);
  ASSERT_EQ(list.entries.size(), 3u);
  // The two ports counted are COM10 and COM12; COM1 is not counted.
  EXPECT_EQ(list.highPortCount, 2);
  // The entry of kind Serial gets handshake 1; the UsbCdc entry gets 0.
  EXPECT_EQ(list.entries[0].handshake, 1);
  EXPECT_EQ(list.entries[2].handshake, 0);
}

TEST(Win32PortSource, MissingDriverKeysGiveAnEmptyList) {
  // The driver keys do not exist under this prefix, so nothing is listed rather than an error
  // being raised.
  Win32PortSource source("Software\\QuillonNoSuchKey\\");
  EXPECT_TRUE(source.listPorts().empty());
}

// The device manager's answer is the machine's (wine's has no USB ports): whatever it
// holds must be whole, and asking must neither fail nor disturb the port list.
TEST(Win32PortSource, UsbIdentitiesOfTheMachineAreWellFormed) {
  // Only lower-case hex passes, so identities must come back lower-cased.
  const auto isHex4 = [](const std::string& id) {
    return id.size() == 4 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  // usbIdentities maps a COM number to its USB identity. On a machine without USB ports the loop
  // does not run.
  for (const auto& [number, usb] : Win32PortSource::usbIdentities()) {
    SCOPED_TRACE(number);
    EXPECT_GE(number, 1);
    EXPECT_TRUE(isHex4(usb.vendorId)) << usb.vendorId;
    EXPECT_TRUE(isHex4(usb.productId)) << usb.productId;
  }
  Win32PortSource system;
  for (const PortInfo& p : system.listPorts()) {
    SCOPED_TRACE(p.friendlyName);
    EXPECT_GE(p.number, 1);
    // An empty vendorId marks a port with no USB identity, so it is not checked.
    if (!p.usb.vendorId.empty()) {
      EXPECT_TRUE(isHex4(p.usb.vendorId));
    }
  }
}

TEST(Win32PortSource, FriendlyNameNumbers) {
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"Communications Port (COM1)", 1},
      {"USB Serial Device (COM12)", 12},
      {"Prolific USB-to-Serial Comm Port (COM256)", 256},
      {"Standard Modem", -1},
      {"USB Serial Device (COM)", -1},
      {"Odd (COMx)", -1},
      {"Odd (COM7", -1},
      {"Odd (COM0)", -1},
      {"Huge (COM99999999999)", -1},
  };
  // A result of -1 covers a missing number, a non-digit, a missing ')', zero, and a number too
  // long to hold.
  for (const auto& c : cases) EXPECT_EQ(Win32PortSource::numberInFriendlyName(c.name), c.number) << c.name;
}

TEST(Win32PortSource, DeviceNamesWorkForEveryNumberAndPinsWin) {
  // The second argument pins number 7 to its own path. devicePath(7) gives that pin instead of
  // COM7, and numberForPath maps the pin back to 7.
  Win32PortSource source("", {{7, "\\\\.\\CNCA0"}});
  EXPECT_EQ(source.devicePath(3), "\\\\.\\COM3");
  EXPECT_EQ(source.devicePath(10), "\\\\.\\COM10");
  EXPECT_EQ(source.devicePath(7), "\\\\.\\CNCA0");
  EXPECT_EQ(source.devicePath(0), "");
  EXPECT_EQ(source.numberForPath("COM4"), 4);
  // The match ignores case and accepts the name with or without the device-namespace prefix.
  EXPECT_EQ(source.numberForPath("\\\\.\\com12"), 12);
  EXPECT_EQ(source.numberForPath("\\\\.\\CNCA0"), 7);
  EXPECT_EQ(source.numberForPath("LPT1"), -1);
  EXPECT_EQ(source.numberForPath("COM"), -1);
  EXPECT_EQ(source.numberForPath("COM1x"), -1);
}

// A Windows user names a port by its COM number: the help shows -C3, no device path.
TEST(PortNamingWin32, HelpShowsComNumbers) {
  // On this platform ports are named by COM number, never by device path.
  ASSERT_EQ(portNaming(), PortNaming::ComNumbers);
  const std::string help = usageText(portNaming());
  EXPECT_NE(help.find("-C3 for COM3"), std::string::npos) << help;
  EXPECT_EQ(help.find("/dev/"), std::string::npos) << help;
}

}  // namespace
}  // namespace quillon
