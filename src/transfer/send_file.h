#pragma once
#include <string>

#include "terminal/services.h"

namespace quillon {

// Sends the file a dropped, pasted or chosen name points at (surrounding double
// quotes stripped, shortcuts followed) to the target. 1 when it was sent.
int dispatchFileName(Services& s, const std::string& name);

}  // namespace quillon
