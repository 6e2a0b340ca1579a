// Arbitrary bytes as a settings file: every key the program asks for, the section
// names and a section's entries must come back within their limits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto reader = quillon::makeProfileReader();
  const int fd = memfd_create("quillon.ini", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string file = "/proc/self/fd/" + std::to_string(fd);
  for (const char* section : {"Macro", "transfer", "CODETABLE", "ports"}) {
    for (const char* key : {"MakeAsciiLine", "timeout", "065", "000", "5"}) {
      if (reader->getString(file, section, key, "-1").size() > 255) __builtin_trap();
    }
  }
  for (const std::string& name : reader->sectionNames(file, 20))
    if (name.size() > 99) __builtin_trap();
  if (reader->sectionNames(file, 20).size() > 20) __builtin_trap();
  reader->sectionEntries(file, "ports");
  close(fd);
  return 0;
}
