#pragma once
#include <cstddef>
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
  // Waits at most timeoutMs for an input event: true as soon as one is waiting, false
  // on timeout or at end of input. 0 only looks. Output written so far is made visible
  // before waiting.
  virtual bool waitInput(int timeoutMs) = 0;
  // true when the input is typed by someone watching this screen (both ends are a
  // terminal or console), so that typing is worth echoing; false for scripted input.
  virtual bool interactive() { return true; }

  // ---- output ----
  // Text at the cursor in the current attribute. CR returns to column 1, LF starts a
  // new line, BS steps back, TAB tabs; other bytes are shown as characters and never
  // act as terminal commands.
  virtual void write(std::string_view text) = 0;
  // A file name as this system spells it (UTF-8 on Linux, the ANSI code page on
  // Windows), shown as the user reads it in a file manager rather than byte by byte as
  // the module's characters. Control bytes never act on the screen. Only for names:
  // bytes to or from the module always go through write().
  virtual void writeName(std::string_view name) { write(name); }
  // How many bytes of `name` make its first character as writeName shows it (a UTF-8
  // sequence on Linux; one byte, or two in a double-byte code page, on Windows); 1 for
  // a byte that begins no character, 0 for an empty name. Names are edited by it.
  virtual size_t nameCharLength(std::string_view name) const { return name.empty() ? 0 : 1; }
  // The text a typed key adds to a file name, spelt as names are here (from the key's
  // `unicode`, which names are made of); "" when the key types nothing a name can hold.
  virtual std::string nameTextOf(const KeyRecord& key) const {
    return key.character >= 0x20 ? std::string(1, static_cast<char>(key.character)) : std::string();
  }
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

  // ---- a one-line question on the bottom row ----
  // Frees the bottom row: the text above scrolls up by one line, the cursor following
  // it, and the cursor position and attribute are remembered. false when this console
  // cannot show such a row (output not a screen); the question is then asked unseen.
  virtual bool openBottomLine() { return false; }
  // Blanks the bottom row and puts the cursor and attribute back as openBottomLine
  // found them.
  virtual void closeBottomLine() {}
};

}  // namespace quillon
