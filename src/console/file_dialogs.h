#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "console/line_editor.h"
#include "platform/console.h"
#include "platform/file_dialogs.h"

namespace quillon {

// The file questions asked on the console's bottom line with the remembered path
// prefilled. Choices are cut to the longest path the program keeps.
class PromptFileDialogs final : public FileDialogs {
 public:
  explicit PromptFileDialogs(Console& console) : console_(console) {}
  // A FileToSend or ScriptFile name that is not an existing file is refused with a message and
  // asked again, as an open dialog does.
  bool choose(Kind kind, std::string& path, std::string_view remembered) override;
  // What runs while a question waits for keys (see WhileWaiting); none: nothing.
  void setWhileWaiting(WhileWaiting whileWaiting) { whileWaiting_ = std::move(whileWaiting); }

 private:
  Console& console_;
  WhileWaiting whileWaiting_;
};

// The hardcopy base name: the chosen path without its extension. non-zero when the
// user confirmed; buffer is left alone on cancel. extension, when given, becomes the
// kind of file asked for: ".png" for a name ending so (any case), else ".bmp".
int chooseHardcopyName(FileDialogs& dialogs, std::string& buffer, const std::string& remembered,
                       std::string* extension = nullptr);

// Cuts the extension of the last part of a path ("D:\out.old\screen" keeps its dot, so
// does ".hidden"); "/" and "\" both separate.
std::string stripBitmapExtension(const std::string& path);

}  // namespace quillon
