// The Windows console: input records read as they come, output through the console's
// own screen buffer, so attributes, title and cursor are the console's.
#include <windows.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32/console_win32.h"

namespace quillon {

InputEvent decodeInputRecord(const INPUT_RECORD& record) {
  InputEvent ev;
  if (record.EventType != KEY_EVENT) {
    ev.kind = InputEvent::Kind::Other;
    return ev;
  }
  const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
  ev.kind = InputEvent::Kind::Key;
  ev.key.keyDown = k.bKeyDown != FALSE;
  ev.key.virtualKey = k.wVirtualKeyCode;
  ev.key.character = static_cast<uint8_t>(k.uChar.AsciiChar);
  ev.key.controlKeyState = k.dwControlKeyState;
  // wine's console on a Unix terminal reports some keys with their code and no
  // character, where Windows gives the control byte; the key is what counts. ESC is ESC
  // whatever comes with it. ALT combinations are left as they came.
  const DWORD state = k.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const WORD code = k.wVirtualKeyCode;
  if (code == VK_ESCAPE) {
    ev.key.character = 27;
  } else if (ev.key.character == 0 && !alt) {
    if (code == VK_RETURN) ev.key.character = ctrl ? 10 : 13;
    else if (code == VK_TAB && !ctrl) ev.key.character = 9;
    else if (code == VK_BACK) ev.key.character = ctrl ? 127 : 8;
    else if (ctrl && code >= 'A' && code <= 'Z') ev.key.character = static_cast<uint8_t>(code - 'A' + 1);
  }
  return ev;
}

namespace {

class Win32Console final : public Console {
 public:
  Win32Console() {
    in_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in_ == nullptr || in_ == INVALID_HANDLE_VALUE || !GetConsoleMode(in_, &mode)) {
      // Standard input is a file or pipe: the keys still come from the console.
      ownIn_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
      in_ = ownIn_;
    }
    haveInput_ = in_ != INVALID_HANDLE_VALUE && GetConsoleMode(in_, &savedInMode_);
    // No line input, no echo, no CTRL+C processing: every key arrives as a key record.
    if (haveInput_) {
      SetConsoleMode(in_, 0);
      // wine's console on a Unix terminal starts reading the terminal only once input
      // records are read or peeked, not when they are counted; one peek starts it.
      INPUT_RECORD none{};
      DWORD peeked = 0;
      PeekConsoleInputA(in_, &none, 1, &peeked);
    }

    // The console's own screen buffer, so that the screen operations act on the visible
    // console even when standard output is redirected.
    out_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    haveOutput_ = out_ != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out_, &info);
    if (haveOutput_) {
      savedAttr_ = info.wAttributes;
      attr_ = static_cast<uint8_t>(info.wAttributes & 0xFF);
      if (GetConsoleMode(out_, &savedOutMode_))
        SetConsoleMode(out_, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
    }
    char title[1024] = {};
    haveTitle_ = GetConsoleTitleA(title, sizeof title) > 0;
    if (haveTitle_) savedTitle_ = title;
  }

  ~Win32Console() override {
    // The console belongs to the user's shell: its modes, colour and title come back.
    if (haveInput_) SetConsoleMode(in_, savedInMode_);
    if (haveOutput_) {
      SetConsoleTextAttribute(out_, savedAttr_);
      SetConsoleMode(out_, savedOutMode_);
    }
    if (haveTitle_) SetConsoleTitleA(savedTitle_.c_str());
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    if (ownIn_ != INVALID_HANDLE_VALUE) CloseHandle(ownIn_);
  }

  // ---- input ----
  uint32_t waitingEvents() override {
    DWORD n = 0;
    if (haveInput_ && !GetNumberOfConsoleInputEvents(in_, &n)) n = 0;
    return static_cast<uint32_t>(repeats_.size() + n);
  }

  bool readEvent(InputEvent& ev) override {
    if (!repeats_.empty()) {
      ev = repeats_.front();
      repeats_.pop_front();
      return true;
    }
    if (!haveInput_) return false;
    DWORD n = 0;
    if (!GetNumberOfConsoleInputEvents(in_, &n) || n == 0) return false;
    // The same record is looked at in UTF-16 first: the byte the console's code page
    // gives a letter is what is typed, the letter itself is what a dropped file's name
    // holds.
    INPUT_RECORD wide{};
    DWORD peeked = 0;
    const bool haveWide = PeekConsoleInputW(in_, &wide, 1, &peeked) && peeked == 1;
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputA(in_, &record, 1, &got) || got != 1) return false;
    ev = decodeInputRecord(record);
    if (haveWide && wide.EventType == KEY_EVENT && record.EventType == KEY_EVENT)
      ev.key.unicode = wide.Event.KeyEvent.uChar.UnicodeChar;
    // A key held down may arrive as one record with a repeat count; each repeat is a
    // key of its own.
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      const WORD count = std::min<WORD>(record.Event.KeyEvent.wRepeatCount, 256);
      for (WORD i = 1; i < count; ++i) repeats_.push_back(ev);
    }
    return true;
  }

  void flushInput() override {
    repeats_.clear();
    if (haveInput_) FlushConsoleInputBuffer(in_);
  }

  bool inputEnded() override { return !haveInput_ && repeats_.empty(); }

  bool waitInput(int timeoutMs) override {
    if (!repeats_.empty()) return true;
    if (!haveInput_) return false;
    DWORD n = 0;
    if (GetNumberOfConsoleInputEvents(in_, &n) && n > 0) return true;
    if (timeoutMs <= 0) return false;
    return WaitForSingleObject(in_, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
  }

  bool interactive() override { return haveInput_ && haveOutput_; }

  HANDLE inputHandle() const { return haveInput_ ? in_ : INVALID_HANDLE_VALUE; }

  // ---- output ----
  void write(std::string_view text) override {
    if (!haveOutput_) {
      DWORD n = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n,
                nullptr);
      return;
    }
    // BEL is the one control character that processed output acts on besides CR, LF,
    // BS and TAB; a received 7 is shown as its cell glyph instead of ringing.
    size_t start = 0;
    while (start < text.size()) {
      const size_t bell = text.find('\a', start);
      const size_t end = bell == std::string_view::npos ? text.size() : bell;
      writeRaw(text.substr(start, end - start));
      if (bell == std::string_view::npos) break;
      DWORD mode = 0;
      GetConsoleMode(out_, &mode);
      SetConsoleMode(out_, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT));
      writeRaw("\a");
      SetConsoleMode(out_, mode);
      start = bell + 1;
    }
  }

  // Names are spelt in the ANSI code page, the console shows its own (OEM) one: the
  // name goes out as UTF-16, which the console shows as it is.
  void writeName(std::string_view name) override {
    if (!haveOutput_ || name.empty()) return write(name);
    const int size = static_cast<int>(name.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
    if (n <= 0) return write(name);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), size, wide.data(), n);
    for (wchar_t& c : wide)
      if (c < 0x20 || c == 0x7F) c = L'?';  // never acts on the screen
    writeInChunks(std::wstring_view(wide), 8192, WriteConsoleW);
  }
  size_t nameCharLength(std::string_view name) const override {
    if (name.empty()) return 0;
    return name.size() >= 2 && IsDBCSLeadByte(static_cast<BYTE>(name[0])) ? 2 : 1;
  }
  std::string nameTextOf(const KeyRecord& key) const override {
    if (!key.unicode) return Console::nameTextOf(key);
    const auto unit = static_cast<wchar_t>(key.unicode);
    // A surrogate half alone is no character of the ANSI code page.
    if (key.unicode > 0xFFFF || unit < 0x20 || unit == 0x7F || (unit >= 0xD800 && unit <= 0xDFFF)) return {};
    char bytes[4] = {};
    BOOL replaced = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &unit, 1, bytes, sizeof bytes, nullptr,
                                      &replaced);
    // A letter the code page lacks would name another file: it is not taken.
    if (n <= 0 || replaced) return {};
    return std::string(bytes, static_cast<size_t>(n));
  }

  void setAttribute(uint8_t attribute) override {
    attr_ = attribute;
    if (haveOutput_) SetConsoleTextAttribute(out_, attribute);
  }
  uint8_t attribute() const override { return attr_; }

  void setTitle(std::string_view title) override { SetConsoleTitleA(std::string(title).c_str()); }

  void writeHelpRow(std::string_view text, uint8_t attribute) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!haveOutput_ || !GetConsoleScreenBufferInfo(out_, &info)) return;
    const DWORD len = static_cast<DWORD>(std::min<size_t>(text.size(), info.dwSize.X));
    const COORD at{0, info.srWindow.Top};
    DWORD n = 0;
    WriteConsoleOutputCharacterA(out_, text.data(), len, at, &n);
    FillConsoleOutputAttribute(out_, attribute, len, at, &n);
  }

  ScreenSize screenSize() override {
    ScreenSize s;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!haveOutput_ || !GetConsoleScreenBufferInfo(out_, &info)) return s;
    s.columns = std::max<int>(info.dwSize.X, 2);
    // The visible window, not the whole buffer: the view keeps one screenful queued,
    // and a buffer thousands of rows high would make that limit meaningless.
    s.rows = std::max<int>(info.srWindow.Bottom - info.srWindow.Top + 1, 2);
    return s;
  }

  // Rows count from the top of the visible window: after a clear that is the top of the
  // buffer, and where the buffer is taller than the window (the classic console keeps
  // thousands of rows) the help row and the questions stay where the user looks.
  int cursorRow() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!haveOutput_ || !GetConsoleScreenBufferInfo(out_, &info)) return 1;
    return std::max(info.dwCursorPosition.Y - info.srWindow.Top, 0) + 1;
  }

  void moveCursor(int column, int row) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!haveOutput_ || !GetConsoleScreenBufferInfo(out_, &info)) return;
    const int x = std::clamp(column - 1, 0, std::max(info.dwSize.X - 1, 0));
    const int y = std::clamp(info.srWindow.Top + row - 1, 0, std::max(info.dwSize.Y - 1, 0));
    SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
  }

  void clearScreen() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!haveOutput_ || !GetConsoleScreenBufferInfo(out_, &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD n = 0;
    FillConsoleOutputCharacterA(out_, ' ', cells, COORD{0, 0}, &n);
    FillConsoleOutputAttribute(out_, attr_, cells, COORD{0, 0}, &n);
    SetConsoleCursorPosition(out_, COORD{0, 0});
    // The window follows to the top, where row 1 now is.
    const SHORT height = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top);
    SMALL_RECT top{info.srWindow.Left, 0, info.srWindow.Right, height};
    SetConsoleWindowInfo(out_, TRUE, &top);
  }

  bool openBottomLine() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!haveOutput_ || !GetConsoleScreenBufferInfo(out_, &info)) return false;
    savedCursor_ = info.dwCursorPosition;
    savedLineAttr_ = attr_;
    // On the bottom row the text moves up by one line, and the cursor with it.
    if (info.dwCursorPosition.Y >= info.srWindow.Bottom) {
      SetConsoleCursorPosition(out_, COORD{0, info.dwCursorPosition.Y});
      writeRaw("\n");
      if (savedCursor_.Y > 0) --savedCursor_.Y;
      CONSOLE_SCREEN_BUFFER_INFO after{};
      // Where the buffer has room below, the window scrolled instead of the text.
      if (GetConsoleScreenBufferInfo(out_, &after) && after.srWindow.Top > info.srWindow.Top)
        ++savedCursor_.Y;
    }
    return true;
  }

  void closeBottomLine() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!haveOutput_ || !GetConsoleScreenBufferInfo(out_, &info)) return;
    DWORD n = 0;
    const COORD row{0, info.srWindow.Bottom};
    FillConsoleOutputCharacterA(out_, ' ', info.dwSize.X, row, &n);
    FillConsoleOutputAttribute(out_, savedLineAttr_, info.dwSize.X, row, &n);
    SetConsoleCursorPosition(out_, savedCursor_);
    setAttribute(savedLineAttr_);
  }

 private:
  void writeRaw(std::string_view text) { writeInChunks(text, 16384, WriteConsoleA); }

  // The console takes a bounded amount per call and may take less than offered.
  template <typename Char, typename Write>
  void writeInChunks(std::basic_string_view<Char> text, size_t most, Write write) {
    size_t done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, most));
      if (!write(out_, text.data() + done, chunk, &n, nullptr) || n == 0) return;
      done += n;
    }
  }

  HANDLE in_ = INVALID_HANDLE_VALUE;
  HANDLE ownIn_ = INVALID_HANDLE_VALUE;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  bool haveInput_ = false;
  bool haveOutput_ = false;
  bool haveTitle_ = false;
  DWORD savedInMode_ = 0;
  DWORD savedOutMode_ = 0;
  WORD savedAttr_ = 7;
  uint8_t attr_ = 7;
  std::string savedTitle_;
  std::deque<InputEvent> repeats_;
  COORD savedCursor_{0, 0};
  uint8_t savedLineAttr_ = 7;
};

}  // namespace

HANDLE consoleInputHandle(Console& console) {
  auto* c = dynamic_cast<Win32Console*>(&console);
  return c ? c->inputHandle() : INVALID_HANDLE_VALUE;
}

std::unique_ptr<Console> makeConsole() { return std::make_unique<Win32Console>(); }

// A process started without a standard handle gets none back by opening files.
void holdClosedStandardStreams() {}

bool standardErrorIsTerminal() {
  // A console answers for its mode; a pipe, a file or no handle at all does not.
  DWORD mode = 0;
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace quillon
