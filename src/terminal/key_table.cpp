/*
 * Holds the terminal's key table and derives lookups, key names and the help rows from it. Each
 * row's help text joins that modifier's help pieces in table order, so reordering entries changes
 * the rows. The ALT row also takes its rate keys from the shared rate table.
 */
#include "terminal/key_table.h"

#include <string_view>

#include "core/baud_rates.h"

namespace quillon {
namespace {

using enum KeyAction;
using enum Modifier;

// findKey returns the first match, so a second entry for the same key and modifier would never be
// reached.
constexpr KeyEntry kKeys[] = {
    {None, vk::fn(1), SendByte, 1, "send $01", "F1=$01  "},
    {None, vk::fn(2), SendByte, 2, "send $02", "F2=$02  "},
    {None, vk::fn(3), SendByte, 3, "send $03", "F3=$03  "},
    {None, vk::fn(4), SendByte, 4, "send $04", "F4=$04  "},
    {None, vk::fn(5), SendByte, 5, "send $05", "F5=$05  "},
    {None, vk::fn(6), SendByte, 6, "send $06", "F6=$06  "},
    {None, vk::fn(7), SendByte, 7, "send $07", "F7=$07  "},
    {None, vk::fn(8), SendByte, 8, "send $08", "F8=$08  "},
    {None, vk::fn(9), SendByte, 9, "send $09", "F9=$09  "},
    {None, vk::F10, SendByte, 0, "send $00", "F10=$00"},
    // F12 types nothing under any modifier, so the overview costs the module no byte.
    {Any, vk::F12, Overview, 0, "this overview", ""},

    {Shift, vk::fn(1), View, 0, "view ASCII", "F1-F4=ASC/DEZ/HEX/MIX  "},
    {Shift, vk::fn(2), View, 1, "view DEZ", ""},
    {Shift, vk::fn(3), View, 2, "view HEX", ""},
    {Shift, vk::fn(4), View, 3, "view MIX", ""},
    {Shift, vk::fn(5), CodeTable, 0, "code table on/off", "F5=CodeTable "},
    {Shift, vk::fn(6), RtsCts, 0, "RTS/CTS on/off", "F6=RTS/CTS "},
    {Shift, vk::fn(7), ShortProtocol, 0, "short protocol", "F7/8=Short/Small "},
    {Shift, vk::fn(8), SmallProtocol, 0, "small protocol", ""},
    {Shift, vk::F11, SendLine, 0, "send line", "F11=Line"},

    {Ctrl, vk::fn(1), Hardcopy, 0, "hardcopy", "F1/2=HC/Name "},
    {Ctrl, vk::fn(2), HardcopyName, 0, "hardcopy file name", ""},
    {Ctrl, vk::fn(3), Trace, 0, "trace on/off", "F3=Trace "},
    {Ctrl, vk::fn(4), Clock, 0, "set omniLC clock", "F4=Clock "},
    {Ctrl, vk::fn(6), Rs485Address, 0, "RS485 address", "F6/7=RS485/Scan "},
    {Ctrl, vk::fn(7), Rs485Scan, 0, "RS485 scan", ""},
    {Ctrl, vk::fn(8), SendAgain, 0, "send file again", "F8/9=Re/Send "},
    {Ctrl, vk::fn(9), ChooseFile, 0, "choose file to send", ""},
    {Ctrl, vk::F10, Capture, 0, "capture on/off", "F10/11=Cap/Lua"},
    {Ctrl, vk::F11, RunScript, 0, "run a script", ""},

    {Alt, vk::F4, Quit, 0, "quit", "F4=Exit"},
};

// A help row fills an 80-column screen but its last column, as a line of received bytes does.
constexpr size_t kRowWidth = 79;

// None and Any get no prefix.
const char* rowPrefix(Modifier m) {
  switch (m) {
    case Shift: return "SHIFT+ ";
    case Ctrl: return "CTRL+";
    case Alt: return "ALT+";
    default: return "";
  }
}

std::string pieces(Modifier m) {
  std::string row;
  for (const KeyEntry& e : kKeys)
    if (e.modifier == m) row += e.helpPiece;
  return row;
}

// The rate keys as the ALT row shows them; with the high rates there is only room for
// the rates in hundreds.
std::string rateKeys(bool highBaudRates) {
  std::string keys;
  for (const BaudChoice& c : kBaudChoices) {
    if (isHighBaud(c.rate) && !highBaudRates) continue;
    if (!keys.empty()) keys += ' ';
    keys += c.key;
    // For example, 115200 appears as 1152 and 9600 as 96.
    keys += '=' + std::to_string(highBaudRates ? c.rate / 100 : c.rate);
  }
  return keys;
}

}  // namespace

std::span<const KeyEntry> keyTable() { return kKeys; }

// An exact modifier match is tried first; only then does an Any entry answer, so a dedicated entry
// would take precedence over F12's Any entry.
const KeyEntry* findKey(Modifier modifier, uint16_t key) {
  for (const KeyEntry& e : kKeys)
    if (e.key == key && e.modifier == modifier) return &e;
  for (const KeyEntry& e : kKeys)
    if (e.key == key && e.modifier == Any) return &e;
  return nullptr;
}

std::string keyName(uint16_t key) {
  // Relies on F1 to F12 having consecutive codes: F1 plus 9 gives "F10". Any other key is shown as
  // the single character of its code.
  if (key >= vk::F1 && key <= vk::F12) return "F" + std::to_string(key - vk::F1 + 1);
  return std::string(1, static_cast<char>(key));
}

std::string helpRow(Modifier modifier, bool highBaudRates) {
  std::string row = rowPrefix(modifier);
  // Rows other than ALT are the prefix plus the pieces, with no length check.
  if (modifier != Alt) return row + pieces(modifier);
  // The rates stand centred between the prefix and the ALT keys of the table.
  const std::string keys = pieces(Alt);
  const std::string rates = rateKeys(highBaudRates);
  const size_t used = row.size() + rates.size() + keys.size();
  // When the parts already fill 79 columns no gap is added, and the row may be longer. Otherwise
  // the odd blank goes after the rates: prefix 4, rates 40 and keys 7 use 51, leaving 28, split 14
  // and 14; a gap of 27 would give 13 before and 14 after.
  const size_t gap = used < kRowWidth ? kRowWidth - used : 0;
  row.append(gap / 2, ' ');
  row += rates;
  row.append(gap - gap / 2, ' ');
  return row + keys;
}

}  // namespace quillon
