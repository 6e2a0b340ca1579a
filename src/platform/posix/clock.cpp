/*
 * Gives a monotonic millisecond count and a Clock built on it; milliseconds() cuts the count to 32
 * bits, so times compare only by their difference.
 */
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <memory>

#include "platform/platform.h"

namespace quillon {

uint64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {

// Monotonic, so a change of the wall clock never stretches or cuts a time-out.
class SystemClock : public Clock {
 public:
  uint32_t milliseconds() override { return static_cast<uint32_t>(monotonicMs()); }
  void sleep(uint32_t ms) override {
    // A zero wait yields the processor instead of sleeping.
    if (ms == 0) {
      sched_yield();
      return;
    }
    // 1500 ms becomes 1 s and 500000000 ns; after a signal, the loop sleeps only the time left in
    // rest.
    timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rest{};
    while (nanosleep(&want, &rest) == -1 && errno == EINTR) want = rest;
  }
  void yield() override { sched_yield(); }
};

}  // namespace

std::unique_ptr<Clock> makeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace quillon
