#pragma once
#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace quillon::test {

// A clock the test drives. Every reading advances it by `step` ms so that waiting
// loops make progress without real time passing; sleep() advances by the time slept,
// yield() only counts.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint32_t start = 1000, uint32_t step = 1) : now_(start), step_(step) {}
  uint32_t milliseconds() override {
    const uint32_t t = now_;
    now_ += step_;
    ++readings;
    return t;
  }
  void sleep(uint32_t ms) override {
    now_ += ms;
    slept += ms;
    ++sleeps;
    if (onSleep) onSleep(ms);
  }
  void yield() override {
    ++yields;
    if (onYield) onYield();
  }
  void advance(uint32_t ms) { now_ += ms; }
  uint32_t now() const { return now_; }
  void setStep(uint32_t step) { step_ = step; }

  uint64_t slept = 0;
  uint64_t sleeps = 0;
  uint64_t yields = 0;
  uint64_t readings = 0;
  // Let a test act "while" time passes (deliver bytes, raise CTS, ...).
  std::function<void(uint32_t)> onSleep;
  std::function<void()> onYield;

 private:
  uint32_t now_;
  uint32_t step_;
};

}  // namespace quillon::test
