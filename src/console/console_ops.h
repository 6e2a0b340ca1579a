#pragma once
#include "platform/console.h"

namespace quillon {

// Screen operations with 1-based coordinates.
int cursorRow(Console& console);
void moveCursor(Console& console, int column, int row);
void clearScreen(Console& console);

}  // namespace quillon
