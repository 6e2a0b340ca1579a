/*
 * Sends one typed byte, after the optional code table, to the selected simulator window and then
 * over the port, framed by the protocol or raw; a CR is followed by an LF on each path.
 */
#include "terminal/typing.h"

#include "simulator/simulator_link.h"

namespace quillon {

const char* typeByte(Services& s, uint8_t b, bool characterKey, bool toSimulator) {
  TerminalState& st = s.state;
  if (st.codeTableOn && characterKey) b = st.codeTable[b];
  if (st.simulatorIndex >= 0 && toSimulator) {
    if (WindowHandle w = findSimulatorWindow(s.bus, st)) {
      s.bus.postMessage(w, msg::DataBytes + 1, b, static_cast<int64_t>(st.consoleWindow));
      if (b == 13) s.bus.postMessage(w, msg::DataBytes + 1, 10, static_cast<int64_t>(st.consoleWindow));
    }
  }
  // Without a port the byte counts as sent, even when it reached a simulator.
  if (st.comPort < 1) return nullptr;
  const uint8_t lf = 10;
  if (st.protocolMode != ProtocolMode::Raw) {
    if (!s.protocol.sendData(1, &b)) return "Timeout?";
    if (b == 13) s.protocol.sendData(1, &lf);
  } else {
    if (s.link.writeByte(b) != 1) return "Timeout/CTS?";
    if (b == 13) s.link.writeByte(lf);
  }
  return nullptr;
}

}  // namespace quillon
