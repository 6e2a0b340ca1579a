#pragma once
#include <cstdint>

namespace quillon {

// Milliseconds, sleeping and yielding. Everything that waits goes through this so
// that tests can run time-outs without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  // A free-running millisecond counter (wraps at 2^32). Never blocks.
  virtual uint32_t milliseconds() = 0;
  // Blocks the caller for about ms milliseconds (0: give up the rest of the time slice).
  virtual void sleep(uint32_t ms) = 0;
  // Gives the processor away once without a noticeable delay.
  virtual void yield() { sleep(0); }
};

}  // namespace quillon
