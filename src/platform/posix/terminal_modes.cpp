/*
 * Keeps one process-wide record of how to put the terminal back (the saved input modes and the
 * bytes to write) and plays it back once: from disarm(), from an atexit hook, or from the handlers
 * of fatal and terminating signals. arm() fills the record and installs the handlers the first
 * time it runs, and setUndo and setExitFlush change the record later. Every writer blocks all
 * signals while it changes the record, so a handler never sees it half updated. restoreRecord
 * clears armed before it writes, so whichever path runs first does the restore and the others find
 * nothing to do.
 */
#include "platform/posix/terminal_modes.h"

#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include <pthread.h>

#include <unistd.h>

namespace quillon::posix::terminal_restore {
namespace {

// Reached from signal handlers: plain data, written only with signals blocked.
struct Record {
  volatile sig_atomic_t armed = 0;
  pid_t owner = 0;  // a forked child that exits must not restore its parent's terminal
  int inFd = -1;
  int outFd = -1;
  bool haveModes = false;
  termios modes{};
  char undo[256] = {};
  size_t undoLength = 0;
  void (*exitFlush)(void*) = nullptr;
  void* exitFlushContext = nullptr;
};
Record record;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t handlersInstalled = 0;

void restoreRecord() {
  if (!record.armed || ::getpid() != record.owner) return;
  // Cleared before anything is written, so a signal arriving during the restore, or the atexit
  // hook after a disarm(), finds nothing left to do.
  record.armed = 0;
  if (record.outFd >= 0 && record.undoLength > 0) {
    size_t done = 0;
    // Retries short writes until every undo byte is out; an error or a zero-byte write ends the
    // loop, and the modes are restored all the same.
    while (done < record.undoLength) {
      const ssize_t n = ::write(record.outFd, record.undo + done, record.undoLength - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  if (record.haveModes) ::tcsetattr(record.inFd, TCSANOW, &record.modes);
}

void onTerminate(int sig) {
  // write and tcsetattr may change errno; it is put back for the code the signal interrupted.
  const int savedErrno = errno;
  restoreRecord();
  errno = savedErrno;
  // SA_RESETHAND put the default action back; the signal is blocked while we run,
  // so it is delivered with that action as soon as this handler returns.
  ::raise(sig);
}

void onResize(int) { resized = 1; }

void onExit() {
  if (!record.armed || ::getpid() != record.owner) return;
  if (record.exitFlush) record.exitFlush(record.exitFlushContext);
  restoreRecord();
}

class SignalBlock {
 public:
  SignalBlock() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void installIfDefault(int sig, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) != 0) return;
  // Ignored by the parent, or handled already (a sanitizer): leave it alone.
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void installHandlers() {
  // Runs its body once per process, so onExit is registered with atexit a single time however
  // often arm() is called.
  if (handlersInstalled) return;
  handlersInstalled = 1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    installIfDefault(sig, onTerminate, static_cast<int>(SA_RESETHAND));
  installIfDefault(SIGWINCH, onResize, SA_RESTART);
  std::atexit(onExit);
}

void copyUndo(std::string_view undo) {
  // Keeps at most 255 bytes: 300 bytes give 255, 10 give 10.
  const size_t n = undo.size() < sizeof record.undo ? undo.size() : sizeof record.undo - 1;
  std::memcpy(record.undo, undo.data(), n);
  record.undoLength = n;
}

}  // namespace

bool arm(int inFd, const termios* modes, int outFd, std::string_view undo) {
  SignalBlock block;
  // Only a record armed by this very process refuses; in a forked child the parent's record is
  // taken over.
  if (record.armed && record.owner == ::getpid()) return false;
  record.owner = ::getpid();
  record.inFd = inFd;
  record.outFd = outFd;
  record.haveModes = modes != nullptr;
  if (modes) record.modes = *modes;
  copyUndo(undo);
  record.armed = 1;
  installHandlers();
  return true;
}

void setUndo(std::string_view undo) {
  SignalBlock block;
  copyUndo(undo);
}

void setExitFlush(void (*flush)(void*), void* context) {
  SignalBlock block;
  record.exitFlush = flush;
  record.exitFlushContext = context;
}

// restoreRecord returns at once when nothing is armed, so a second disarm() only clears the flush.
void disarm() {
  SignalBlock block;
  record.exitFlush = nullptr;
  record.exitFlushContext = nullptr;
  restoreRecord();
}

bool takeResized() {
  // A resize that lands between the test and the clear is folded into this same true.
  if (!resized) return false;
  resized = 0;
  return true;
}

}  // namespace quillon::posix::terminal_restore
