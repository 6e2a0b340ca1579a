#pragma once
#include <cstddef>
#include <cstdint>

#include "terminal/services.h"

namespace quillon {

// Every received byte: into the capture file when one is open, then into the queue.
void captureByte(TerminalState& state, View& view, uint8_t b);
// The same for a block of received bytes, in one write to the file.
void captureBlock(TerminalState& state, View& view, const uint8_t* bytes, size_t n);
// CTRL+F10: capture on (asks for the file) or off (reports the count).
void captureCommand(Services& s);
// Closes an open capture file (end of the program). Everything written is kept.
void closeCapture(TerminalState& state);

}  // namespace quillon
