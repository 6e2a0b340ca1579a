#pragma once
#include <windows.h>

#include <string>

namespace quillon {

// The text Windows gives for an error code, in one line and with the code, for messages
// to the user: "Access is denied (error 5)". English where the system has it, so that a
// report reads the same on any machine; else the system's language.
std::string windowsErrorText(DWORD code);

}  // namespace quillon
