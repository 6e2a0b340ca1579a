/*
 * Compares file-name endings without case, and reads a whole file into memory after measuring it
 * by seeking to its end. Failures are sorted into cannot-open (a folder, unopenable or
 * unmeasurable) and failed (too large, no memory, or a short read).
 */
#include "transfer/files.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>

namespace quillon {

bool hasExtension(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  // Only A to Z are folded, so other letters must match exactly; an empty ext matches any name.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::string_view tail = name.substr(name.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i)
    if (lower(tail[i]) != lower(ext[i])) return false;
  return true;
}

FileRead readWholeFile(const std::string& name, uint64_t maxSize, std::vector<uint8_t>& buffer) {
  std::error_code ec;
  // A folder opens as a stream on some systems but is no file.
  if (std::filesystem::is_directory(name, ec)) return FileRead::CannotOpen;
  std::ifstream file(name, std::ios::binary);
  if (!file.is_open()) return FileRead::CannotOpen;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (!file || size < 0) return FileRead::CannotOpen;
  // The limit is checked before the buffer is sized, so an oversized file never allocates.
  if (static_cast<uint64_t>(size) > maxSize) return FileRead::Failed;
  try {
    buffer.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return FileRead::Failed;
  } catch (const std::length_error&) {
    return FileRead::Failed;
  }
  file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
  // A file that changed size under us is not taken in part.
  return file.gcount() == size ? FileRead::Done : FileRead::Failed;
}

}  // namespace quillon
