#include "platform/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace quillon {

FileIdentity fileIdentity(const std::string& name) {
  FileIdentity id;
  struct stat st {};
  // stat follows links, so a link and the file it names are one file.
  if (::stat(name.c_str(), &st) == 0) {
    id.exists = true;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return id;
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  if (ec) p = std::filesystem::absolute(name, ec).lexically_normal();
  id.path = p.string();
  return id;
}

}  // namespace quillon
