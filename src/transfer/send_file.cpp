#include "transfer/send_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "simulator/simulator_link.h"
#include "transfer/macro_transfer.h"
#include "transfer/shortcut.h"

namespace quillon {

namespace {

// Code of StringControl that says: the text just posted is a file to load.
constexpr uint64_t kStringIsFile = 1;

bool hasExtension(const std::string& name, std::string_view ext) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = name[dot + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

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

  std::ifstream file;
  std::error_code ec;
  // A folder opens as a stream on some systems but is no file to send.
  if (!std::filesystem::is_directory(name, ec)) file.open(name, std::ios::binary);
  std::streamoff size = -1;
  if (file.is_open()) {
    file.seekg(0, std::ios::end);
    size = file.tellg();
    file.seekg(0, std::ios::beg);
  }
  if (!file.is_open() || !file || size < 0) {
    s.console.write("cannot open file " + name);
    return 0;
  }
  // sendBlock counts in 32 bits; a larger file cannot be sent whole.
  if (static_cast<unsigned long long>(size) > UINT32_MAX) return 0;
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
  file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
  const bool whole = file.gcount() == size;
  file.close();
  // A file that changed size under us is not sent in part.
  if (!whole) return 0;

  s.console.write("send " + name + " with " + std::to_string(size) + " bytes:     ");
  return s.protocol.sendBlock(buffer.data(), static_cast<uint32_t>(size));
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
