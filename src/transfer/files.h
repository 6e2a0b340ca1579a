#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// true when name ends in ext (".lnk"), letters compared without case.
bool hasExtension(std::string_view name, std::string_view ext);

enum class FileRead {
  Done,
  CannotOpen,  // missing, a folder, or not readable
  Failed,      // larger than allowed, no memory for it, or changed size while read
};
// Reads the whole file into buffer, at most maxSize bytes.
FileRead readWholeFile(const std::string& name, uint64_t maxSize, std::vector<uint8_t>& buffer);

}  // namespace quillon
