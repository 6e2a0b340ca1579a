#include "platform/file_dialogs.h"

namespace quillon {

// A terminal has no file dialogs of its own: the questions are asked on the console.
std::unique_ptr<FileDialogs> makeSystemFileDialogs(FileDialogs&, std::function<std::string()>,
                                                   std::function<void()>) {
  return nullptr;
}

}  // namespace quillon
