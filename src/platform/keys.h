#pragma once
#include <cstdint>

namespace quillon {

// Virtual-key codes of the key records (the values Windows uses, so one main loop
// serves both platforms). Kept out of the Win32 macro names on purpose.
namespace vk {
constexpr uint16_t Back = 0x08, Tab = 0x09, Clear = 0x0C, Return = 0x0D;
constexpr uint16_t Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14;
constexpr uint16_t Escape = 0x1B, Space = 0x20;
constexpr uint16_t Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24;
constexpr uint16_t Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28;
constexpr uint16_t Insert = 0x2D, Delete = 0x2E;
constexpr uint16_t Key0 = 0x30;  // '0'..'9' are 0x30..0x39, 'A'..'Z' 0x41..0x5A
constexpr uint16_t KeyA = 0x41;
constexpr uint16_t Numpad0 = 0x60;  // .. Numpad9 = 0x69
constexpr uint16_t Multiply = 0x6A, Add = 0x6B, Separator = 0x6C, Subtract = 0x6D;
constexpr uint16_t Decimal = 0x6E, Divide = 0x6F;
constexpr uint16_t F1 = 0x70;  // .. F12 = 0x7B
constexpr uint16_t F4 = 0x73, F10 = 0x79, F11 = 0x7A, F12 = 0x7B;
constexpr uint16_t NumLock = 0x90, Scroll = 0x91;
constexpr uint16_t LShift = 0xA0, RShift = 0xA1, LControl = 0xA2, RControl = 0xA3;
constexpr uint16_t LMenu = 0xA4, RMenu = 0xA5;
constexpr uint16_t fn(int n) { return static_cast<uint16_t>(F1 + n - 1); }  // fn(1) = F1
}  // namespace vk

// SHIFT, CTRL, ALT and the lock keys: keys that change others but are no key press of
// their own.
constexpr bool isModifierKey(uint16_t v) {
  return v == vk::Shift || v == vk::Control || v == vk::Menu || v == vk::Capital || v == vk::NumLock ||
         v == vk::Scroll || (v >= vk::LShift && v <= vk::RMenu);
}

// Control-key state bits of a key record.
namespace ks {
constexpr uint32_t RightAlt = 0x0001, LeftAlt = 0x0002;
constexpr uint32_t RightCtrl = 0x0004, LeftCtrl = 0x0008;
constexpr uint32_t Shift = 0x0010, NumLock = 0x0020, ScrollLock = 0x0040, CapsLock = 0x0080;
constexpr uint32_t Enhanced = 0x0100;
}  // namespace ks

// One keyboard event as the main loop reads it on every platform.
struct KeyRecord {
  bool keyDown = true;
  uint16_t virtualKey = 0;
  uint8_t character = 0;  // 0 when the key types no character
  uint32_t controlKeyState = 0;
  // The character as the terminal or console delivered it, before it became the byte
  // above (which has no room for most letters): a Unicode code point, or on Windows one
  // UTF-16 unit (a character beyond U+FFFF comes as two records, its surrogate halves).
  // A byte the terminal sent that is no UTF-8 is kept as U+DC80..U+DCFF (0xDC00 + the
  // byte). 0 when not known. A file name is looked for in this form, since that is the
  // one the file system holds; typing still uses `character`.
  char32_t unicode = 0;
};

struct InputEvent {
  enum class Kind : uint8_t { Key, Other };
  Kind kind = Kind::Key;
  KeyRecord key;
  // Part of text the terminal marked as pasted (bracketed paste): certainly not typed.
  bool pasted = false;
};

}  // namespace quillon
