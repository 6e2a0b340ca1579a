/*
 * Returns this computer's name, or an empty string when Windows cannot give it.
 */
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace quillon {

std::string hostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  // On success size holds the length without the ending NUL.
  return std::string(name, size);
}

}  // namespace quillon
