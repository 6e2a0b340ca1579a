/*
 * Passes the cursor and screen calls to the console with 1-based coordinates, raising any row or
 * column below 1 to 1.
 */
#include "console/console_ops.h"

namespace quillon {

int cursorRow(Console& console) {
  const int row = console.cursorRow();
  return row >= 1 ? row : 1;
}

void moveCursor(Console& console, int column, int row) {
  if (column < 1) column = 1;
  if (row < 1) row = 1;
  console.moveCursor(column, row);
}

void clearScreen(Console& console) { console.clearScreen(); }

}  // namespace quillon
