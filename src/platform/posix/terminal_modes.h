#pragma once
#include <string_view>

#include <termios.h>

namespace quillon::posix {

// What must be put back when the process ends while a console has the terminal in
// raw mode: the saved modes of the input and the bytes that switch off what the
// console switched on. Signal handlers and atexit can only reach process-wide
// storage, so this is the one such record, and only one console holds it at a time.
//
// Once armed, the record is restored by disarm(), at exit, and on SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGPIPE (then the signal is raised again with its default
// action) and on SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (restored, then the
// default action runs). Handlers are installed only for signals whose disposition is
// still the default, so a signal the parent ignored stays ignored.
namespace terminal_restore {

// Takes the record; false (and nothing changed) when another console holds it.
// modes may be null when the input is not a terminal, outFd -1 when the output is
// not one.
bool arm(int inFd, const termios* modes, int outFd, std::string_view undo);
// Called at exit (not from signal handlers) before the restore, so that text still
// buffered by the console reaches the terminal ahead of the undo bytes. Cleared by
// disarm().
void setExitFlush(void (*flush)(void*), void* context);
// Replaces the bytes written on restore (at most 255 are kept).
void setUndo(std::string_view undo);
// Restores now and gives the record up.
void disarm();
// true once after the terminal window changed its size (SIGWINCH).
bool takeResized();

}  // namespace terminal_restore
}  // namespace quillon::posix
