/*
 * Maps POSIX signals onto the Signals flags that the serving loops poll, and holds a serial device
 * exclusively for DeviceHold. The handler can only reach the Signals through a file-scope pointer,
 * which installSignalHandlers sets.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "host.h"

namespace quillon::sim {

namespace {

// Signal handlers can only reach process-wide flags.
Signals* gSignals = nullptr;

void onSignal(int s) {
  if (!gSignals) return;
  if (s == SIGUSR1) gSignals->unplug = 1;
  else if (s == SIGUSR2) gSignals->replug = 1;
  else gSignals->stop = 1;
}

}  // namespace

void installSignalHandlers(Signals& sig) {
  gSignals = &sig;
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaction(s, &sa, nullptr);
  // Ignoring SIGPIPE makes a write to a closed peer fail with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

DeviceHold::~DeviceHold() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool DeviceHold::take(const std::string& path) {
  if (held_) return true;
  if (handle_ < 0) handle_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  // The descriptor stays open after a failed lock, so a later take only retries flock; TIOCEXCL
  // then refuses further opens of the terminal.
  if (handle_ >= 0 && flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) {
    ioctl(static_cast<int>(handle_), TIOCEXCL);
    held_ = true;
  }
  return held_;
}

}  // namespace quillon::sim
