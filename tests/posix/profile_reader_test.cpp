/*
 * Checks the profile reader against INI-style text written byte for byte. The cases cover
 * case-insensitive lookup of sections and keys, trimming, the removal of one pair of quotes,
 * first-match rules, CRLF, LF and bare CR line ends, cuts on long names and values, defaults for
 * missing files and folders, and re-reading after a file changes. The fixture keeps quillon.ini in
 * a per-process temporary folder, and get() passes "DEF" as the default so that a failed lookup
 * shows up in the result.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

struct ProfileFile : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("quillon-profile-" + std::to_string(getpid()));
  fs::path file = dir / "quillon.ini";
  std::unique_ptr<ProfileReader> reader = makeProfileReader();

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& text) {
    // Binary mode keeps every CR and LF exactly as given, and trunc makes each call replace the
    // previous contents.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }
  std::string get(const char* section, const char* key, const char* def = "DEF") {
    return reader->getString(file.string(), section, key, def);
  }
};

TEST_F(ProfileFile, FollowsTheWindowsProfileRules) {
  // The text mixes the three line-end styles and repeats the Transfer section under a second
  // spelling, so the cases can show which copy is read and where each line ends.
  write(
      "; comment line\r\n"
      "orphan=before any section\r\n"
      "  [ Transfer ]  \r\n"
      "  Timeout =  250  \r\n"
      "timeout=999\r\n"
      "; timeout=1\r\n"
      "quoted=\"  spaced  \"\r\n"
      "single='x'\r\n"
      "lonely=\"\r\n"
      "inline=7 ; not a comment\r\n"
      "empty=\r\n"
      "novalue\r\n"
      "eq=a=b\r\n"
      "[transfer]\r\n"
      "second=from the second section\r\n"
      "[CODETABLE]\n"
      "065=97\n"
      "\r"
      "[Macro]\r"
      "MakeAsciiLine=1\r");
  const struct {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"transfer", "timeout", "250"},          // case-insensitive, trimmed, first match wins
      {"TRANSFER", "TIMEOUT", "250"},
      {"transfer", "quoted", "  spaced  "},    // one pair of quotes comes off
      {"transfer", "single", "x"},
      {"transfer", "lonely", "\""},
      {"transfer", "inline", "7 ; not a comment"},
      {"transfer", "empty", ""},
      {"transfer", "novalue", ""},
      {"transfer", "eq", "a=b"},
      {"transfer", "second", "DEF"},           // later section of the same name unseen
      {"transfer", "orphan", "DEF"},
      {"transfer", "missing", "DEF"},
      {"nosuch", "timeout", "DEF"},
      {"codetable", "065", "97"},              // LF line ends
      {"Macro", "MakeAsciiLine", "1"},         // CR line ends
      {"Transfer ", "timeout", "DEF"},         // the asked name is not trimmed
  };
  for (const auto& c : cases) {
    // Failures are labelled with section/key, so a failing row of the table can be told apart.
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(get(c.section, c.key), c.expected);
  }
  // Names come back in file order and as written after trimming, so both "Transfer" and "transfer"
  // appear.
  EXPECT_EQ(reader->sectionNames(file.string(), 10),
            (std::vector<std::string>{"Transfer", "transfer", "CODETABLE", "Macro"}));
  // The second argument caps how many names come back.
  EXPECT_EQ(reader->sectionNames(file.string(), 2).size(), 2u);
  // "codetable" finds the section headed "CODETABLE", so entry lookup ignores case as well.
  const auto entries = reader->sectionEntries(file.string(), "codetable");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"065", "97"}));
}

TEST_F(ProfileFile, MissingFileGivesTheDefault) {
  EXPECT_EQ(reader->getString((dir / "none.ini").string(), "transfer", "timeout", "500"), "500");
  // A folder where a file is expected gives the default, just as a missing file does.
  EXPECT_EQ(reader->getString(dir.string(), "transfer", "timeout", "500"), "500");  // a folder
  // The default itself is trimmed: "-1  " comes back as "-1".
  EXPECT_EQ(reader->getString((dir / "none.ini").string(), "s", "k", "-1  "), "-1");
  EXPECT_TRUE(reader->sectionNames((dir / "none.ini").string(), 20).empty());
}

TEST_F(ProfileFile, LongValuesAndNamesAreCutAndJunkIsHarmless) {
  const std::string longValue(10000, 'v');
  std::string junk;
  // Because 37 is odd, each run of 256 values of i covers every byte value once, so the junk holds
  // CR, LF, '[' and '=' bytes 16 times over.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>(i * 37 % 256);
  // Section t comes last and has no closing newline, so the reader must recover from all the junk
  // before it.
  write("[s]\nlong=" + longValue + "\n" + junk + "\n[" + std::string(150, 'N') +
        "]\n[s2]\nk=\x01\x02\xff\n" + std::string(10000, '[') + "\n" + std::string(10000, '=') +
        "\n[t]\nafter=ok");
  // Values are cut to 255 characters.
  EXPECT_EQ(get("s", "long"), std::string(255, 'v'));
  EXPECT_EQ(get("s2", "k"), "\x01\x02\xff");
  EXPECT_EQ(get("t", "after"), "ok");
  const auto names = reader->sectionNames(file.string(), 100);
  ASSERT_GE(names.size(), 3u);
  // The 150-character section name is shortened to 99 characters at most.
  for (const auto& n : names) EXPECT_LE(n.size(), 99u);
  // A long default is cut to the same 255 characters as a value read from the file.
  EXPECT_EQ(reader->getString(file.string(), "x", "y", std::string(300, 'd')), std::string(255, 'd'));
}

TEST_F(ProfileFile, AChangedFileIsReadAgain) {
  write("[transfer]\ntimeout=1\n");
  EXPECT_EQ(get("transfer", "timeout"), "1");
  write("[transfer]\ntimeout=22\n");
  // A reader that kept the first contents would still answer "1".
  EXPECT_EQ(get("transfer", "timeout"), "22");
}

TEST_F(ProfileFile, WindowsStyleRelativeNamesWork) {
  write("[transfer]\ntimeout=42\n");
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  // A Windows-style name with a backslash after "." is resolved against the current folder.
  EXPECT_EQ(reader->getString(".\\quillon.ini", "transfer", "timeout", "500"), "42");
  // The earlier folder is restored so that later tests do not run inside the folder TearDown
  // deletes; EXPECT_EQ does not return early, so this line always runs.
  fs::current_path(old);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// simulator.ini and the hardcopy files are looked for next to the program file.
TEST(ProgramDirectory, IsTheFolderOfTheRunningProgram) {
  const std::string dir = programDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  // The test binary is expected to be named quillon_posix_tests.
  EXPECT_TRUE(std::filesystem::exists(dir + "quillon_posix_tests"));
}

}  // namespace
}  // namespace quillon
