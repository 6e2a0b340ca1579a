#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace quillon {

struct ScreenSize {
  int columns = 80;
  int rows = 25;
};

// Text attributes (Windows console cell attributes: low nibble foreground, high
// nibble background, 0x08 bright foreground).
namespace attr {
constexpr uint8_t White = 7;
constexpr uint8_t BrightWhite = 15;
constexpr uint8_t HelpLine = 244;  // red on bright white
}  // namespace attr

// The console the terminal runs in: key records in, text out, a help row on top.
// Single-threaded. Input calls never block unless they say so.
class Console {
 public:
  virtual ~Console() = default;

  // ---- input ----
  // Number of input events waiting. Reads what the terminal has sent so far without
  // waiting. Events of a bracketed paste are counted only once the paste is complete.
  virtual uint32_t waitingEvents() = 0;
  // Takes the oldest waiting event. false (and ev untouched) when none is waiting.
  virtual bool readEvent(InputEvent& ev) = 0;
  // Drops every waiting event (FlushConsoleInputBuffer).
  virtual void flushInput() = 0;
  // true once the input has ended (standard input closed, terminal gone) and no
  // events are left: nothing more will ever arrive.
  virtual bool inputEnded() = 0;
  // Blocks until a key is pressed; false at end of input. The key is consumed.
  virtual bool waitKey() = 0;
  // Line mode with echo: blocks until ENTER, at most maxLength characters kept.
  // false at end of input (line then holds what was typed).
  virtual bool readLine(std::string& line, size_t maxLength) = 0;
  // Asks a question on the bottom line with value prefilled and editable. ENTER
  // confirms (true, value = the edited text), ESC or end of input cancels (false,
  // value unchanged).
  virtual bool promptLine(std::string_view question, std::string& value) = 0;

  // ---- output ----
  // Text at the cursor in the current attribute. CR returns to column 1, LF starts a
  // new line, BS steps back, TAB tabs; other bytes are shown as characters and never
  // act as terminal commands.
  virtual void write(std::string_view text) = 0;
  virtual void setAttribute(uint8_t attribute) = 0;
  virtual uint8_t attribute() const = 0;
  virtual void setTitle(std::string_view title) = 0;
  // Writes exactly this text into row 1 with the given attribute; the cursor and the
  // current attribute stay as they were.
  virtual void writeHelpRow(std::string_view text, uint8_t attribute) = 0;
  // Current size of the screen (re-read from the terminal).
  virtual ScreenSize screenSize() = 0;
  // 1-based cursor row; 1 when it cannot be told.
  virtual int cursorRow() = 0;
  // 1-based column and row.
  virtual void moveCursor(int column, int row) = 0;
  // Blanks the whole screen in the current attribute and puts the cursor at 1,1.
  virtual void clearScreen() = 0;
  // Makes sure everything written so far is visible.
  virtual void flush() {}
};

}  // namespace quillon
