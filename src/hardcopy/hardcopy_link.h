#pragma once
// Reaching the module for a hardcopy, whatever the target: a COM port or the USB
// adapter (raw, or in the small protocol's frames) or a simulator window. Identifies the
// module and puts the link into the state of the screen read and back.
#include <cstddef>
#include <cstdint>

#include "hardcopy/module_table.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/window_bus.h"
#include "protocol/protocol.h"
#include "core/terminal_state.h"

namespace quillon::hardcopy {

// The records and services a hardcopy works with.
struct HardcopyContext {
  TerminalState& state;
  Link& link;
  Protocol& protocol;
  WindowBus& bus;
  Clock& clock;
  ModuleTable& table;
};

// Sends count bytes to the target: posted to the selected simulator's window; framed by
// sendData in Small and Short; raw in chunks (paced by CTS) otherwise. Non-zero on
// success; 0 when there is no target or the send failed.
int hardcopySend(HardcopyContext& c, const uint8_t* bytes, size_t count);

// Takes at most `room` received bytes into buffer without waiting for more: what the
// simulator announces, the module's send buffer (small protocol; repeated while it
// delivers 64 bytes or more) or what the port holds. Returns the count stored; never
// more than room (a frame's surplus beyond room is dropped).
size_t hardcopyReceive(HardcopyContext& c, uint8_t* buffer, size_t room);

// Waits for a fixed reply of at most room bytes: up to the transfer time-out (never
// less than 300 ms) for its first byte, then until `whole` bytes are in or the line has
// been quiet for a short gap. A stop request ends the wait. The count stored.
size_t awaitReply(HardcopyContext& c, uint8_t* buffer, size_t room, size_t whole);

// Asks the module for its description (ESC "?"), retrying in the small protocol when a
// raw request got no answer (protocolMode stays Small when that one was answered), and
// chooses the table row. The row, or -1 (table.current is set to the same).
int identifyModule(HardcopyContext& c);

// The module's code for a baud rate, or -1 for a rate it has none for.
int moduleBaudCode(int32_t baud);
// Tells the module to change to baud (ESC "X" 01 ESC "+" code), waits 200 ms and sets the
// port to the same rate. The terminal's configured baudRate stays. 0 (nothing sent) for
// a rate without a code, else 1.
int setModuleBaud(HardcopyContext& c, int32_t baud);

// Switches the module's frame recognition off (0) or on (1) and protocolMode with it
// (Raw or Small). 1 when the command was sent; 0 when it was withheld because a
// VpanTft480x272 module reports version 1.0, which cannot take it.
int switchModuleProtocol(HardcopyContext& c, int on);

// What prepareHardcopyLink changed, for restoreHardcopyLink.
struct LinkPreparation {
  bool onPort = false;     // a COM port or the adapter was the target
  int32_t target = 0;      // the rate chosen for the read
  bool baudChanged = false;
  int switched = 0;        // the framing was switched off
};

// Raises the rate to 115200 (230400 for colour modules where the port takes it) and
// switches the framing off for the rows from VpanTft320x240 on in the small protocol.
// Nothing for a simulator. A terminal rate the module has no code for is left alone, since the module
// could not be told to return to it.
LinkPreparation prepareHardcopyLink(HardcopyContext& c);
// Undoes what prepareHardcopyLink did: framing on again (the terminal ends in Small)
// and the configured rate.
void restoreHardcopyLink(HardcopyContext& c, const LinkPreparation& p);

}  // namespace quillon::hardcopy
