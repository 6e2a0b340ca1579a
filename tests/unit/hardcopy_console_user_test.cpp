/*
 * Checks how the console hardcopy user draws progress on the bottom line, reads keys for
 * cancelling and shows messages. Everything runs on a fake console whose output, cursor row,
 * attribute and key queue the tests inspect.
 */
#include <gtest/gtest.h>

#include "fakes/fake_console.h"
#include "terminal/hardcopy_console_user.h"

namespace quillon {
namespace {

// The line goes to the bottom of a 60-wide console and is cut to 59 characters, and the cursor row
// and attribute in force before are restored. 92160 bytes per second shows as 90.0 KB/s, since
// 92160 / 1024 = 90.
TEST(HardcopyConsoleUser, ProgressGoesToTheBottomLineAndTheCursorComesBack) {
  test::FakeConsole console;
  console.size = {60, 20};
  console.row = 7;
  console.attr = attr::BrightWhite;
  ConsoleHardcopyUser user(console);
  PreviewProgress p;
  p.rowsDone = 120;
  p.rowsTotal = 480;
  p.bytes = 192030;
  p.bytesPerSecond = 92160;
  user.showProgress(p);
  const std::string line = "Hardcopy: 120 of 480 rows, 192030 bytes, 90.0 KB/s  (ESC ends)";
  EXPECT_EQ(console.out, line.substr(0, 59));  // cut to the width, never wrapping
  EXPECT_EQ(console.row, 7);
  EXPECT_EQ(console.attr, attr::BrightWhite);
  console.clearOutput();
  console.row = 9;  // moved meanwhile: the first position is the one to go back to
  // Clearing overwrites the same 59 columns with spaces.
  user.clearProgress();
  EXPECT_EQ(console.out, std::string(59, ' '));
  EXPECT_EQ(console.row, 7);
  console.clearOutput();
  user.clearProgress();  // nothing shown: nothing written
  EXPECT_EQ(console.out, "");
}

// Each call drains the waiting keys: ordinary keys are dropped, an Escape makes that one call
// true, and an ended input makes every call true.
TEST(HardcopyConsoleUser, EscapeAndTheEndOfInputEndTheRead) {
  test::FakeConsole console;
  ConsoleHardcopyUser user(console);
  console.keyDown('a', 'a');
  console.keyUp('a', 'a');
  EXPECT_FALSE(user.cancelRequested());
  EXPECT_TRUE(console.events.empty());  // typed keys are not kept for the terminal
  console.keyDown('b', 'b');
  console.keyDown(vk::Escape, 27);
  EXPECT_TRUE(user.cancelRequested());
  // The previous call consumed the Escape, so this call sees nothing.
  EXPECT_FALSE(user.cancelRequested());
  console.ended = true;
  EXPECT_TRUE(user.cancelRequested());
}

// With two keys waiting, the message takes exactly one of them.
TEST(HardcopyConsoleUser, TheMessageWaitsForAKey) {
  test::FakeConsole console;
  ConsoleHardcopyUser user(console);
  console.keyDown('x', 'x');
  console.keyDown('y', 'y');
  user.tell("Hardcopy ready", "saved as file:\n 'a.bmp'");
  EXPECT_EQ(console.out, "\nHardcopy ready: saved as file:\n 'a.bmp'\n(press a key)");
  EXPECT_EQ(console.events.size(), 1u);  // one key taken
}

TEST(HardcopyConsoleUser, ANoteIsAMessageLineThatDoesNotWait) {
  test::FakeConsole console;
  console.attr = attr::BrightWhite;
  console.keyDown('x', 'x');
  ConsoleHardcopyUser user(console);
  user.note("No preview window (why): the hardcopy goes on.");
  EXPECT_EQ(console.out, "\nNo preview window (why): the hardcopy goes on.");
  // After the note the attribute is White, not the BrightWhite that was in force before.
  EXPECT_EQ(console.attr, attr::White);
  EXPECT_EQ(console.events.size(), 1u);  // no key taken
}

}  // namespace
}  // namespace quillon
