#include <windows.h>
#include <mmsystem.h>

#include <memory>

#include "platform/platform.h"

namespace quillon {

// 64 bits, so it never wraps; its ticks are coarser (about 16 ms) than the Clock's,
// which is fine for the bounded waits that use it.
uint64_t monotonicMs() { return GetTickCount64(); }

namespace {

// timeGetTime counts milliseconds since boot and wraps after 49 days; callers only look
// at differences, so the wrap does no harm. Its resolution is raised to 1 ms for the
// run, because the 10 ms ticks of the link layer need the clock to move in time.
class Win32Clock : public Clock {
 public:
  Win32Clock() { precise_ = timeBeginPeriod(1) == TIMERR_NOERROR; }
  ~Win32Clock() override {
    if (precise_) timeEndPeriod(1);
  }
  uint32_t milliseconds() override { return static_cast<uint32_t>(timeGetTime()); }
  void sleep(uint32_t ms) override { Sleep(ms); }
  void yield() override { Sleep(0); }

 private:
  bool precise_ = false;
};

}  // namespace

std::unique_ptr<Clock> makeSystemClock() { return std::make_unique<Win32Clock>(); }

}  // namespace quillon
