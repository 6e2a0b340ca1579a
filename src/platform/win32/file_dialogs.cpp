// The common file dialogs, owned by the console window and brought to the front as they
// open; the bottom-line question answers when no dialog can be shown.
#include "platform/file_dialogs.h"
#include "platform/win32/window_bus_win32.h"

#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <algorithm>
#include <memory>
#include <string>

namespace quillon {
namespace {

// The file name buffer of every dialog holds 255 characters and the terminator.
constexpr size_t kNameBuffer = 256;
// The caller's work while a dialog is open: a timer of the dialog, and the property
// that holds the work for it.
constexpr UINT_PTR kWhileOpenTimer = 1;
constexpr UINT kWhileOpenMs = 500;
constexpr const char* kWhileOpenProperty = "QuillonWhileOpen";

// A dialog opened from a console would otherwise appear behind it. The console window
// belongs to the console host, so this process is rarely the foreground's input owner
// and a plain SetForegroundWindow is refused: it goes through the foreground thread's
// input as the other windows we bring forward do.
UINT_PTR CALLBACK bringForward(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // With the explorer look the hook gets a child of the dialog window.
  HWND top = GetParent(dialog) ? GetParent(dialog) : dialog;
  if (message == WM_INITDIALOG) {
    win32::bringWindowToForeground(top);
    BringWindowToTop(top);
    // The dialog's own message loop runs until the user answers: the caller's work
    // goes on from its timer meanwhile.
    const auto* ofn = reinterpret_cast<const OPENFILENAMEA*>(lParam);
    if (ofn && ofn->lCustData) {
      SetPropA(dialog, kWhileOpenProperty, reinterpret_cast<HANDLE>(ofn->lCustData));
      SetTimer(dialog, kWhileOpenTimer, kWhileOpenMs, nullptr);
    }
  } else if (message == WM_TIMER && wParam == kWhileOpenTimer) {
    if (const auto* work = static_cast<const std::function<void()>*>(GetPropA(dialog, kWhileOpenProperty)))
      (*work)();
  } else if (message == WM_DESTROY) {
    KillTimer(dialog, kWhileOpenTimer);
    RemovePropA(dialog, kWhileOpenProperty);
  } else if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_INITDONE) {
    // Activated while it was still being built, the dialog gave the keys to its first
    // control, the folder list, whose type-ahead then took a typed name for a folder
    // to go to. The name field gets them, as in a dialog without a hook.
    HWND name = GetDlgItem(top, cmb13);
    if (!name) name = GetDlgItem(top, edt1);
    if (name) SetFocus(name);
  }
  return 0;  // the dialog's own handling always follows
}

// false when the desktop has no display to show a window on: wine started without an X
// or Wayland display notes the failed driver in its desktop's video key, and its null
// driver is named there. A dialog there
// would wait for a user who can never see it.
bool desktopCanShowWindows() {
  const auto atom = static_cast<ATOM>(
      reinterpret_cast<ULONG_PTR>(GetPropA(GetDesktopWindow(), "__wine_display_device_guid")));
  if (atom == 0) return true;
  char guid[64] = {};
  if (GlobalGetAtomNameA(atom, guid, sizeof guid) == 0) return true;
  const std::string key =
      std::string("System\\CurrentControlSet\\Control\\Video\\{") + guid + "}\\0000";
  DWORD size = 0;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "DriverError", RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) == ERROR_SUCCESS)
    return false;
  // Wine's null display driver (tests, servers) makes windows that nobody can see.
  char driver[32] = {};
  size = sizeof driver;
  return RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "GraphicsDriver", RRF_RT_REG_SZ, nullptr, driver,
                      &size) != ERROR_SUCCESS ||
         std::string(driver) != "null";
}

class Win32FileDialogs final : public FileDialogs {
 public:
  Win32FileDialogs(FileDialogs& fallback, std::function<std::string()> defaultFolder,
                   std::function<void()> whileOpen)
      : fallback_(fallback), defaultFolder_(std::move(defaultFolder)), whileOpen_(std::move(whileOpen)) {}

  bool choose(Kind kind, std::string& path, std::string_view remembered) override {
    if (!desktopCanShowWindows()) return fallback_.choose(kind, path, remembered);
    char name[kNameBuffer] = {};
    // The hardcopy dialog offers the remembered name; the other two start empty.
    if (kind == Kind::HardcopyName) {
      const size_t n = std::min(remembered.size(), kNameBuffer - 1);
      std::copy_n(remembered.data(), n, name);
    }
    // The remembered path is handed over as the folder to start in; the dialog takes
    // the folder part of a file path.
    std::string initial(remembered);
    if (initial.empty() && defaultFolder_) initial = defaultFolder_();

    OPENFILENAMEA ofn{};
    // The record in its early form (no places bar), as the dialogs were always opened.
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    ofn.hwndOwner = GetConsoleWindow();
    ofn.lpstrFile = name;
    ofn.nMaxFile = kNameBuffer;
    ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    ofn.lpfnHook = bringForward;
    if (whileOpen_) ofn.lCustData = reinterpret_cast<LPARAM>(&whileOpen_);
    // The dialog would leave the current folder where the user last browsed; files named
    // relative to it (settings, the first hardcopy) must stay where they were.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    ofn.lpstrTitle = fileDialogTitle(kind);
    BOOL ok = FALSE;
    switch (kind) {
      case Kind::HardcopyName:
        ofn.lpstrFilter = "Windows Bitmap (*.BMP)\0*.BMP\0";
        ok = GetSaveFileNameA(&ofn);
        break;
      case Kind::CaptureFile:
        ofn.lpstrFilter = "All Files (*.*)\0*.*\0";
        ok = GetSaveFileNameA(&ofn);
        break;
      case Kind::TraceFile:
        ofn.lpstrFilter = "Trace (*.txt;*.log)\0*.txt;*.log\0All Files (*.*)\0*.*\0";
        ok = GetSaveFileNameA(&ofn);
        break;
      case Kind::FileToSend:
        ofn.lpstrFilter = "All Files (*.*)\0*.*\0";
        ofn.Flags |= OFN_FILEMUSTEXIST;
        ok = GetOpenFileNameA(&ofn);
        break;
      case Kind::ScriptFile:
        ofn.lpstrFilter = "Lua Script (*.lua)\0*.lua\0All Files (*.*)\0*.*\0";
        ofn.Flags |= OFN_FILEMUSTEXIST;
        ok = GetOpenFileNameA(&ofn);
        break;
    }
    if (ok) {
      name[kNameBuffer - 1] = '\0';
      path = name;
      return true;
    }
    // Cancelled: no error. Anything else (no desktop to show a window on) falls back
    // to the question on the console.
    if (CommDlgExtendedError() == 0) return false;
    return fallback_.choose(kind, path, remembered);
  }

 private:
  FileDialogs& fallback_;
  std::function<std::string()> defaultFolder_;
  std::function<void()> whileOpen_;
};

}  // namespace

std::unique_ptr<FileDialogs> makeSystemFileDialogs(FileDialogs& fallback,
                                                   std::function<std::string()> defaultFolder,
                                                   std::function<void()> whileOpen) {
  return std::make_unique<Win32FileDialogs>(fallback, std::move(defaultFolder), std::move(whileOpen));
}

}  // namespace quillon
