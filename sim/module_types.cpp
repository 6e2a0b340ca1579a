/*
 * Looks up rows of the module type table, either by a one- or two-digit row number or by a name
 * compared without regard to letter case, and sorts a row into a family by the start of its name.
 */
#include "module_types.h"

#include <cctype>

namespace quillon::sim {

int findModuleType(std::string_view s) {
  if (!s.empty() && s.size() <= 2 && std::isdigit(static_cast<unsigned char>(s[0])) &&
      std::isdigit(static_cast<unsigned char>(s.back()))) {
    const int n = s.size() == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');
    // "07" gives row 7. A number past the table's last row gives -1 at once, without trying the
    // names.
    return n < static_cast<int>(kModuleRows.size()) ? n : -1;
  }
  for (size_t i = 0; i < kModuleRows.size(); ++i) {
    const std::string_view name = kModuleRows[i].type.name;
    if (name.size() != s.size()) continue;
    bool same = true;
    for (size_t k = 0; k < s.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(name[k])) ==
             std::tolower(static_cast<unsigned char>(s[k]));
    if (same) return static_cast<int>(i);
  }
  return -1;
}

std::string_view familyOfRow(int row) {
  const std::string_view name = moduleType(row).name;
  if (name.substr(0, 4) == "vPAN") return "vPAN";
  if (name.substr(0, 6) == "xSLATE") return "xSLATE";
  // Any name that starts with neither "vPAN" nor "xSLATE" counts as BRD, so this never gives
  // "omniLC".
  return "BRD";
}

}  // namespace quillon::sim
