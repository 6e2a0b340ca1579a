#include <windows.h>

#include <memory>

#include "platform/event_wait.h"
#include "platform/win32/console_win32.h"

namespace quillon {
namespace {

// Sleeps in MsgWaitForMultipleObjectsEx on the console input handle and this thread's
// message queue: a key, a mouse or focus record, a message posted or sent to the bus
// window (which lives on this thread) all end the wait at once.
//
// The COM port is not among the handles. It is opened for synchronous reads and
// writes, and on such a handle WaitCommEvent blocks without a bound; an overlapped
// handle would need every read and write rewritten around OVERLAPPED. So while a port
// is open this wait does not claim to watch everything, and the loop keeps its short
// steps (it still wakes at once for keys and messages).
//
// Windows that appear on the desktop are not watched either. The loop needs them only
// to hand an open port over, or while a simulator is its target, and in both cases it
// keeps its short steps anyway.
class Win32EventWait final : public EventWait {
 public:
  Win32EventWait(Console& console, SerialDevice& device) : console_(console), device_(device) {}

  bool wait(int timeoutMs) override {
    const DWORD ms = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
    // With a port open the loop keeps its short steps anyway; a plain sleep is the
    // cheaper step there (under wine each wait on the console is several round trips
    // to its server).
    if (device_.isOpen()) {
      ::Sleep(ms);
      return false;
    }
    // Records the console already holds (a key's repeats) would not signal the handle.
    if (console_.waitingEvents() > 0) return true;
    const HANDLE in = consoleInputHandle(console_);
    const DWORD count = in != INVALID_HANDLE_VALUE ? 1 : 0;
    // MWMO_INPUTAVAILABLE: a message that is already queued but not yet taken ends the
    // wait too, not only one that arrives during it.
    const DWORD r = MsgWaitForMultipleObjectsEx(count, count ? &in : nullptr, ms, QS_ALLINPUT,
                                                MWMO_INPUTAVAILABLE);
    if (r == WAIT_FAILED) {
      // A wait the system refuses would return at once on every pass: sleep instead.
      ::Sleep(ms);
      return false;
    }
    return r != WAIT_TIMEOUT;
  }

  bool watchesAll() const override {
    return consoleInputHandle(console_) != INVALID_HANDLE_VALUE && !device_.isOpen();
  }

 private:
  Console& console_;
  SerialDevice& device_;
};

}  // namespace

std::unique_ptr<EventWait> makeEventWait(Console& console, SerialDevice& device, WindowBus&) {
  return std::make_unique<Win32EventWait>(console, device);
}

}  // namespace quillon
