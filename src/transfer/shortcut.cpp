/*
 * Extracts the local target path from a shell-link image, and from a file on disk for
 * resolveShortcut. shortcutTarget walks the fixed header and skips the optional ID list by its
 * 16-bit length. It then reads the LinkInfo flags and the local base path offset, checking each
 * step against size so that no read leaves the image. resolveShortcut reads at most
 * kShortcutReadLimit bytes and hands them to it.
 */
#include "transfer/shortcut.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace quillon {

namespace {
constexpr size_t kHeaderSize = 76;
constexpr std::array<uint8_t, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint8_t kHasIdList = 0x01;
constexpr uint8_t kHasLinkInfo = 0x02;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr size_t kLinkInfoHead = 20;

// Little-endian readers; the callers first check that the bytes lie within the image.
uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

std::optional<std::string> shortcutTarget(const uint8_t* data, size_t size) {
  if (size < kHeaderSize || le32(data) != kHeaderSize) return std::nullopt;
  if (!std::equal(kLinkClsid.begin(), kLinkClsid.end(), data + 4)) return std::nullopt;
  const uint8_t flags = data[20];
  size_t pos = kHeaderSize;
  if (flags & kHasIdList) {
    if (size - pos < 2) return std::nullopt;
    // The ID list is a 16-bit size followed by that many bytes, so pos may now lie past size; the
    // check on pos below catches that before anything at pos is read.
    pos += 2 + le16(data + pos);
  }
  // Without these two flags the bytes where a path would stand belong to something
  // else (a network-only LinkInfo, string data, extra blocks): no target to follow.
  if (!(flags & kHasLinkInfo)) return std::nullopt;
  if (pos > size || size - pos < kLinkInfoHead) return std::nullopt;
  const uint8_t* info = data + pos;
  if (!(le32(info + 8) & kVolumeIdAndLocalBasePath)) return std::nullopt;
  const size_t offset = le16(info + 16);
  // The offset counts from the start of LinkInfo and must point past its 20-byte head and still
  // inside the image.
  if (offset < kLinkInfoHead || offset >= size - pos) return std::nullopt;
  const uint8_t* path = info + offset;
  const size_t available = std::min(size - pos - offset, kShortcutPathMax);
  const uint8_t* end = std::find(path, path + available, uint8_t{0});
  // No zero within the bytes left before the image ends means the path was cut off. When available
  // reaches kShortcutPathMax, the path is instead taken as its first 255 bytes.
  if (end == path + available && available < kShortcutPathMax) return std::nullopt;  // truncated
  if (end == path) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(path), static_cast<size_t>(end - path));
}

bool resolveShortcut(std::string& name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> image(kShortcutReadLimit);
  file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const auto got = static_cast<size_t>(file.gcount());
  const auto target = shortcutTarget(image.data(), got);
  if (!target) return false;
  name = *target;
  return true;
}

}  // namespace quillon
