/*
 * Checks that launchProgram starts a shell script in its own folder with the given arguments and
 * no terminal attached, and that it returns 0 for a program that does not exist. The script
 * reports what it saw by writing a file, and awaitLine polls for that file because the launch does
 * not wait for the script to finish. Each fixture works in a temporary folder named after the
 * process id, which SetUp creates and TearDown removes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/processes.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

struct Launch : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("quillon-launch-" + std::to_string(getpid()));
  std::unique_ptr<Processes> processes = makeProcesses();
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // Waits up to 5 s for the file to hold a complete line.
  std::string awaitLine(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      // A line counts only once it ends in a newline, and the loop gives back an empty string on
      // timeout so that the comparison fails instead of hanging.
      if (!s.empty() && s.back() == '\n') return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
};

TEST_F(Launch, StartsTheProgramInItsFolderWithItsArgumentsAndWithoutTheConsole) {
  const fs::path program = dir / "SIM";
  // The script writes to report.tmp and renames it last, so report only ever appears complete; if
  // stdin or stdout is a terminal it adds a second line, "tty", and the one-line expectation
  // fails.
  std::ofstream(program) << "#!/bin/sh\n"
                            "echo \"$(pwd) $# $1\" > report.tmp\n"
                            "[ -t 0 ] || [ -t 1 ] && echo tty >> report.tmp\n"
                            "mv report.tmp report\n";
  fs::permissions(program, fs::perms::owner_all);
  // A return of 1 means the program was started, not that it has finished.
  EXPECT_EQ(processes->launchProgram(program.string(), {"one"}), 1);
  // The program writes where it was started: its own folder.
  const std::string line = awaitLine(dir / "report");
  // With argument "one" the script prints the folder, then "1" for the argument count, then "one".
  EXPECT_EQ(line, fs::canonical(dir).string() + " 1 one\n");
}

TEST_F(Launch, MissingProgramIsReported) {
  // 0 reports that nothing could be started.
  EXPECT_EQ(processes->launchProgram((dir / "NOSUCH").string(), {}), 0);
}

}  // namespace
}  // namespace quillon
