#pragma once
#include <memory>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_arrivals.h"
#include "platform/serial_device.h"
#include "platform/window_bus.h"

namespace quillon {

// The main loop's sleep: it ends early when something may need the loop, so that an
// idle terminal sleeps long and still answers at once.
class EventWait {
 public:
  virtual ~EventWait() = default;
  // Blocks at most timeoutMs (0: only looks) until console input, bytes or a hang-up
  // at the open serial device, a message for this process, or a window appearing or
  // going away on the bus. true when woken early, false when the time ran out. Nothing
  // is consumed: the caller then asks each source as usual.
  virtual bool wait(int timeoutMs) = 0;
  // true when every source that can change is watched, so a long wait misses nothing;
  // false when some source can only be polled (the caller then keeps short waits).
  virtual bool watchesAll() const = 0;
};

// A wait that watches nothing and sleeps the time out: the behaviour of a platform
// without a wait of its own, and of tests on a manual clock.
class SleepingEventWait final : public EventWait {
 public:
  explicit SleepingEventWait(Clock& clock) : clock_(clock) {}
  bool wait(int timeoutMs) override {
    clock_.sleep(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0u);
    return false;
  }
  bool watchesAll() const override { return false; }

 private:
  Clock& clock_;
};

// The wait of this platform on these sources (each must outlive it). Where the
// platform cannot wait on them, the result sleeps the time out and watches nothing.
// arrivals, when given, also ends the wait while it watches (its news is left for it).
std::unique_ptr<EventWait> makeEventWait(Console& console, SerialDevice& device, WindowBus& bus,
                                         PortArrivals* arrivals = nullptr);

}  // namespace quillon
