#include "console/file_dialogs.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "console/line_editor.h"
#include "core/terminal_state.h"

namespace quillon {

bool PromptFileDialogs::choose(Kind kind, std::string& path, std::string_view remembered) {
  std::string start(remembered);
  for (;;) {
    std::string value = cutText(start, kPathLength);
    if (!promptLine(console_, fileDialogTitle(kind), value, whileWaiting_)) return false;
    const std::string chosen = cutText(value, kPathLength);
    std::error_code ec;
    if ((kind != Kind::FileToSend && kind != Kind::ScriptFile) || std::filesystem::is_regular_file(chosen, ec)) {
      path = chosen;
      return true;
    }
    console_.write("\nFile not found: ");
    console_.writeName(chosen);
    start = chosen;
  }
}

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

int chooseHardcopyName(FileDialogs& dialogs, std::string& buffer, const std::string& remembered,
                       std::string* extension) {
  std::string chosen;
  if (!dialogs.choose(FileDialogs::Kind::HardcopyName, chosen, remembered)) return 0;
  buffer = stripBitmapExtension(chosen);
  if (extension) {
    std::string tail = chosen.substr(buffer.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    *extension = tail == ".png" ? ".png" : ".bmp";
  }
  return 1;
}

}  // namespace quillon
