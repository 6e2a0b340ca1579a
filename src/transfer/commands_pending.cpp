// Placeholder definitions so the main loop links while sending files and the RS485
// commands are being written on the protocol branch. That branch deletes this file
// when it brings the real ones (a duplicate definition at link time says so).
#include "terminal/rs485.h"
#include "transfer/send_file.h"

namespace quillon {

int dispatchFileName(Services&, const std::string&) { return 0; }
void selectAddressCommand(Services&) {}
void scanAddressesCommand(Services&) {}

}  // namespace quillon
