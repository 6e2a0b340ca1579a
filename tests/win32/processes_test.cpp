/*
 * Tests the Windows process helpers. buildCommandLine is checked by parsing its output with
 * CommandLineToArgvW, and quoteArgument is checked directly. The tests also cover the program
 * folder and a launch of a program that does not exist.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/win32/processes_win32.h"

namespace quillon {
namespace {

// What the started program's runtime makes of a command line.
std::vector<std::string> parse(const std::string& line) {
  // The string is widened and narrowed one char at a time, so only ASCII text round-trips. All the
  // arguments below are ASCII.
  std::wstring wide(line.begin(), line.end());
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    std::wstring w = argv[i];
    out.emplace_back(w.begin(), w.end());
  }
  // The array CommandLineToArgvW returns is freed with LocalFree.
  LocalFree(argv);
  return out;
}

TEST(Win32Processes, EveryArgumentComesBackUnchanged) {
  const std::vector<std::string> args = {
      "plain", "", "two words", "tab\there", "quote\"inside", "\"quoted\"", "trailing\\",
      "back\\\\slashes\\\\", "C:\\Program Files\\x\\", "a\\\"b", std::string(70000, 'x')};
  const std::string path = "C:\\Program Files\\Quillon\\omniSIM.EXE";
  const std::vector<std::string> back = parse(buildCommandLine(path, args));
  ASSERT_EQ(back.size(), args.size() + 1);
  EXPECT_EQ(back[0], path);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << i;
}

TEST(Win32Processes, SimpleArgumentsStayBare) {
  EXPECT_EQ(quoteArgument("abc"), "abc");
  EXPECT_EQ(quoteArgument("a b"), "\"a b\"");
  EXPECT_EQ(quoteArgument(""), "\"\"");
}

TEST(Win32Processes, ProgramFolderEndsInASeparatorAndHoldsThisProgram) {
  const std::string dir = programDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  const DWORD attributes = GetFileAttributesA((dir + "quillon_win32_tests.exe").c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Processes, MissingProgramIsReportedAsNotStarted) {
  // A launch that cannot start the program returns 0.
  EXPECT_EQ(makeProcesses()->launchProgram("C:\\no\\such\\folder\\omniSIM.EXE", {}), 0);
  EXPECT_EQ(makeProcesses()->programSuffix(), ".EXE");
}

}  // namespace
}  // namespace quillon
