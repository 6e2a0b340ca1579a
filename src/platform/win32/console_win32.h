#pragma once
#include <windows.h>

#include "platform/keys.h"

namespace quillon {

// One console input record as the main loop reads it: key records keep their
// virtual-key code, character and control-key state as the console reported them;
// every other record (mouse, focus, buffer size, menu) becomes an Other event.
InputEvent decodeInputRecord(const INPUT_RECORD& record);

}  // namespace quillon
