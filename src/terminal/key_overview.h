#pragma once
#include <string>
#include <vector>

#include "terminal/services.h"

namespace quillon {

// The F12 screen: every key with its SHIFT, CTRL and ALT meanings, and the current state
// (port and rate, view, protocol, module, capture file, code table, handshake). It is the
// way to every key in terminals that do not report lone modifier keys, and a way out
// where the desktop takes ALT+F4.

// The overview's lines for this state, each at most 80 characters.
std::vector<std::string> keyOverviewLines(const Services& s);

// Shows the overview over the whole screen and waits for the user: ESC or F12 returns
// false (back to the terminal), Q or ALT+F4 returns true (the user quits, as with
// ALT+F4 in the terminal). The end of console input returns false. The caller redraws
// the terminal's screen.
bool runKeyOverview(Services& s);

}  // namespace quillon
