#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_serial_device.h"
#include "scripted_port.h"
#include "platform/event_wait.h"
#include "platform/platform.h"
#include "platform/tcp_socket.h"
#include "platform/win32/console_win32.h"
#include "platform/win32/serial_device_win32.h"
#include "platform/win32/window_bus_win32.h"

namespace quillon {
namespace {

INPUT_RECORD keyRecord(bool down, WORD vkCode, unsigned char ch, DWORD state, WORD repeat = 1) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = repeat;
  r.Event.KeyEvent.wVirtualKeyCode = vkCode;
  r.Event.KeyEvent.uChar.AsciiChar = static_cast<CHAR>(ch);
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

// Records as the Windows console delivers them for each kind of key the main loop
// tells apart.
TEST(Win32InputRecords, KeyRecordsKeepCodeCharacterAndState) {
  struct Case {
    const char* what;
    INPUT_RECORD record;
    bool down;
    uint16_t vkCode;
    uint8_t ch;
    uint32_t state;
  };
  const Case cases[] = {
      {"letter", keyRecord(true, 'A', 'a', 0), true, 'A', 'a', 0},
      {"F1 types nothing", keyRecord(true, VK_F1, 0, 0), true, vk::F1, 0, 0},
      {"lone SHIFT press", keyRecord(true, VK_SHIFT, 0, SHIFT_PRESSED), true, vk::Shift, 0, ks::Shift},
      {"lone SHIFT release", keyRecord(false, VK_SHIFT, 0, 0), false, vk::Shift, 0, 0},
      {"lone CTRL press", keyRecord(true, VK_CONTROL, 0, LEFT_CTRL_PRESSED), true, vk::Control, 0,
       ks::LeftCtrl},
      {"left ALT press", keyRecord(true, VK_MENU, 0, LEFT_ALT_PRESSED), true, vk::Menu, 0, ks::LeftAlt},
      {"ALT + keypad 2", keyRecord(true, VK_NUMPAD2, 0, LEFT_ALT_PRESSED | NUMLOCK_ON), true,
       vk::Numpad0 + 2, 0, ks::LeftAlt | ks::NumLock},
      {"ALT + keypad 9 without NUM LOCK", keyRecord(true, VK_PRIOR, 0, LEFT_ALT_PRESSED), true,
       vk::Prior, 0, ks::LeftAlt},
      // After ALT+2,5,5 the console puts the composed character on the ALT release.
      {"ALT release after a code", keyRecord(false, VK_MENU, 0xFF, NUMLOCK_ON), false, vk::Menu, 255,
       ks::NumLock},
      {"right ALT character", keyRecord(true, 'Q', '@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), true,
       'Q', '@', ks::RightAlt | ks::LeftCtrl},
      {"character above 127", keyRecord(true, 0xDE, 0x84, 0), true, 0xDE, 0x84, 0},
      {"SHIFT+F8", keyRecord(true, VK_F8, 0, SHIFT_PRESSED), true, vk::fn(8), 0, ks::Shift},
      {"ALT+F4", keyRecord(true, VK_F4, 0, LEFT_ALT_PRESSED), true, vk::F4, 0, ks::LeftAlt},
      {"CTRL+F1 on the cursor block", keyRecord(true, VK_F1, 0, RIGHT_CTRL_PRESSED | ENHANCED_KEY), true,
       vk::F1, 0, ks::RightCtrl | ks::Enhanced},
  };
  for (const Case& c : cases) {
    const InputEvent ev = decodeInputRecord(c.record);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ev.kind, InputEvent::Kind::Key);
    EXPECT_EQ(ev.key.keyDown, c.down);
    EXPECT_EQ(ev.key.virtualKey, c.vkCode);
    EXPECT_EQ(ev.key.character, c.ch);
    EXPECT_EQ(ev.key.controlKeyState, c.state);
    EXPECT_FALSE(ev.pasted);
  }
}

// Keys with a fixed byte, as wine's console reports them on a Unix terminal (the code
// and no character) and as Windows does (the code and the byte): the same key each way.
TEST(Win32InputRecords, KeysWithAFixedByteGiveItWithOrWithoutTheCharacter) {
  struct Case {
    const char* what;
    WORD vkCode;
    DWORD state;
    unsigned char given;  // what Windows puts beside the code
    uint8_t ch;
  };
  const Case cases[] = {
      {"ESC", VK_ESCAPE, 0, 27, 27},
      {"SHIFT+ESC", VK_ESCAPE, SHIFT_PRESSED, 27, 27},
      {"Enter", VK_RETURN, 0, 13, 13},
      {"CTRL+Enter", VK_RETURN, LEFT_CTRL_PRESSED, 10, 10},
      {"Tab", VK_TAB, 0, 9, 9},
      {"SHIFT+Tab", VK_TAB, SHIFT_PRESSED, 9, 9},
      {"Backspace", VK_BACK, 0, 8, 8},
      {"CTRL+Backspace", VK_BACK, RIGHT_CTRL_PRESSED, 127, 127},
      {"CTRL+A", 'A', LEFT_CTRL_PRESSED, 1, 1},
      {"CTRL+Z", 'Z', RIGHT_CTRL_PRESSED, 26, 26},
      {"CTRL+SHIFT+C", 'C', LEFT_CTRL_PRESSED | SHIFT_PRESSED, 3, 3},
  };
  for (const Case& c : cases) {
    for (const unsigned char given : {c.given, static_cast<unsigned char>(0)}) {
      SCOPED_TRACE(std::string(c.what) + (given ? " with its byte" : " without a character"));
      const InputEvent ev = decodeInputRecord(keyRecord(true, c.vkCode, given, c.state));
      EXPECT_EQ(ev.key.virtualKey, c.vkCode);
      EXPECT_EQ(ev.key.character, c.ch);
      EXPECT_EQ(ev.key.controlKeyState, c.state);
    }
  }
  // What has no fixed byte keeps none: the main loop tells these keys by their code.
  for (const auto& [vkCode, state] : {std::pair<WORD, DWORD>{'A', LEFT_ALT_PRESSED},
                                      {VK_F1, LEFT_CTRL_PRESSED}, {'1', LEFT_CTRL_PRESSED},
                                      {VK_RETURN, LEFT_ALT_PRESSED}}) {
    SCOPED_TRACE(vkCode);
    EXPECT_EQ(decodeInputRecord(keyRecord(true, vkCode, 0, state)).key.character, 0);
  }
}

TEST(Win32InputRecords, OtherRecordsAreOtherEvents) {
  for (int type : {MOUSE_EVENT, WINDOW_BUFFER_SIZE_EVENT, FOCUS_EVENT, MENU_EVENT}) {
    INPUT_RECORD r{};
    r.EventType = static_cast<WORD>(type);
    EXPECT_EQ(decodeInputRecord(r).kind, InputEvent::Kind::Other) << type;
  }
}

// The real console of the test process: records written into its input come back
// through the console object, a held key's repeat count as that many keys, and a
// dropped path as one burst of events the main loop can count.
class Win32RealConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = openInput();
    DWORD mode = 0;
    if (in_ == INVALID_HANDLE_VALUE || !GetConsoleMode(in_, &mode)) {
      // Run without a terminal (as in CI), the process gets a console of its own.
      if (in_ != INVALID_HANDLE_VALUE) CloseHandle(in_);
      FreeConsole();
      AllocConsole();
      in_ = openInput();
    }
    if (in_ == INVALID_HANDLE_VALUE || !GetConsoleMode(in_, &mode))
      GTEST_SKIP() << "the test process has no console";
    console_ = makeConsole();
    console_->flushInput();
  }
  static HANDLE openInput() {
    return CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  }
  void TearDown() override {
    console_.reset();
    if (in_ != INVALID_HANDLE_VALUE) CloseHandle(in_);
  }
  void type(const std::vector<INPUT_RECORD>& records) {
    DWORD n = 0;
    ASSERT_TRUE(WriteConsoleInputA(in_, records.data(), static_cast<DWORD>(records.size()), &n));
    ASSERT_EQ(n, records.size());
  }

  HANDLE in_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<Console> console_;
};

TEST_F(Win32RealConsole, RepeatCountBecomesSeparateKeys) {
  type({keyRecord(true, 'X', 'x', 0, 3), keyRecord(false, 'X', 'x', 0)});
  std::vector<int> downs, ups;
  InputEvent ev;
  // Only the key typed here counts: the terminal behind wine's console may add records
  // of its own (answers to its queries).
  while (console_->readEvent(ev))
    if (ev.kind == InputEvent::Kind::Key && ev.key.virtualKey == 'X')
      (ev.key.keyDown ? downs : ups).push_back(ev.key.character);
  EXPECT_EQ(downs, (std::vector<int>{'x', 'x', 'x'}));
  EXPECT_EQ(ups, (std::vector<int>{'x'}));
}

TEST_F(Win32RealConsole, DroppedPathArrivesAsOneBurstAndFlushDropsIt) {
  std::vector<INPUT_RECORD> burst;
  for (char c : std::string("C:\\a.txt")) {
    burst.push_back(keyRecord(true, 0, static_cast<unsigned char>(c), 0));
    burst.push_back(keyRecord(false, 0, static_cast<unsigned char>(c), 0));
  }
  type(burst);
  EXPECT_GE(console_->waitingEvents(), 16u);  // the whole burst is counted at once
  console_->flushInput();
  EXPECT_EQ(console_->waitingEvents(), 0u);
  InputEvent ev;
  EXPECT_FALSE(console_->readEvent(ev));
}

// The main loop's idle wait on the real console and a bus window of this thread: a key
// in the console input or a message for the window ends it, and with nothing there it
// runs to its bound and says so (a wait that stayed signalled would spin the loop).
TEST_F(Win32RealConsole, EventWaitEndsOnAKeyOrAMessageAndOtherwiseAtItsBound) {
  win32::Win32WindowBus bus("QuillonWaitTest", "Quillon wait test");
  ASSERT_EQ(bus.error(), "");
  test::FakeSerialDevice port;
  std::unique_ptr<EventWait> events = makeEventWait(*console_, port, bus);
  // Records the terminal behind wine's console may add of its own are taken first.
  auto drain = [&] {
    InputEvent ev;
    for (int round = 0; round < 20; ++round) {
      while (console_->readEvent(ev)) {
      }
      bus.poll(0);
      if (!events->wait(100)) return true;
    }
    return false;
  };
  ASSERT_TRUE(drain()) << "the wait keeps ending early with nothing to read";
  EXPECT_TRUE(events->watchesAll());

  type({keyRecord(true, 'Q', 'q', 0), keyRecord(false, 'Q', 'q', 0)});
  // The bound is far beyond any machine's delay: a wait that does not watch the
  // console runs it out and reports the time-out.
  EXPECT_TRUE(events->wait(20000));
  EXPECT_GT(console_->waitingEvents(), 0u);
  ASSERT_TRUE(drain());

  int handled = 0;
  bus.setHandler([&](uint32_t, uint64_t, int64_t) -> int64_t {
    ++handled;
    return 0;
  });
  ASSERT_TRUE(bus.postMessage(bus.receiverWindow(), 1025, 'x', 0));
  EXPECT_TRUE(events->wait(20000));
  EXPECT_EQ(bus.poll(0), 1);
  EXPECT_EQ(handled, 1);
  // Once the message is taken the wait lasts again.
  EXPECT_TRUE(drain());

  // A device that is not one of this system's COM ports is not watched: the loop must
  // keep its short steps.
  ASSERT_TRUE(port.open("COM3"));
  EXPECT_FALSE(events->watchesAll());
}

// An open COM port is watched beside the console: bytes arriving end the wait, and
// until they come the wait lasts.
TEST_F(Win32RealConsole, EventWaitEndsWhenBytesArriveAtTheOpenPort) {
  win32::Win32WindowBus bus("QuillonPortWaitTest", "Quillon port wait test");
  ASSERT_EQ(bus.error(), "");
  test::ScriptedPort script;
  Win32SerialDevice port(script.calls());
  std::unique_ptr<EventWait> events = makeEventWait(*console_, port, bus);
  ASSERT_TRUE(port.open("\\\\.\\COM7"));
  EXPECT_TRUE(events->watchesAll());
  bool quiet = false;
  for (int round = 0; round < 20 && !quiet; ++round) {
    InputEvent ev;
    while (console_->readEvent(ev)) {
    }
    bus.poll(0);
    quiet = !events->wait(100);
  }
  ASSERT_TRUE(quiet) << "the wait keeps ending early with nothing to read";

  // From another thread while the wait runs; the bound is far beyond any delay.
  std::thread module([&] {
    Sleep(200);
    script.arrive("x");
  });
  const bool woken = events->wait(20000);
  module.join();
  EXPECT_TRUE(woken);
  uint8_t b = 0;
  EXPECT_EQ(port.read(&b, 1), 1);

  // A port whose reads do not wait is left to the loop's short steps.
  script.readsWait = false;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(events->wait(0));
  EXPECT_FALSE(events->watchesAll());
}

// A device standing for a network port, with a real connection of this system.
struct ConnectedDevice : test::FakeSerialDevice {
  std::unique_ptr<TcpSocket> connection = makeTcpSocket();
  TcpSocket* socket() override { return connection.get(); }
};

// A network port's connection is watched beside the console: bytes from the server and
// its going away end the wait, bytes that came while nobody waited end the next one at
// once, and once they are read the wait lasts again.
TEST_F(Win32RealConsole, EventWaitSleepsOnANetworkPortsConnection) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  win32::Win32WindowBus bus("QuillonNetWaitTest", "Quillon network wait test");
  ASSERT_EQ(bus.error(), "");
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  ConnectedDevice device;
  device.opened = true;
  ASSERT_TRUE(device.connection->connect("127.0.0.1", ntohs(at.sin_port), 3000)) << device.connection->lastError();
  SOCKET server = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  std::unique_ptr<EventWait> events = makeEventWait(*console_, device, bus);
  EXPECT_TRUE(events->watchesAll());
  auto quiet = [&] {
    for (int round = 0; round < 20; ++round) {
      InputEvent ev;
      while (console_->readEvent(ev)) {
      }
      bus.poll(0);
      if (!events->wait(100)) return true;
    }
    return false;
  };
  ASSERT_TRUE(quiet()) << "the wait keeps ending early with nothing to read";
  // Reads what the server sent, in as many pieces as it comes.
  auto take = [&](size_t n) {
    std::string got;
    uint8_t b[16];
    for (int round = 0; round < 200 && got.size() < n; ++round) {
      const long r = device.connection->receive(b, sizeof b);
      if (r > 0) got.append(reinterpret_cast<char*>(b), static_cast<size_t>(r));
      else Sleep(10);
    }
    return got;
  };

  std::thread module([&] {
    Sleep(200);
    ::send(server, "x", 1, 0);
  });
  const bool woken = events->wait(20000);
  module.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(take(1), "x");
  EXPECT_TRUE(quiet()) << "the socket's event stayed set after the bytes were read";

  ::send(server, "yz", 2, 0);
  Sleep(200);
  EXPECT_TRUE(events->wait(20000));
  EXPECT_EQ(take(2), "yz");
  EXPECT_TRUE(quiet());

  ::closesocket(server);
  EXPECT_TRUE(events->wait(20000));
  uint8_t b = 0;
  EXPECT_EQ(device.connection->receive(&b, 1), -1);
  device.connection->close();
  ::closesocket(listener);
}

// A dropped file's name with letters beyond ASCII: each key keeps the byte the console's
// code page gives it (what is typed) and the UTF-16 unit itself (what the file system
// holds), a character beyond U+FFFF as its two halves.
TEST_F(Win32RealConsole, LettersKeepTheirUtf16UnitsBesideTheirByte) {
  const std::wstring text = L"M\u00fc\u0141\U0001F642";
  std::vector<INPUT_RECORD> records;
  for (wchar_t u : text) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.uChar.UnicodeChar = u;
    records.push_back(r);
  }
  DWORD n = 0;
  ASSERT_TRUE(WriteConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &n));
  ASSERT_EQ(n, records.size());
  std::vector<char32_t> units;
  std::vector<int> bytes;
  InputEvent ev;
  while (console_->readEvent(ev))
    if (ev.kind == InputEvent::Kind::Key && ev.key.keyDown && ev.key.virtualKey == 0) {
      units.push_back(ev.key.unicode);
      bytes.push_back(ev.key.character);
    }
  EXPECT_EQ(units, (std::vector<char32_t>{U'M', U'\u00fc', U'\u0141', 0xD83D, 0xDE42}));
  ASSERT_EQ(bytes.size(), 5u);
  EXPECT_EQ(bytes[0], 'M');
  // ü has a byte in every console code page that Quillon's users run.
  char expected = 0;
  const wchar_t u = L'\u00fc';
  WideCharToMultiByte(GetConsoleCP(), 0, &u, 1, &expected, 1, nullptr, nullptr);
  EXPECT_EQ(bytes[1], static_cast<uint8_t>(expected));
}

// The screen operations on the real console: 1-based positions, a clear that blanks
// every cell in the current attribute, a help row that leaves cursor and attribute alone.
TEST_F(Win32RealConsole, ScreenOperationsOnTheRealConsole) {
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  console_->write("some text\n");
  console_->setAttribute(0x1F);  // white on blue
  console_->clearScreen();
  EXPECT_EQ(console_->cursorRow(), 1);
  const ScreenSize size = console_->screenSize();
  WORD cells[4] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadConsoleOutputAttribute(out, cells, 4, COORD{0, static_cast<SHORT>(size.rows - 1)}, &n));
  for (WORD a : cells) EXPECT_EQ(a & 0xFF, 0x1F);
  char text[4] = {};
  ASSERT_TRUE(ReadConsoleOutputCharacterA(out, text, 4, COORD{0, 0}, &n));
  EXPECT_EQ(std::string(text, 4), "    ");

  console_->moveCursor(2, 4);
  EXPECT_EQ(console_->cursorRow(), 4);
  console_->writeHelpRow("F1=$01", attr::HelpLine);
  EXPECT_EQ(console_->cursorRow(), 4);
  EXPECT_EQ(console_->attribute(), 0x1F);
  ASSERT_TRUE(ReadConsoleOutputCharacterA(out, text, 4, COORD{0, 0}, &n));
  EXPECT_EQ(std::string(text, 4), "F1=$");
  ASSERT_TRUE(ReadConsoleOutputAttribute(out, cells, 1, COORD{0, 0}, &n));
  EXPECT_EQ(cells[0] & 0xFF, attr::HelpLine);

  // The bottom line for a question: the cursor comes back where it was.
  console_->setAttribute(attr::White);
  ASSERT_TRUE(console_->openBottomLine());
  console_->moveCursor(1, size.rows);
  console_->write("Capture to File...");
  console_->closeBottomLine();
  EXPECT_EQ(console_->cursorRow(), 4);
  ASSERT_TRUE(ReadConsoleOutputCharacterA(out, text, 4, COORD{0, static_cast<SHORT>(size.rows - 1)}, &n));
  EXPECT_EQ(std::string(text, 4), "    ");
  CloseHandle(out);
}

// A file name is spelt in the ANSI code page, the console shows its own: the name's
// letters reach the screen as the letters they are, and a typed letter is added to a
// name in the name's spelling.
TEST_F(Win32RealConsole, NamesShowAndAreTypedInTheirOwnCodePage) {
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  const std::wstring letters = L"M\u00fcller";
  std::string name(16, '\0');
  BOOL replaced = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, letters.data(), static_cast<int>(letters.size()),
                                       name.data(), static_cast<int>(name.size()), nullptr, &replaced);
  if (size <= 0 || replaced) {
    CloseHandle(out);
    GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no \u00fc";
  }
  name.resize(static_cast<size_t>(size));
  console_->clearScreen();
  console_->writeName(name);
  wchar_t shown[6] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(out, shown, 6, COORD{0, 0}, &n));
  EXPECT_EQ(std::wstring(shown, 6), letters);
  CloseHandle(out);

  KeyRecord typed;
  typed.character = 0x81;  // the OEM byte of the letter: not what a name holds
  typed.unicode = U'\u00fc';
  EXPECT_EQ(console_->nameTextOf(typed), name.substr(1, name.size() - 5));
  typed.unicode = 0xD83D;  // half of a character: nothing a name can hold
  EXPECT_EQ(console_->nameTextOf(typed), "");
  EXPECT_EQ(console_->nameCharLength(name), 1u);
}

}  // namespace
}  // namespace quillon
