/*
 * Supplies helpers for the settings record: the identity code table and the bounded list of
 * simulator names.
 */
#include "core/terminal_state.h"

namespace quillon {

CodeTable identityCodeTable() {
  CodeTable table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}

std::string cutText(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

bool TerminalState::addSimulatorName(const std::string& name) {
  // A full list refuses the name rather than replacing one.
  if (simulatorClassNames.size() >= kMaxSimulators) return false;
  simulatorClassNames.push_back(cutText(name, kSimulatorNameLength));
  return true;
}

std::string TerminalState::selectedSimulator() const {
  // An index of -1 or one past the list gives an empty name.
  if (simulatorIndex < 0 || static_cast<size_t>(simulatorIndex) >= simulatorClassNames.size())
    return {};
  return simulatorClassNames[static_cast<size_t>(simulatorIndex)];
}

}  // namespace quillon
