#include "transfer/send_file.h"

#include <cstdint>
#include <vector>

#include "simulator/simulator_link.h"
#include "transfer/files.h"
#include "transfer/macro_transfer.h"
#include "transfer/shortcut.h"

namespace quillon {

namespace {

// Code of StringControl that says: the text just posted is a file to load.
constexpr uint64_t kStringIsFile = 1;

}  // namespace

int sendFile(TransferServices& s, std::string& name) {
  if (s.state.simulatorIndex >= 0) {
    // The simulator loads the file itself; nothing is read here.
    const WindowHandle window = findSimulatorWindow(s.bus, s.state);
    if (window) {
      postString(s.bus, window, name);
      s.bus.postMessage(window, msg::StringControl, kStringIsFile, 0);
    }
    return 1;
  }
  if (s.state.comPort < 1) return 0;
  if (hasExtension(name, ".lnk")) resolveShortcut(name);

  std::vector<uint8_t> buffer;
  // sendBlock counts in 32 bits; a larger file cannot be sent whole.
  const FileRead read = readWholeFile(name, UINT32_MAX, buffer);
  if (read == FileRead::CannotOpen) {
    s.console.write("cannot open file ");
    s.console.writeName(name);
    return 0;
  }
  if (read != FileRead::Done) return 0;
  const auto size = buffer.size();

  // The name as the user reads it; the file's bytes go to the module untouched.
  s.console.write("send ");
  s.console.writeName(name);
  s.console.write(" with " + std::to_string(size) + " bytes:     ");
  const int sent = s.protocol.sendBlock(buffer.data(), static_cast<uint32_t>(size));
  s.protocol.note((sent ? "file sent: " : "file not sent whole: ") + name + ", " + std::to_string(size) + " bytes");
  return sent;
}

int dispatchFileName(TransferServices& s, std::string& name) {
  if (!name.empty() && name.front() == '"') {
    // An opening quote without a closing one: the name runs to the end of the text.
    const auto close = name.find('"', 1);
    name = name.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  if (s.state.moduleKind == 2 && isMacroFileName(name)) {
    // The card name (.qmc) is no file on this side: the caller keeps the name it can
    // send again.
    std::string cardName = name;
    return sendMacroToCard(s, cardName);
  }
  return sendFile(s, name);
}

int dispatchFileName(TransferServices& s, const std::string& name) {
  std::string copy = name;
  return dispatchFileName(s, copy);
}

}  // namespace quillon
