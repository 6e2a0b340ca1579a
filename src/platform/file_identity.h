#pragma once
#include <cstdint>
#include <string>

namespace quillon {

// What tells one file from another, whichever name leads to it: a relative or an
// absolute name, a link, another spelling of a folder.
struct FileIdentity {
  // The file exists; volume and index then name it on this machine.
  bool exists = false;
  uint64_t volume = 0;
  uint64_t index = 0;
  // A file that does not exist yet: its absolute name, folders resolved as far as they
  // exist, in the form this system compares names in (Windows: without case).
  std::string path;
};

// The identity of the file a name (narrow, as fopen takes it) leads to. Never fails
// and never blocks longer than a look at the file system: a name that leads nowhere
// yet gives its absolute path.
// POSIX: st_dev and st_ino. Windows: the volume's serial number and the file index.
FileIdentity fileIdentity(const std::string& name);

// Whether two identities are the same file: the same volume and index, or for files
// not there yet the same absolute name.
inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  return a.exists ? a.volume == b.volume && a.index == b.index : a.path == b.path;
}

}  // namespace quillon
