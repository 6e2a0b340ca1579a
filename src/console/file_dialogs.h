#pragma once
#include <string>

#include "platform/console.h"

namespace quillon {

// The three file questions. Each asks on the console's bottom line with the
// remembered path prefilled; non-zero when the user confirmed, and the choice is then
// in buffer (at most 255 characters). On cancel buffer is left alone.
int chooseHardcopyName(Console& console, std::string& buffer, const std::string& remembered);
int chooseCaptureFile(Console& console, std::string& buffer, const std::string& remembered);
// The chosen file must exist; a name that does not is refused with a message and asked again.
int chooseFileToSend(Console& console, std::string& buffer, const std::string& remembered);

// Cuts the extension of the last part of a path ("D:\out.old\screen" keeps its dot, so
// does ".hidden"); "/" and "\" both separate.
std::string stripBitmapExtension(const std::string& path);

}  // namespace quillon
