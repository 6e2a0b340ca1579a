#include <windows.h>

#include <cstdio>

#include "host.h"

namespace quillon::sim {

namespace {

Signals* gSignals = nullptr;

BOOL WINAPI onControl(DWORD) {
  if (gSignals) gSignals->stop = 1;
  return TRUE;
}

}  // namespace

void installSignalHandlers(Signals& sig) {
  gSignals = &sig;
  SetConsoleCtrlHandler(&onControl, TRUE);
}

// A module on a serial line needs a pseudo-terminal; on Windows the simulator is a window.
int runPty(const Options&, Line&, Signals&, const EventLog&) {
  std::fprintf(stderr, "quillon-sim: on Windows only --window, --editor and --preview-tool are available\n");
  return 2;
}

DeviceHold::~DeviceHold() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool DeviceHold::take(const std::string& path) {
  if (held_) return true;
  // COM ports are opened by their device name, which also reaches COM10 and above.
  const std::string device = path.rfind("COM", 0) == 0 ? "\\\\.\\" + path : path;
  HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  held_ = true;
  return true;
}

}  // namespace quillon::sim
