#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quillon::test {

// A console the test types into and reads from. Output goes to `out` as written (with
// attribute changes recorded in `spans`), the title and help row are kept, events,
// lines and prompt answers are scripted.
class FakeConsole : public Console {
 public:
  uint32_t waitingEvents() override;
  bool readEvent(InputEvent& ev) override;
  void flushInput() override;
  bool inputEnded() override { return ended && events.empty(); }
  // Nothing scripted is left to wait for: the input ends, since no one else can type.
  bool waitInput(int timeoutMs) override;
  bool interactive() override { return echoes; }

  void write(std::string_view text) override;
  // Plays a system that spells names in UTF-8 (as Linux does): a name is written to
  // `out` as it is and also kept in `names`, so a test sees it did not go as bytes.
  void writeName(std::string_view name) override {
    write(name);
    names.emplace_back(name);
  }
  size_t nameCharLength(std::string_view name) const override;
  std::string nameTextOf(const KeyRecord& key) const override;
  void setAttribute(uint8_t a) override { attr = a; }
  uint8_t attribute() const override { return attr; }
  void setTitle(std::string_view t) override {
    title = std::string(t);
    titles.push_back(title);
  }
  void writeHelpRow(std::string_view text, uint8_t a) override {
    helpRow = std::string(text);
    helpAttribute = a;
    ++helpWrites;
  }
  ScreenSize screenSize() override { return size; }
  int cursorRow() override { return row; }
  void moveCursor(int column, int r) override {
    cursorColumn = column;
    row = r;
  }
  void clearScreen() override {
    ++clears;
    cursorColumn = 1;
    row = 1;
  }
  bool openBottomLine() override {
    ++bottomOpens;
    return bottomLineShown;
  }
  void closeBottomLine() override { ++bottomCloses; }

  // --- helpers for scripting ---
  void keyDown(uint16_t vk, uint8_t ch = 0, uint32_t state = 0);
  void keyUp(uint16_t vk, uint8_t ch = 0, uint32_t state = 0);
  void type(std::string_view text);  // key-down and key-up of each character
  void paste(std::string_view text, bool bracketed);  // key-downs, marked pasted if bracketed
  // The same, as a terminal delivers letters beyond ASCII: each key with the byte of the
  // module's character set (code page 437; 0 where it has none, here for all but a few
  // letters) and the character as delivered (a code point, or a UTF-16 unit).
  void pasteDelivered(std::u32string_view delivered, bool bracketed);
  // Text written in one attribute only.
  std::string textIn(uint8_t a) const;
  void clearOutput() {
    out.clear();
    spans.clear();
    names.clear();
  }

  struct Span {
    uint8_t attribute;
    std::string text;
  };
  std::deque<InputEvent> events;
  bool ended = false;
  bool echoes = true;  // typed text is echoed by the line editor
  int flushes = 0;
  // Called whenever the program checks for input; lets a test inject keys "while" a
  // long command runs.
  std::function<void()> onPoll;

  std::string out;
  std::vector<Span> spans;
  std::vector<std::string> names;  // what writeName was given, in order
  uint8_t attr = 7;
  std::string title;
  std::vector<std::string> titles;
  std::string helpRow;
  uint8_t helpAttribute = 0;
  int helpWrites = 0;
  ScreenSize size{80, 25};
  int row = 1;
  int cursorColumn = 1;
  int clears = 0;
  bool bottomLineShown = true;  // whether this console can show a bottom-row question
  int bottomOpens = 0;
  int bottomCloses = 0;
};

}  // namespace quillon::test
