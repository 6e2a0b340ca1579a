#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillon {

// Where the user names a file. Windows shows its common dialogs; elsewhere (and as
// Windows' fallback) the question is asked on the console's bottom line.
class FileDialogs {
 public:
  enum class Kind {
    HardcopyName,  // where screen copies are saved (the caller strips an extension)
    CaptureFile,   // the file received bytes are written to
    TraceFile,     // the file the trace of the line is written to
    FileToSend,    // an existing file whose contents go to the module
    ScriptFile,    // an existing script the terminal runs on the open port
  };
  virtual ~FileDialogs() = default;
  // Asks for a file with the remembered path offered first. true when the user
  // confirmed; path then holds the choice. On cancel path is left alone. A FileToSend
  // or ScriptFile choice is an existing file.
  virtual bool choose(Kind kind, std::string& path, std::string_view remembered) = 0;
};

// The question's title, the same on the bottom line and in a system dialog.
inline const char* fileDialogTitle(FileDialogs::Kind kind) {
  switch (kind) {
    case FileDialogs::Kind::HardcopyName: return "Hardcopy path/name...";
    case FileDialogs::Kind::CaptureFile: return "Capture to File...";
    case FileDialogs::Kind::TraceFile: return "Trace to File...";
    case FileDialogs::Kind::FileToSend: return "Choose File to send";
    case FileDialogs::Kind::ScriptFile: return "Choose Script to run";
  }
  return "";
}

// The system's own file dialogs, or nullptr where the platform has none (the caller then
// asks on the console's bottom line). `fallback` answers whenever a dialog cannot be
// shown (no desktop); `defaultFolder` gives the folder a dialog opens in when nothing
// is remembered ("" for the dialog's own choice). `whileOpen`, when set, runs about
// every half second while a dialog waits for the user, for the caller's work that must
// not stop meanwhile (looking after the line); it may not use the console's input.
std::unique_ptr<FileDialogs> makeSystemFileDialogs(FileDialogs& fallback,
                                                   std::function<std::string()> defaultFolder,
                                                   std::function<void()> whileOpen = {});

}  // namespace quillon
