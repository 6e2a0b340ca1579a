#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quillon {

// The part of a shortcut file the reader looks at: the header, the largest ID list,
// the largest LinkInfo offset and a path all lie within it.
constexpr size_t kShortcutReadLimit = 76 + 2 + 0xFFFF + 0xFFFF + 256;
// Longest target path taken from a shortcut (the name buffer of the file senders).
constexpr size_t kShortcutPathMax = 255;

// The local base path of the target named by a shell-link (.lnk) image of size bytes,
// or nothing when the bytes are no shell link, have no LinkInfo, have a LinkInfo
// without a local base path, or end before the path does. A path without a closing
// zero within kShortcutPathMax bytes is cut there. Reads nothing outside the image.
std::optional<std::string> shortcutTarget(const uint8_t* data, size_t size);

// Replaces name by the target of the shortcut file it names. false, with name left as
// it is, when the file cannot be read or names no local target.
bool resolveShortcut(std::string& name);

}  // namespace quillon
