#pragma once
// Key records as compact text for test expectations.
#include <string>

#include "platform/keys.h"

namespace quillon::posix {

// Events as compact text: "+F1/C" is F1 pressed with left CTRL, "-A=97" the release
// of A typing 'a'. States: S shift, A left ALT, a right ALT, C left CTRL, c right CTRL.
inline std::string vkName(uint16_t v) {
  if (v >= vk::KeyA && v < vk::KeyA + 26) return std::string(1, static_cast<char>(v));
  if (v >= vk::Key0 && v <= vk::Key0 + 9) return std::string(1, static_cast<char>(v));
  if (v >= vk::Numpad0 && v <= vk::Numpad0 + 9) return "KP" + std::to_string(v - vk::Numpad0);
  if (v >= vk::F1 && v < vk::F1 + 24) return "F" + std::to_string(v - vk::F1 + 1);
  switch (v) {
    case 0: return "_";
    case vk::Back: return "Back";
    case vk::Tab: return "Tab";
    case vk::Clear: return "Clear";
    case vk::Return: return "Return";
    case vk::Shift: return "Shift";
    case vk::Control: return "Control";
    case vk::Menu: return "Menu";
    case vk::Escape: return "Escape";
    case vk::Space: return "Space";
    case vk::Prior: return "PgUp";
    case vk::Next: return "PgDn";
    case vk::End: return "End";
    case vk::Home: return "Home";
    case vk::Left: return "Left";
    case vk::Up: return "Up";
    case vk::Right: return "Right";
    case vk::Down: return "Down";
    case vk::Insert: return "Insert";
    case vk::Delete: return "Delete";
    case vk::Multiply: return "KP*";
    case vk::Subtract: return "KP-";
    default: return "vk" + std::to_string(v);
  }
}

inline std::string describe(const InputEvent& ev) {
  std::string s = ev.key.keyDown ? "+" : "-";
  s += vkName(ev.key.virtualKey);
  if (ev.key.character) s += "=" + std::to_string(ev.key.character);
  const uint32_t st = ev.key.controlKeyState;
  std::string mods;
  if (st & ks::Shift) mods += 'S';
  if (st & ks::LeftAlt) mods += 'A';
  if (st & ks::RightAlt) mods += 'a';
  if (st & ks::LeftCtrl) mods += 'C';
  if (st & ks::RightCtrl) mods += 'c';
  if (!mods.empty()) s += "/" + mods;
  if (ev.pasted) s += "*";
  return s;
}

}  // namespace quillon::posix
