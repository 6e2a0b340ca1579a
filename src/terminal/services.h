#pragma once
#include "core/terminal_state.h"
#include "link/link.h"
#include "link/port_list.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_dialogs.h"
#include "platform/window_bus.h"
#include "protocol/protocol.h"
#include "terminal/view.h"
#include "transfer/transfer_services.h"

namespace quillon {

// The process-wide records and platform services, built once by start-up (or by a
// test with fakes) and handed to every command. The part the transfers use is their
// own, narrower record.
struct Services : TransferServices {
  Clock& clock;
  Link& link;
  View& view;
  PortList& ports;
  FileDialogs& dialogs;
};

}  // namespace quillon
