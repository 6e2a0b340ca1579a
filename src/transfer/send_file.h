#pragma once
#include <string>

#include "transfer/transfer_services.h"

namespace quillon {

// Sends the file a dropped, pasted or chosen name points at (surrounding double
// quotes stripped, shortcuts followed) to the target; a macro file for an omniLC module
// goes to its SD card and is started. 1 when it was sent. The name is changed in place:
// quotes removed, a shortcut replaced by its target (a macro keeps its own name).
int dispatchFileName(TransferServices& s, std::string& name);
// The same for a name the caller does not keep.
int dispatchFileName(TransferServices& s, const std::string& name);

// Sends one file unchanged: to a simulator by telling it the path (1 also when its
// window is gone), or to the port as a block with progress after the heading
// "send <name> with <n> bytes:     ". 0 with "cannot open file <name>" when it cannot
// be opened, 0 without a message when no port is in use or it cannot be read whole.
// A .lnk name is replaced by its target when it is a shortcut with a local target.
int sendFile(TransferServices& s, std::string& name);

}  // namespace quillon
