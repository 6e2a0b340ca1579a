// A second program that reads CF_DIB from the clipboard into a file, as another
// program on the desktop would: quillon_test_clipboard_reader OUT. Exit 0 with the
// bytes written, 2 when there is no CF_DIB, 3 when the clipboard cannot be opened.
// quillon_test_clipboard_reader --hold EVENT MS keeps the clipboard open for MS
// milliseconds and sets the named event once it has it.
// quillon_test_clipboard_reader --confirm CAPTION OUT waits (up to 5 minutes) for a
// message box with this caption, reads CF_DIB into OUT as above, then presses its OK.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int readDib(const char* path) {
  bool opened = false;
  for (int i = 0; i < 50 && !(opened = OpenClipboard(nullptr) != 0); ++i) Sleep(100);
  if (!opened) return 3;
  HANDLE data = GetClipboardData(CF_DIB);
  if (!data) {
    CloseClipboard();
    return 2;
  }
  const SIZE_T size = GlobalSize(data);
  const void* p = GlobalLock(data);
  std::FILE* out = std::fopen(path, "wb");
  const bool ok = p && out && std::fwrite(p, 1, size, out) == size;
  if (out) std::fclose(out);
  if (p) GlobalUnlock(data);
  CloseClipboard();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--confirm") == 0) {
    HWND box = nullptr;
    for (int i = 0; i < 3000 && !(box = FindWindowA("#32770", argv[2])); ++i) Sleep(100);
    if (!box) return 4;
    const int r = readDib(argv[3]);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return r;
  }
  if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) {
    // As a desktop program holds it: opened for a window of its own.
    HWND own = CreateWindowExA(0, "STATIC", "holder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!OpenClipboard(own)) return 3;
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (held) SetEvent(held);
    Sleep(static_cast<DWORD>(std::atoi(argv[3])));
    CloseClipboard();
    return 0;
  }
  if (argc != 2) return 1;
  return readDib(argv[1]);
}
