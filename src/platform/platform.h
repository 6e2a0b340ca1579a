#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_source.h"
#include "platform/profile_reader.h"
#include "platform/serial_device.h"
#include "platform/window_bus.h"

namespace quillon {

// Factories of the backend this program was built for (src/platform/<os>/).
std::unique_ptr<Clock> makeSystemClock();
std::unique_ptr<SerialDevice> makeSerialDevice();
// The console of this process. Works when standard input or output is not a terminal:
// then modes are left alone and input ends at end of file.
std::unique_ptr<Console> makeConsole();
// true when standard error is a terminal or console someone watches, so that progress
// may redraw one line; false for a pipe, a file or none.
bool standardErrorIsTerminal();
// A standard stream the process was started without (`>&-`) is held by a stand-in that
// takes no writes: otherwise the next file opened would take its number, and what is
// meant for standard output would land in that file. Nothing to do where streams are
// not numbered so.
void holdClosedStandardStreams();
std::unique_ptr<ProfileReader> makeProfileReader();
std::unique_ptr<PortSource> makePortSource();
// The same with COM numbers pinned to device paths (the settings file's [ports]).
std::unique_ptr<PortSource> makePortSource(const std::map<int, std::string>& pins);
// How this system's users name its ports, for the examples shown to them.
PortNaming portNaming();
// The window bus with this process registered under the given class and title.
std::unique_ptr<WindowBus> makeWindowBus(const std::string& className, const std::string& title);
// This machine's name on the network, "" when it has none.
std::string hostName();
// Folder of the running program file, with a trailing separator.
std::string programDirectory();
// The existing files a pattern with * ? and [...] names ("/dev/serial/by-id/usb-FTDI*"),
// sorted; none where the system offers no such search.
std::vector<std::string> matchingPaths(const std::string& pattern);
// This OS's monotonic millisecond count (never goes back, whatever the wall clock does).
// For waits inside the backends and the simulator's own timing; portable code waits
// through a Clock, which tests control.
uint64_t monotonicMs();
// The name this program's file functions (which take narrow names, as fopen does)
// open a file by, for a path that the terminal or the desktop delivered in UTF-8.
// POSIX: the same bytes. Windows: the path in the ANSI code page, or its short (8.3)
// form when a letter has no place there; "" when it cannot be named so or is no UTF-8.
std::string fileNameFromUtf8(const std::string& utf8);

}  // namespace quillon
