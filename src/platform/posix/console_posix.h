#pragma once
#include <memory>

#include "platform/console.h"

namespace quillon::posix {

struct ConsoleOptions {
  int inFd = 0;
  int outFd = 1;
  // How long to wait at start for the terminal to answer whether it speaks the kitty
  // keyboard protocol (it answers at once if it does; the device-attributes answer
  // ends the wait early on every other terminal).
  int queryTimeoutMs = 200;
};

// The console on these descriptors. Raw mode and the terminal's input modes are set
// only when inFd is a terminal; control sequences are written only when outFd is one.
std::unique_ptr<Console> makeConsole(const ConsoleOptions& options);

// For a wait on several descriptors, of a console made here (else -1): its input
// descriptor, -1 once input has ended; and the milliseconds until a key sequence it
// holds must be decided (a lone ESC or a sequence's head), -1 when none is held.
int consoleInputFd(Console& console);
int consoleDecisionMs(Console& console);

}  // namespace quillon::posix
