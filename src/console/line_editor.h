#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace quillon {

// Line input built on the console's primitives, the same on every platform.

// The longest value the bottom-line question keeps.
constexpr size_t kPromptValueMax = 4096;

// What a question does each time it finds no key and is about to wait for one (at
// least every half second while nothing is typed): the caller's work that must not
// stop while the user thinks, as looking after the line. It may neither read the
// console nor write on its rows (the title is free).
using WhileWaiting = std::function<void()>;

// Blocks until the next input event; false at end of input. whileWaiting, when set,
// runs before each wait.
bool nextEvent(Console& console, InputEvent& ev, const WhileWaiting& whileWaiting = {});
// Blocks until a key is pressed (a lone modifier does not count); false at end of
// input. The key is consumed.
bool waitKey(Console& console);
// Takes waiting input without blocking; true when it held a key press (a key-down
// other than a lone modifier). Key-ups and other events are consumed as well. Used
// where a long command lets the user break off with any key.
bool takeKeyPress(Console& console);
// Line mode: blocks until ENTER, at most maxLength characters kept. Typing is echoed
// when the console is interactive; BACKSPACE and ESC edit. false at end of input (line
// then holds what was typed).
bool readLine(Console& console, std::string& line, size_t maxLength);
// Asks a question on the bottom row with value prefilled and editable (arrows, HOME,
// END, DEL, BACKSPACE). The value is a file name: shown, edited and typed a character
// at a time as the console spells names (Console::writeName). ENTER confirms (true,
// value = the edited text); ESC or end of input cancels (false, value unchanged). A
// pasted line end is not taken for ENTER. whileWaiting runs as in nextEvent.
bool promptLine(Console& console, std::string_view question, std::string& value,
                const WhileWaiting& whileWaiting = {});

// A line of the module's characters edited on the bottom row that stays open for the
// next one: what it holds and the lines sent before survive the line being closed for
// a while and opened again.
struct SendLine {
  std::string text;   // the line being edited, the module's character bytes
  size_t cursor = 0;  // where typing goes, 0 to text.size()
  // The lines sent so far, oldest first; shown is the one Up/Down have brought back
  // (sent.size(): the new line, kept in unsent meanwhile).
  std::vector<std::string> sent;
  size_t shown = 0;
  std::string unsent;
  // The line was sent: it joins the lines Up brings back (not twice in a row), and a
  // new empty line begins.
  void markSent();
};

enum class SendLineEnd {
  Enter,        // the user pressed ENTER: line.text is to be sent
  Leave,        // ESC: the line is closed for good
  Interrupted,  // interrupt asked for the row: the line is kept as it stands
  Quit,         // ALT+F4: the terminal is to end
  InputEnded,
};

// What a send line does while it waits for keys.
struct SendLineWaits {
  // Runs before each wait; true closes the row for a while (SendLineEnd::Interrupted).
  // It may neither take keys meant for the line nor write on the console's rows (the
  // title is free).
  std::function<bool()> interrupt;
  // Waits for input (or whatever else the caller watches); unset: the console's wait.
  std::function<void()> wait;
};

// Opens the send line on the bottom row with question in front of it and edits it
// until one of SendLineEnd. Typed characters are the module's bytes (key.character),
// shown as the terminal shows them; arrows, HOME, END, DEL and BACKSPACE edit; Up and
// Down walk through line.sent. A pasted line end is not taken for ENTER. ALT+F4 quits
// here as everywhere in the terminal.
SendLineEnd editSendLine(Console& console, std::string_view question, SendLine& line,
                         const SendLineWaits& waits = {});

}  // namespace quillon
