#pragma once
#include <windows.h>

#include "platform/console.h"
#include "platform/keys.h"

namespace quillon {

// One console input record as the main loop reads it: key records keep their
// virtual-key code, character and control-key state as the console reported them;
// every other record (mouse, focus, buffer size, menu) becomes an Other event.
InputEvent decodeInputRecord(const INPUT_RECORD& record);

// The console input handle a wait can watch (signalled while input records wait), or
// INVALID_HANDLE_VALUE when the console has no input or is not this platform's console.
HANDLE consoleInputHandle(Console& console);

}  // namespace quillon
