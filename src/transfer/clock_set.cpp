#include "transfer/clock_set.h"

#include <cstdint>
#include <string>

namespace quillon {

namespace {

// The module formats these itself from its own clock: the percent signs are its own.
constexpr const char* kShowOld = "#ODI0\n#YDO1\n#YPA12\nold: #YPD'%h:%m:%s  %D.%M:%Y'\n";
constexpr const char* kShowNew = "\r\nnew: #YPD'%h:%m:%s  %D.%M:%Y'\n";

}  // namespace

std::optional<std::tm> pcLocalTime() {
  const std::time_t t = std::time(nullptr);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // The program has one thread; the shared result is copied before anything else runs.
  const std::tm* local = std::localtime(&t);
  if (!local) return std::nullopt;
  return *local;
}

bool setModuleClock(TransferServices& s, const LocalTimeSource& now) {
  if (s.state.moduleKind != 2) return false;
  // Bytes still coming from before are the module's text, not its acknowledgement.
  s.protocol.settleLine();
  const bool shown = sendText(s, kShowOld);
  // A module that stayed silent through the first frame and its repeats would stay so
  // through the second.
  if (!shown && s.protocol.lastFrameUnheard()) return false;
  // Read after the first frame went out, so the time set is as fresh as it can be.
  const std::optional<std::tm> t = now ? now() : std::nullopt;
  if (!t) return false;
  const std::string set = "#WTD" + std::to_string(t->tm_hour) + "," + std::to_string(t->tm_min) + "," +
                          std::to_string(t->tm_sec) + "," + std::to_string(t->tm_mday) + "," +
                          std::to_string(t->tm_mon + 1) + "," + std::to_string(t->tm_year + 1900LL) +
                          ",1\n";
  return sendText(s, set + kShowNew) && shown;
}

}  // namespace quillon
