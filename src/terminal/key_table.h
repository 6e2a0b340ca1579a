#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/keys.h"

namespace quillon {

// The modifier a key is pressed with. Alt is the left ALT only: the right one (AltGr)
// types characters. Any: the key does the same with every modifier.
enum class Modifier : uint8_t { None, Shift, Ctrl, Alt, Any };

// What a key of the table does; arg of the entry gives the byte or the view.
enum class KeyAction : uint8_t {
  SendByte,
  View,
  CodeTable,
  RtsCts,
  ShortProtocol,
  SmallProtocol,
  Hardcopy,
  HardcopyName,
  Trace,
  Clock,
  Rs485Address,
  Rs485Scan,
  SendAgain,
  ChooseFile,
  Capture,
  RunScript,
  SendLine,
  Quit,
  Overview,
};

// One key of the terminal: the dispatch, the help rows and the F12 overview are made
// from these, so a key is described once. The rate keys (ALT+digit) come from the rate
// table, which the connection chooser shares.
struct KeyEntry {
  Modifier modifier;
  uint16_t key;  // virtual key
  KeyAction action;
  int arg;
  const char* label;  // what the key does, in the overview's words
  // The key's part of its modifier's help row, in row order. The rows are 79 columns,
  // so neighbouring keys share a piece ("F1-F4=..."): the first names them all, the
  // others have "".
  const char* helpPiece;
};

std::span<const KeyEntry> keyTable();
// The entry for the key pressed with the modifier, or nullptr.
const KeyEntry* findKey(Modifier modifier, uint16_t key);
// "F1" .. "F12" for the function keys.
std::string keyName(uint16_t key);

// The help row of a modifier (None: the function keys). The ALT row lists the rates the
// port takes.
std::string helpRow(Modifier modifier, bool highBaudRates);

}  // namespace quillon
