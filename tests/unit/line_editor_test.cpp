// The line editor on the fake console: what it reads, echoes and shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "console/file_dialogs.h"
#include "console/line_editor.h"
#include "fakes/fake_console.h"
#include "fakes/temp_folder.h"

namespace quillon {
namespace {

using test::FakeConsole;

TEST(LineEditor, WaitKeySkipsReleasesAndLoneModifiers) {
  FakeConsole c;
  c.keyDown(vk::Shift, 0, ks::Shift);
  c.keyUp('A', 'a');
  c.keyDown(vk::LControl, 0, ks::LeftCtrl);
  c.keyDown('Q', 'q');
  c.keyDown('W', 'w');
  EXPECT_TRUE(waitKey(c));
  ASSERT_EQ(c.events.size(), 1u);  // only the key after the press is left
  EXPECT_EQ(c.events.front().key.character, 'w');
  c.events.clear();
  c.keyDown(vk::Menu);
  EXPECT_FALSE(waitKey(c));  // the input ends before a real key
  EXPECT_TRUE(c.inputEnded());
}

TEST(LineEditor, TakeKeyPressNeverWaits) {
  FakeConsole c;
  EXPECT_FALSE(takeKeyPress(c));
  EXPECT_FALSE(c.ended);  // looked, did not wait for more
  c.keyUp('A', 'a');
  c.keyDown(vk::Control);
  EXPECT_FALSE(takeKeyPress(c));
  EXPECT_TRUE(c.events.empty());  // consumed anyway
  c.keyDown('A', 'a');
  c.keyDown('B', 'b');
  EXPECT_TRUE(takeKeyPress(c));
  EXPECT_EQ(c.events.size(), 1u);
}

TEST(LineEditor, ReadLineEditsAndEchoes) {
  struct Case {
    const char* name;
    std::function<void(FakeConsole&)> script;
    size_t max;
    bool ok;
    std::string line, echo;
  };
  const Case cases[] = {
      {"plain", [](FakeConsole& c) { c.type("abc\r"); }, 10, true, "abc", "abc\n"},
      {"backspace", [](FakeConsole& c) { c.type("ab\bc\r"); }, 10, true, "ac", "ab\b \bc\n"},
      {"backspace on empty", [](FakeConsole& c) { c.type("\bx\r"); }, 10, true, "x", "x\n"},
      {"ESC clears", [](FakeConsole& c) { c.type("ab\x1b" "c\r"); }, 10, true, "c", "ab\b \b\b \bc\n"},
      {"LF ends too", [](FakeConsole& c) { c.type("ab\n"); }, 10, true, "ab", "ab\n"},
      {"longer than kept", [](FakeConsole& c) { c.type("123456\r"); }, 4, true, "1234", "1234\n"},
      {"ALT letters and controls ignored", [](FakeConsole& c) {
         c.keyDown('X', 'x', ks::LeftAlt); c.type("\x01" "y\r"); }, 10, true, "y", "y\n"},
      {"end of input", [](FakeConsole& c) { c.type("ab"); }, 10, false, "ab", "ab"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeConsole c;
    k.script(c);
    std::string line = "old";
    EXPECT_EQ(readLine(c, line, k.max), k.ok);
    EXPECT_EQ(line, k.line);
    EXPECT_EQ(c.out, k.echo);
  }
}

TEST(LineEditor, ReadLineDoesNotEchoScriptedInput) {
  FakeConsole c;
  c.echoes = false;
  c.type("ab\bc\r");
  std::string line;
  EXPECT_TRUE(readLine(c, line, 10));
  EXPECT_EQ(line, "ac");
  EXPECT_EQ(c.out, "");
}

TEST(LineEditor, PromptLineEdits) {
  struct Case {
    const char* name;
    std::function<void(FakeConsole&)> script;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {"ENTER keeps the offer", [](FakeConsole& c) { c.type("\r"); }, true, "name.bmp"},
      {"typed at the end", [](FakeConsole& c) { c.type("x\r"); }, true, "name.bmpx"},
      {"arrows, HOME, DEL, END, BACKSPACE", [](FakeConsole& c) {
         c.keyDown(vk::Left); c.keyDown(vk::Left); c.type("X"); c.keyDown(vk::Home);
         c.keyDown(vk::Delete); c.keyDown(vk::End); c.keyDown(vk::Back, 8); c.type("\r"); },
       true, "ame.bXm"},
      {"cursor stops at both ends", [](FakeConsole& c) {
         c.keyDown(vk::Right); c.type("1"); for (int i = 0; i < 20; ++i) c.keyDown(vk::Left);
         c.type("0"); c.keyDown(vk::Back, 8); c.keyDown(vk::Back, 8); c.type("\r"); },
       true, "name.bmp1"},
      {"ESC cancels", [](FakeConsole& c) { c.type("zz\x1b"); }, false, "name.bmp"},
      {"end of input cancels", [](FakeConsole& c) { c.type("zz"); }, false, "name.bmp"},
      {"pasted line end is no ENTER", [](FakeConsole& c) { c.paste("a\rb", true); c.type("\r"); },
       true, "name.bmpab"},
      {"ALT letters ignored", [](FakeConsole& c) { c.keyDown('X', 'x', ks::LeftAlt); c.type("\r"); },
       true, "name.bmp"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeConsole c;
    k.script(c);
    std::string value = "name.bmp";
    EXPECT_EQ(promptLine(c, "File: ", value), k.ok);
    EXPECT_EQ(value, k.value);
    EXPECT_EQ(c.bottomOpens, 1);
    EXPECT_EQ(c.bottomCloses, 1);
  }
}

TEST(LineEditor, PromptLineShowsTheQuestionOnTheBottomRow) {
  FakeConsole c;
  c.size = {20, 10};
  c.type("\r");
  std::string value = "ab";
  ASSERT_TRUE(promptLine(c, "File: ", value));
  // The whole row but its last column is written, so a shorter text leaves nothing behind.
  EXPECT_EQ(c.out, std::string("File: ab") + std::string(11, ' '));
  EXPECT_EQ(c.row, 10);
  EXPECT_EQ(c.cursorColumn, 9);

  // A value wider than the row scrolls sideways so that the cursor stays in sight.
  FakeConsole wide;
  wide.size = {10, 5};
  wide.type("\r");
  std::string longValue = "0123456789";
  ASSERT_TRUE(promptLine(wide, "Q: ", longValue));
  EXPECT_EQ(wide.out, "23456789 ");
  EXPECT_EQ(wide.cursorColumn, 9);

  // Control bytes in an offered path are shown as blanks, never acted on.
  FakeConsole controls;
  controls.size = {12, 5};
  controls.type("\r");
  std::string tab = "a\tb";
  ASSERT_TRUE(promptLine(controls, "", tab));
  EXPECT_EQ(controls.out, "a b        ");
  EXPECT_EQ(tab, "a\tb");

  // Where no bottom row can be shown the question is still answered, unseen.
  FakeConsole blind;
  blind.bottomLineShown = false;
  blind.type("x\r");
  std::string typed;
  ASSERT_TRUE(promptLine(blind, "File: ", typed));
  EXPECT_EQ(typed, "x");
  EXPECT_EQ(blind.out, "");
  EXPECT_EQ(blind.bottomCloses, 0);
}

// A name beyond ASCII ("Müller", spelt in UTF-8 as the system spells names) is shown as
// the name, not as one module character per byte, and edited a letter at a time.
TEST(LineEditor, PromptLineShowsAndEditsNamesALetterAtATime) {
  const std::string mueller = "M\xC3\xBCller.txt";  // 10 letters, 11 bytes
  FakeConsole shown;
  shown.size = {30, 5};
  shown.type("\r");
  std::string value = mueller;
  ASSERT_TRUE(promptLine(shown, "File: ", value));
  ASSERT_EQ(shown.names.size(), 1u);
  EXPECT_EQ(shown.names[0], mueller);
  EXPECT_EQ(shown.out, "File: " + mueller + std::string(29 - 16, ' '));  // padded by letters
  EXPECT_EQ(shown.cursorColumn, 17);

  struct Case {
    const char* name;
    std::function<void(FakeConsole&)> script;
    std::string value;
  };
  const Case cases[] = {
      {"BACKSPACE takes the whole letter", [](FakeConsole& c) {
         c.keyDown(vk::Home); c.keyDown(vk::Right); c.keyDown(vk::Right); c.keyDown(vk::Back, 8); },
       "Mller.txt"},
      {"DEL takes the whole letter", [](FakeConsole& c) {
         c.keyDown(vk::Home); c.keyDown(vk::Right); c.keyDown(vk::Delete); },
       "Mller.txt"},
      {"LEFT steps over the letter", [](FakeConsole& c) {
         for (int i = 0; i < 9; ++i) c.keyDown(vk::Left);
         c.type("x"); },
       "Mx\xC3\xBCller.txt"},
      // Typed as delivered (U+00F6), not as the module's byte for it (0x94).
      {"a typed letter is spelt as names are", [](FakeConsole& c) {
         c.keyDown(vk::Home); c.keyDown(vk::Right); c.keyDown(vk::Delete);
         c.pasteDelivered(U"\u00f6", false); },
       "M\xC3\xB6ller.txt"},
      {"a raw byte the terminal sent stays that byte", [](FakeConsole& c) {
         c.keyDown(vk::End); c.pasteDelivered(std::u32string(1, char32_t{0xDCFF}), false); },
       "M\xC3\xBCller.txt\xFF"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeConsole c;
    k.script(c);
    c.type("\r");
    std::string edited = mueller;
    ASSERT_TRUE(promptLine(c, "File: ", edited));
    EXPECT_EQ(edited, k.value);
  }
}

class PromptFileDialogsTest : public test::TempFolderTest {};

TEST_F(PromptFileDialogsTest, AsksOnTheBottomLineAndChecksFilesToSend) {
  const std::string existing = write("data.bin", {1});
  const std::string missing = existing.substr(0, existing.size() - 8) + "none.bin";

  FakeConsole c;
  PromptFileDialogs dialogs(c);
  // A missing file is refused and offered again for correction; cancel leaves path alone.
  c.paste(missing, false);
  c.type("\r\x1b");
  std::string path = "kept";
  EXPECT_FALSE(dialogs.choose(FileDialogs::Kind::FileToSend, path, ""));
  EXPECT_EQ(path, "kept");
  EXPECT_NE(c.out.find("\nFile not found: " + missing), std::string::npos);
  EXPECT_EQ(c.bottomOpens, 2);

  // The remembered path is offered; an existing file is taken.
  c.type("\r");
  EXPECT_TRUE(dialogs.choose(FileDialogs::Kind::FileToSend, path, existing));
  EXPECT_EQ(path, existing);

  // Capture files need not exist; a choice is cut to the longest path kept.
  c.type("\r");
  EXPECT_TRUE(dialogs.choose(FileDialogs::Kind::CaptureFile, path, "new.bin"));
  EXPECT_EQ(path, "new.bin");
  EXPECT_NE(c.out.find("Capture to File...new.bin"), std::string::npos);
  c.type("\r");
  EXPECT_TRUE(dialogs.choose(FileDialogs::Kind::CaptureFile, path, std::string(300, 'p')));
  EXPECT_EQ(path, std::string(255, 'p'));

  // The hardcopy name loses its extension, but not a dot in a folder name.
  for (const auto& [typed, base] : {std::pair<std::string, std::string>{"/o.d/shot.bmp", "/o.d/shot"},
                                    {"/o.d/shot", "/o.d/shot"}}) {
    c.paste(typed, false);
    c.type("\r");
    std::string name;
    EXPECT_EQ(chooseHardcopyName(dialogs, name, ""), 1);
    EXPECT_EQ(name, base);
  }
  std::string name = "old";
  EXPECT_EQ(chooseHardcopyName(dialogs, name, "x"), 0);  // nothing typed: input ended
  EXPECT_EQ(name, "old");
}

// The caller's work (looking after the line) goes on while the user thinks: it runs
// whenever the question finds no key and is about to wait, never between keys already
// typed, and may change the title under the question.
TEST(PromptFileDialogs, RunsTheCallersWorkBeforeEachWaitForKeys) {
  FakeConsole c;
  PromptFileDialogs dialogs(c);
  int looks = 0;
  int looksWithKeysWaiting = 0;
  dialogs.setWhileWaiting([&] {
    ++looks;
    if (!c.events.empty()) ++looksWithKeysWaiting;
    c.setTitle("disconnected");
  });
  int waits = 0;
  c.onPoll = [&] {
    // Each wait passes with no key pressed (a release comes), until the fourth.
    if (++waits < 4)
      c.keyUp(vk::Shift);
    else if (waits == 4)
      c.type("ab\r");
  };
  std::string path;
  ASSERT_TRUE(dialogs.choose(FileDialogs::Kind::CaptureFile, path, "x"));
  EXPECT_EQ(path, "xab");
  EXPECT_EQ(looks, 4);
  EXPECT_EQ(looksWithKeysWaiting, 0);
  EXPECT_EQ(c.title, "disconnected");
  EXPECT_EQ(c.bottomOpens, 1);

  // Without anything to look after the question is the same.
  FakeConsole plain;
  PromptFileDialogs bare(plain);
  plain.type("q\r");
  ASSERT_TRUE(bare.choose(FileDialogs::Kind::CaptureFile, path, ""));
  EXPECT_EQ(path, "q");
}

}  // namespace
}  // namespace quillon
