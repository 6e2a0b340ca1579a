#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace quillon
