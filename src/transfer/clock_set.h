#pragma once
#include <ctime>
#include <functional>
#include <optional>

#include "transfer/transfer_services.h"

namespace quillon {

// Where the PC's local time comes from: a broken-down time as std::localtime gives it
// (tm_mon counts from 0, tm_year from 1900), or nothing when it cannot be read.
using LocalTimeSource = std::function<std::optional<std::tm>()>;

// The PC clock in local time (time zone and daylight saving applied).
std::optional<std::tm> pcLocalTime();

// Sets the clock of an omniLC module (moduleKind 2) to the local time, between two
// texts that make the module show its clock before and after; with any other module
// nothing is sent. Two data frames; nothing is printed. When the local time cannot be
// read, the clock is left alone. true when both frames were acknowledged (the
// interactive command goes on either way; an unattended run reports a refusal).
bool setModuleClock(TransferServices& s, const LocalTimeSource& now = pcLocalTime);

}  // namespace quillon
