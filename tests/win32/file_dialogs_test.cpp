#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/fake_file_dialogs.h"
#include "platform/file_dialogs.h"

namespace quillon {
namespace {

// Without a display (the test run under wine with no X server) no dialog can be shown,
// and each question goes to the console's bottom line, remembered path and all.
TEST(Win32FileDialogs, WithoutADisplayTheQuestionGoesToTheConsole) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
    GTEST_SKIP() << "a display is there: the dialog would wait for a user";
  test::FakeFileDialogs fallback;
  fallback.answers.push_back("C:\\out\\screen.bmp");
  std::unique_ptr<FileDialogs> dialogs = makeSystemFileDialogs(fallback, [] { return std::string("C:\\prog\\"); });
  ASSERT_NE(dialogs, nullptr);
  std::string path = "unchanged";
  EXPECT_TRUE(dialogs->choose(FileDialogs::Kind::HardcopyName, path, "C:\\old\\Hardcopy"));
  EXPECT_EQ(path, "C:\\out\\screen.bmp");
  ASSERT_EQ(fallback.asked.size(), 1u);
  EXPECT_EQ(fallback.asked[0], FileDialogs::Kind::HardcopyName);
  EXPECT_EQ(fallback.offered[0], "C:\\old\\Hardcopy");
  // A cancelled question leaves the path alone.
  EXPECT_FALSE(dialogs->choose(FileDialogs::Kind::FileToSend, path, ""));
  EXPECT_EQ(path, "C:\\out\\screen.bmp");
}

}  // namespace
}  // namespace quillon
