#pragma once
#include <cstdint>
#include <string>

#include "link/link.h"
#include "platform/console.h"
#include "terminal/terminal_state.h"

namespace quillon {

// Largest data part of a received 16-bit frame this program accepts, and the size of
// the buffer requestSendBuffer fills.
constexpr int kFrameDataMax = 4096;

// The maker's small protocol: frames with checks and ACKs, its requests, block send.
// (Frame layer, requests and block send; the members are filled in by the protocol
// code, the names and integer results are what the rest of the program relies on.)
class Protocol {
 public:
  Protocol(TerminalState& state, Link& link, Console& console);

  // Sends count data bytes in one frame of the current mode; non-zero = acknowledged.
  int sendData(int count, const uint8_t* bytes);
  // Asks the module for its send buffer: number of bytes placed in buffer (room for
  // kFrameDataMax), 0 or less for none.
  int requestSendBuffer(uint8_t* buffer);
  // Identifies the module: 0 not identified, 1 other module, 2 omniLC; text gets the
  // identification (at most 127 characters).
  int readModuleIdentity(std::string& text);
  // Selects an RS485 address (low 8 bits); 1 = acknowledged.
  int selectAddress(int address);

 private:
  TerminalState& state_;
  Link& link_;
  Console& console_;
};

}  // namespace quillon
