#pragma once
#include <functional>
#include <string>

#include "core/terminal_state.h"
#include "link/link.h"
#include "link/port_list.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/file_identity.h"
#include "platform/file_dialogs.h"
#include "platform/port_arrivals.h"
#include "platform/window_bus.h"
#include "protocol/protocol.h"
#include "terminal/key_watch.h"
#include "terminal/view.h"
#include "transfer/transfer_services.h"

namespace quillon {

class Trace;
class ScriptEntry;

// The process-wide records and platform services, built once by start-up (or by a
// test with fakes) and handed to every command. The part the transfers use is their
// own, narrower record.
struct Services : TransferServices {
  Clock& clock;
  Link& link;
  View& view;
  PortList& ports;
  FileDialogs& dialogs;
  // The console above as a key watch, when the terminal runs with one: the main loop
  // clears its stop request between commands and ends on an ALT+F4 it saw in a wait.
  KeyWatch* keys = nullptr;
  // The loop's sleep that ends early on input, when the platform has one; without it
  // the loop sleeps on the clock.
  EventWait* events = nullptr;
  // Word of devices coming back, where the platform gives it (and events wakes on it):
  // a lost local port is then tried the moment something arrives.
  PortArrivals* arrivals = nullptr;
  // The trace of the line, when the program keeps one (CTRL+F3, --trace).
  Trace* trace = nullptr;
  // Which file a name leads to (fileIdentity where the program runs), so that a file
  // already in use is not opened a second time under another name. Without it names
  // are compared as they are.
  std::function<FileIdentity(const std::string&)> identifyFile = nullptr;
  // Runs a script file for CTRL+F11, when the program has a script engine.
  ScriptEntry* scripts = nullptr;
};

// Whether two names lead to the same file.
bool sameFileName(const Services& s, const std::string& a, const std::string& b);

}  // namespace quillon
