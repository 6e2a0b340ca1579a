#pragma once
// What quillon-sim needs of the system it runs on (host_posix.cpp, host_win32.cpp).
#include <cstdint>
#include <string>

#include "transports.h"

namespace quillon::sim {

// Ends the serving loops through sig.stop on the usual requests to stop (Linux: SIGINT,
// SIGTERM, SIGHUP; SIGUSR1/SIGUSR2 pull and replug the line. Windows: CTRL+C, CTRL+BREAK
// and the console closing).
void installSignalHandlers(Signals& sig);

// A device a tool keeps once it has asked for the port, as the real tool would. Taking
// it fails while the terminal still has it; the caller tries again.
class DeviceHold {
 public:
  DeviceHold() = default;
  ~DeviceHold();
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;
  // true once the device is held (also when it already was).
  bool take(const std::string& path);

 private:
  intptr_t handle_ = -1;
  bool held_ = false;
};

}  // namespace quillon::sim
