#pragma once
// The display modules quillon-sim can stand in for: the rows of the terminal's module
// type table, whose screen formats the simulated modules answer in.
#include <string_view>

#include "hardcopy/module_table.h"

namespace quillon::sim {

using hardcopy::kModuleRows;
using hardcopy::moduleType;
using hardcopy::ModuleType;

// The row with this name (any letter case) or number, or -1.
int findModuleType(std::string_view nameOrNumber);

// The family a row belongs to by its name: "BRD", "vPAN" or "xSLATE".
std::string_view familyOfRow(int row);

}  // namespace quillon::sim
