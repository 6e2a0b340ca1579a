#pragma once
#include "terminal/services.h"

namespace quillon {

// CTRL+F6: select the RS485 address the user types.
void selectAddressCommand(Services& s);
// CTRL+F7: scan every address and select the first module found.
void scanAddressesCommand(Services& s);

}  // namespace quillon
