#include "console/file_dialogs.h"

#include <filesystem>
#include <system_error>

#include "terminal/terminal_state.h"

namespace quillon {

namespace {
int ask(Console& console, const char* title, std::string& buffer, const std::string& remembered) {
  std::string value = cutText(remembered, kPathLength);
  if (!console.promptLine(title, value)) return 0;
  buffer = cutText(value, kPathLength);
  return 1;
}
}  // namespace

std::string stripBitmapExtension(const std::string& path) {
  // A name typed without a folder is a file in the current folder: its extension goes
  // as well (a dialog always answers with a full path, a typed name need not be one).
  const size_t sep = path.find_last_of("/\\");
  const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = path.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= nameStart) return path;
  return path.substr(0, dot);
}

int chooseHardcopyName(Console& console, std::string& buffer, const std::string& remembered) {
  if (!ask(console, "Hardcopy path/name...", buffer, remembered)) return 0;
  buffer = stripBitmapExtension(buffer);
  return 1;
}

int chooseCaptureFile(Console& console, std::string& buffer, const std::string& remembered) {
  return ask(console, "Capture to File...", buffer, remembered);
}

int chooseFileToSend(Console& console, std::string& buffer, const std::string& remembered) {
  std::string start = remembered;
  for (;;) {
    std::string chosen;
    if (!ask(console, "Choose File to send", chosen, start)) return 0;
    std::error_code ec;
    if (std::filesystem::is_regular_file(chosen, ec)) {
      buffer = chosen;
      return 1;
    }
    // Like the open dialog, refuse a name that is not an existing file and ask again.
    console.write("\nFile not found: " + chosen);
    start = chosen;
  }
}

}  // namespace quillon
