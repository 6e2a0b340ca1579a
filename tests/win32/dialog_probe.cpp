// Opens one of the system's file dialogs as the terminal does, for a test on a desktop
// (wine's X11 driver in Xvfb) that finds the dialog as a user sees it and answers it:
//   quillon_test_dialog_probe KIND REMEMBERED DEFAULT_FOLDER
// KIND is send, trace, capture or hardcopy; "-" stands for an empty argument. While the
// dialog is open a second thread looks at it from inside and prints
//   shown <title>, foreground yes|no, folder <the folder it shows>
// and "looked after" once the caller's work has run while the dialog waits,
// and the dialog's answer follows: "chosen <path>", "cancelled" or "fallback" (the
// bottom-line question was asked instead). Exit 0 once the dialog has answered.
//   quillon_test_dialog_probe --front TITLE
// shows a window of its own in front and keeps it until it is ended: the program a
// dialog has to come forward over.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_dialogs.h"

namespace {

using quillon::FileDialogs;

class Fallback final : public FileDialogs {
 public:
  bool choose(Kind, std::string&, std::string_view) override {
    asked = true;
    return false;
  }
  bool asked = false;
};

std::string arg(const char* a) { return std::strcmp(a, "-") == 0 ? std::string() : std::string(a); }


// Looks for the dialog for up to two minutes (a loaded machine starts wine slowly),
// then for up to half a minute for it to be the foreground window.
void watch(const char* title) {
  HWND dialog = nullptr;
  for (int i = 0; i < 1200 && !(dialog && IsWindowVisible(dialog)); ++i) {
    dialog = FindWindowA(nullptr, title);
    if (!(dialog && IsWindowVisible(dialog))) Sleep(100);
  }
  if (!dialog) {
    std::printf("not shown\n");
    std::fflush(stdout);
    return;
  }
  std::printf("shown %s\n", title);
  bool front = false;
  for (int i = 0; i < 300 && !(front = GetForegroundWindow() == dialog); ++i) Sleep(100);
  std::printf("foreground %s\n", front ? "yes" : "no");
  char folder[MAX_PATH] = {};
  const LRESULT n = SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
  std::printf("folder %s\n", n > 0 ? folder : "?");
  std::fflush(stdout);
}

int front(const char* title) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "QuillonProbeFront";
  RegisterClassA(&wc);
  HWND w = CreateWindowA(wc.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                         nullptr, wc.hInstance, nullptr);
  if (!w) return 2;
  SetForegroundWindow(w);
  std::printf("front\n");
  std::fflush(stdout);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--front") == 0) return front(argv[2]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: quillon_test_dialog_probe send|trace|capture|hardcopy|script REMEMBERED FOLDER\n");
    return 2;
  }
  const std::string_view k = argv[1];
  const FileDialogs::Kind kind = k == "trace"     ? FileDialogs::Kind::TraceFile
                                 : k == "capture"  ? FileDialogs::Kind::CaptureFile
                                 : k == "hardcopy" ? FileDialogs::Kind::HardcopyName
                                 : k == "script"   ? FileDialogs::Kind::ScriptFile
                                                   : FileDialogs::Kind::FileToSend;
  const std::string remembered = arg(argv[2]);
  const std::string folder = arg(argv[3]);
  Fallback fallback;
  int looks = 0;
  std::unique_ptr<FileDialogs> dialogs = quillon::makeSystemFileDialogs(fallback, [folder] { return folder; }, [&looks] {
    if (++looks == 1) {
      std::printf("looked after\n");
      std::fflush(stdout);
    }
  });
  std::thread watcher(watch, fileDialogTitle(kind));
  std::string path;
  const bool ok = dialogs->choose(kind, path, remembered);
  if (fallback.asked) {
    std::printf("fallback\n");
    std::fflush(stdout);
    // Nothing will show: the watcher's wait is not waited for.
    watcher.detach();
    return 0;
  }
  watcher.join();
  std::printf(ok ? "chosen %s\n" : "cancelled\n", path.c_str());
  std::fflush(stdout);
  return 0;
}
