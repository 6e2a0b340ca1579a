/*
 * Tests the ProfileReader from makeProfileReader on ini files written to temporary folders. It
 * covers how a bare name finds its file, case-insensitive sections and keys, trimmed values, and
 * the 255-character cut on values. It also covers how many section names are returned, in what
 * order and at what length, and that odd or junk files give defaults.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "win32_fixtures.h"

namespace quillon {
namespace {

using test::CurrentFolder;
using test::Win32TempFolder;

// The settings file is the one in the current folder, although the profile functions
// look a bare name up in the Windows folder.
TEST(Win32ProfileReader, BareNameIsReadFromTheCurrentFolder) {
  Win32TempFolder dir;
  dir.write("quillon.ini", "[transfer]\r\ntimeout=123\r\n[Macro]\r\nMakeAsciiLine = 1 \r\n");
  CurrentFolder here(dir.path());
  std::unique_ptr<ProfileReader> reader = makeProfileReader();
  EXPECT_EQ(reader->getString("quillon.ini", "transfer", "timeout", "500"), "123");
  // Section and key names match regardless of case.
  EXPECT_EQ(reader->getString("quillon.ini", "TRANSFER", "TimeOut", "500"), "123");
  EXPECT_EQ(reader->getString("quillon.ini", "Macro", "MakeAsciiLine", "0"), "1");
  EXPECT_EQ(reader->getString("quillon.ini", "transfer", "missing", "500"), "500");
  // A file that does not exist gives the default, as a missing key does.
  EXPECT_EQ(reader->getString("absent.ini", "transfer", "timeout", "500"), "500");
}

TEST(Win32ProfileReader, ValuesAreCutAt255AndFirstMatchWins) {
  Win32TempFolder dir;
  const std::string file = dir.write(
      "s.ini", "[CODETABLE]\r\n065=97\r\n065=98\r\n[long]\r\nv=" + std::string(400, 'x') + "\r\n");
  std::unique_ptr<ProfileReader> reader = makeProfileReader();
  EXPECT_EQ(reader->getString(file, "CODETABLE", "065", "-1"), "97");
  // A value of 400 characters comes back as 255.
  EXPECT_EQ(reader->getString(file, "long", "v", ""), std::string(255, 'x'));
}

TEST(Win32ProfileReader, SectionNamesInFileOrderBoundedInNumberAndLength) {
  Win32TempFolder dir;
  // There are 33 sections in all. The limit of 20 keeps the first 20 in file order, and the
  // 150-character name comes back as 99 characters.
  std::string text = "[omniSIM]\r\n[vPANsim]\r\nx=1\r\n[" + std::string(150, 'n') + "]\r\n";
  for (int i = 0; i < 30; ++i) text += "[s" + std::to_string(i) + "]\r\n";
  const std::string file = dir.write("simulator.ini", text);
  std::unique_ptr<ProfileReader> reader = makeProfileReader();
  const std::vector<std::string> names = reader->sectionNames(file, 20);
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names[0], "omniSIM");
  EXPECT_EQ(names[1], "vPANsim");
  EXPECT_EQ(names[2], std::string(99, 'n'));
  EXPECT_EQ(names[3], "s0");
  // The section is found although its case differs from the file's.
  const auto entries = reader->sectionEntries(file, "VPANSIM");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"x", "1"}));
}

// Files with odd content give what can be read and defaults for the rest, never a crash.
TEST(Win32ProfileReader, OddContentGivesDefaults) {
  Win32TempFolder dir;
  std::string junk;
  // 7919 is odd, so each run of 256 values of i yields every byte value once. The file is
  // therefore full of control and high bytes.
  for (int i = 0; i < 70000; ++i) junk += static_cast<char>((i * 7919) % 256);
  const char* texts[] = {"", "no sections at all\r\nkey=value\r\n", "[transfer\r\ntimeout=7\r\n",
                         "[]\r\n=\r\n==\r\n[transfer]\r\n=5\r\n"};
  std::unique_ptr<ProfileReader> reader = makeProfileReader();
  for (const char* t : texts) {
    // write uses CREATE_ALWAYS, so each text replaces the one before in the same file.
    const std::string file = dir.write("odd.ini", t);
    EXPECT_EQ(reader->getString(file, "Macro", "MakeAsciiLine", "0"), "0") << t;
    // The result is ignored; this call must only return without crashing.
    reader->sectionNames(file, 20);
  }
  const std::string file = dir.write("junk.ini", junk);
  EXPECT_EQ(reader->getString(file, "Macro", "MakeAsciiLine", "0"), "0");
  EXPECT_LE(reader->sectionNames(file, 20).size(), 20u);
}

}  // namespace
}  // namespace quillon
