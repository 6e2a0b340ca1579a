#include <windows.h>

#include <memory>

#include "platform/event_wait.h"
#include "platform/win32/console_win32.h"
#include "platform/win32/serial_device_win32.h"
#include "platform/win32/tcp_socket_win32.h"

namespace quillon {
namespace {

// Sleeps in MsgWaitForMultipleObjectsEx on the console input handle, the open COM
// port's arrival event (or a network port's socket event) and this thread's message
// queue: a key, a mouse or focus record, bytes at the port, a message posted or sent to
// the bus window (which lives on this thread) all end the wait at once.
//
// Windows that appear on the desktop are not watched. The loop needs them only to hand
// an open port over, or while a simulator is its target, and in both cases it keeps
// its short steps anyway.
class Win32EventWait final : public EventWait {
 public:
  Win32EventWait(Console& console, SerialDevice& device)
      : console_(console), device_(device) {}

  bool wait(int timeoutMs) override {
    const DWORD ms = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
    HANDLE handles[2];
    DWORD count = 0;
    if (device_.isOpen()) {
      bool ready = false;
      HANDLE arrival = nullptr;
      if (Win32SerialDevice* port = comPort())
        arrival = port->arrivalEvent(ready);
      else if (Win32SocketWait* socket = connection())
        arrival = socket->arrivalEvent(ready);
      if (ready) return true;
      // A port that cannot be waited on is polled by the loop in short steps; a plain
      // sleep is the cheaper step there (under wine each wait on the console is
      // several round trips to its server).
      if (!arrival) {
        ::Sleep(ms);
        return false;
      }
      handles[count++] = arrival;
    }
    // Records the console already holds (a key's repeats) would not signal the handle.
    if (console_.waitingEvents() > 0) return true;
    const HANDLE in = consoleInputHandle(console_);
    if (in != INVALID_HANDLE_VALUE) handles[count++] = in;
    // MWMO_INPUTAVAILABLE: a message that is already queued but not yet taken ends the
    // wait too, not only one that arrives during it.
    const DWORD r = MsgWaitForMultipleObjectsEx(count, count ? handles : nullptr, ms, QS_ALLINPUT,
                                                MWMO_INPUTAVAILABLE);
    if (r == WAIT_FAILED) {
      // A wait the system refuses would return at once on every pass: sleep instead.
      ::Sleep(ms);
      return false;
    }
    return r != WAIT_TIMEOUT;
  }

  bool watchesAll() const override {
    if (consoleInputHandle(console_) == INVALID_HANDLE_VALUE) return false;
    Win32SerialDevice* port = comPort();
    Win32SocketWait* socket = connection();
    return !device_.isOpen() || (port && port->canWaitForArrival()) || (socket && socket->canWaitForArrival());
  }

 private:
  // The device in use when it is a COM port of this system; null for any other.
  Win32SerialDevice* comPort() const { return dynamic_cast<Win32SerialDevice*>(device_.waitTarget()); }
  // The connection of a network port in use; null for any other device.
  Win32SocketWait* connection() const { return dynamic_cast<Win32SocketWait*>(device_.waitTarget()->socket()); }

  Console& console_;
  SerialDevice& device_;
};

}  // namespace

std::unique_ptr<EventWait> makeEventWait(Console& console, SerialDevice& device, WindowBus&, PortArrivals*) {
  return std::make_unique<Win32EventWait>(console, device);
}

}  // namespace quillon
