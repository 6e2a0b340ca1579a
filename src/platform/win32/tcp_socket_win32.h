#pragma once
#include <winsock2.h>

#include "platform/tcp_socket.h"

namespace quillon {

// What the main loop's wait needs of a connection of this system: an event to sleep on
// that is set when bytes arrive or the server closes, so an idle network port costs no
// polling.
class Win32SocketWait {
 public:
  virtual ~Win32SocketWait() = default;
  // The event, taken down for the next arrival; ready: something is there already, no
  // need to sleep. nullptr when the system gives none (the loop then polls).
  virtual HANDLE arrivalEvent(bool& ready) = 0;
  // false once the system refused the event for this connection.
  virtual bool canWaitForArrival() const = 0;
};

}  // namespace quillon
