#pragma once
#include <cstdint>

#include "terminal/services.h"

namespace quillon {

// One typed byte to the target as a key sends it: through the code table when it came
// from a character key and the table is on, then to the selected simulator window
// (unless toSimulator is false: the hardcopy tool has it) and to the port, framed in
// the protocol's modes; a CR is followed by an LF. nullptr when it went out, else the
// message that tells why not ("Timeout?" in the frames, "Timeout/CTS?" raw).
const char* typeByte(Services& s, uint8_t b, bool characterKey, bool toSimulator = true);

}  // namespace quillon
