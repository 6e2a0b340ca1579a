#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>

#include "console/file_dialogs.h"
#include "terminal/capture.h"
#include "fakes/fake_port_arrivals.h"
#include "fakes/temp_folder.h"
#include "fakes/terminal_rig.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t LAlt = ks::LeftAlt, Shift = ks::Shift, LCtrl = ks::LeftCtrl;

// A terminal on a fake COM3 at 9600 baud (a port with RTS/CTS by default).
struct Rig : test::TerminalRig {
  Rig() { EXPECT_EQ(openCom3(), 1); }
  // Runs passes until every scripted event has been read, then a few more.
  void settle(int extra = 3) {
    for (int guard = 0; guard < 10000 && (!console.events.empty() || loop.pastedBytesLeft() > 0) &&
                        loop.running;
         ++guard)
      loop.pass();
    for (int i = 0; i < extra && loop.running; ++i) loop.pass();
  }
  void altCode(std::initializer_list<int> digits) {
    console.keyDown(vk::Menu, 0, LAlt);
    for (int d : digits) {
      console.keyDown(static_cast<uint16_t>(vk::Numpad0 + d), static_cast<uint8_t>('0' + d), LAlt | ks::NumLock);
      console.keyUp(static_cast<uint16_t>(vk::Numpad0 + d), static_cast<uint8_t>('0' + d), LAlt | ks::NumLock);
    }
    console.keyUp(vk::Menu, 0, 0);
  }
};

struct LoopFixture : ::testing::Test, Rig {};

struct KeyCase {
  const char* name;
  std::function<void(Rig&)> script;
  Bytes wire;
  const char* titleHas = nullptr;
};

TEST_F(LoopFixture, KeyTable) {
  const KeyCase cases[] = {
      {"letter a", [](Rig& f) { f.console.type("a"); }, {0x61}},
      {"ENTER is CR LF", [](Rig& f) { f.console.type("\r"); }, {0x0D, 0x0A}},
      {"CTRL+B types 2", [](Rig& f) { f.console.keyDown('B', 2, LCtrl); }, {0x02}},
      {"right ALT character", [](Rig& f) { f.console.keyDown('Q', '@', ks::RightAlt | LCtrl); }, {'@'}},
      {"F1", [](Rig& f) { f.console.keyDown(vk::F1); }, {1}},
      {"F9", [](Rig& f) { f.console.keyDown(vk::fn(9)); }, {9}},
      {"F10 sends 0", [](Rig& f) { f.console.keyDown(vk::F10); }, {0}},
      {"SHIFT+F10 nothing", [](Rig& f) { f.console.keyDown(vk::F10, 0, Shift); }, {}},
      {"F11 arrows nothing", [](Rig& f) {
         f.console.keyDown(vk::F11); f.console.keyDown(vk::Left);
         f.console.keyDown(vk::fn(3), 0, LCtrl); f.console.keyDown(vk::fn(9), 0, Shift); }, {}},
      {"ALT 2 5 5", [](Rig& f) { f.altCode({2, 5, 5}); }, {255}},
      {"ALT 3 0 0 is 44", [](Rig& f) { f.altCode({3, 0, 0}); }, {44}},
      {"ALT 0 6 5 with NUM LOCK off", [](Rig& f) {
         f.console.keyDown(vk::Menu, 0, LAlt);
         for (uint16_t k : {vk::Insert, vk::Right, vk::Clear}) f.console.keyDown(k, 0, LAlt);
         f.console.keyUp(vk::Menu); }, {65}},
      {"ALT alone nothing", [](Rig& f) { f.altCode({}); }, {}},
      {"ALT+2 at 9600", [](Rig& f) { f.console.keyDown('2', '2', LAlt); }, {}, "Quillon - COM3: 2400 baud"},
      {"ALT+6 without high rates", [](Rig& f) { f.console.keyDown('6', '6', LAlt); }, {}, nullptr},
      {"ALT+a lower case", [](Rig& f) { f.console.keyDown('A', 'a', LAlt); }, {}, nullptr},
      {"SHIFT+F3 HEX view", [](Rig& f) { f.console.keyDown(vk::fn(3), 0, Shift); }, {}, "[HEX]"},
      {"SHIFT+F5 code table", [](Rig& f) { f.console.keyDown(vk::fn(5), 0, Shift); }, {}, "[CodeTable]"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig f;
    c.script(f);
    f.settle();
    EXPECT_EQ(f.device.written, c.wire);
    if (c.titleHas) {
      EXPECT_NE(f.console.title.find(c.titleHas), std::string::npos) << f.console.title;
    }
    EXPECT_TRUE(f.loop.running);
  }
}

TEST_F(LoopFixture, TypedBytesShownInWhiteAndCodeTableOnlyForCharacters) {
  state.codeTable['A'] = 97;
  state.codeTableOn = 1;
  console.type("A");
  altCode({6, 5});
  console.keyDown(vk::F1);
  settle();
  EXPECT_EQ(device.written, (Bytes{97, 65, 1}));
  EXPECT_EQ(console.textIn(attr::White), std::string("AA\x01"));
}

TEST_F(LoopFixture, BaudKeysChangeTheLinkOnceAndHighRatesOnlyWhenAllowed) {
  console.keyDown('2', '2', LAlt);
  console.keyDown('2', '2', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 2400);
  EXPECT_EQ(device.baud, 2400u);
  const size_t titles = console.titles.size();
  console.keyDown('6', '6', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 2400);
  EXPECT_EQ(console.titles.size(), titles);
  state.highBaudRates = 1;
  console.keyDown('6', '6', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 460800);
  console.keyDown('A', 'A', LAlt | Shift);
  settle();
  EXPECT_EQ(device.baud, 921600u);
}

TEST_F(LoopFixture, ARefusedRateLeavesTheRateTheLineRunsAt) {
  device.refuseSettings = true;
  console.keyDown('2', '2', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 9600);
  EXPECT_EQ(device.baud, 9600u);
  EXPECT_EQ(console.title.find("2400"), std::string::npos) << console.title;
  // The same key tried again, once the device takes it, is not taken for no change.
  device.refuseSettings = false;
  console.keyDown('2', '2', LAlt);
  settle();
  EXPECT_EQ(state.baudRate, 2400);
  EXPECT_EQ(device.baud, 2400u);
  EXPECT_NE(console.title.find("2400 baud"), std::string::npos) << console.title;
}

TEST_F(LoopFixture, HelpLineFollowsTheHeldModifier) {
  const struct {
    uint16_t vk;
    uint32_t state;
    HelpLine line;
  } mods[] = {{vk::Shift, Shift, HelpLine::Shift}, {vk::Control, LCtrl, HelpLine::Ctrl}, {vk::Menu, LAlt, HelpLine::Alt}};
  for (const auto& m : mods) {
    console.keyDown(m.vk, 0, m.state);
    loop.pass();
    EXPECT_EQ(console.helpRow.substr(0, 79), view.helpText(m.line));
    console.keyUp(m.vk, 0, 0);
    loop.pass();
    EXPECT_EQ(console.helpRow.substr(0, 79), view.helpText(HelpLine::FunctionKeys));
  }
}

TEST_F(LoopFixture, AltF4EndsTheLoopWithExitCodeOne) {
  console.type("x");
  console.keyDown(vk::F4, 0, LAlt);
  console.type("y");  // never read: the loop has ended
  EXPECT_EQ(loop.run(), 1);
  EXPECT_EQ(device.written, Bytes{'x'});
}

TEST_F(LoopFixture, EndOfConsoleInputEndsTheLoopLikeAltF4) {
  console.type("ok");
  console.ended = true;
  EXPECT_EQ(loop.run(), 1);
  EXPECT_EQ(device.written, (Bytes{'o', 'k'}));
}

struct PasteFixture : test::TempFolderTest, Rig {};

TEST_F(PasteFixture, APastedOrDroppedNameOfAnExistingFileSendsIt) {
  const std::string path = write("x y.txt", {'o', 'k', '!'});
  // A URI names a drive path as file:///C:/dir/file.
  std::string uri = path;
  std::replace(uri.begin(), uri.end(), '\\', '/');
  uri = (uri.front() == '/' ? "file://" : "file:///") + uri;
  uri.replace(uri.find(' '), 1, "%20");
  const struct {
    const char* form;
    std::string text;
    bool bracketed;
  } cases[] = {
      {"xterm paste", path, true},
      {"path copied with its line end", path + "\r", true},
      {"GNOME Terminal / VTE drop", "'" + path + "' ", true},
      {"Windows console drop", "\"" + path + "\"", false},
      {"kitty / file manager URI", uri, true},
      {"URI with host and line end", "file://localhost" + uri.substr(7) + "\r", true},
      {"tmux send-keys burst", path, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Rig f;
    f.console.paste(c.text, c.bracketed);
    f.settle();
    EXPECT_EQ(f.device.written, (Bytes{'o', 'k', '!'}));
    EXPECT_EQ(f.loop.rememberedFile(), path);
    EXPECT_NE(f.console.out.find("send " + path + " with 3 bytes:"), std::string::npos) << f.console.out;
    EXPECT_EQ(f.console.out.find("cannot open file"), std::string::npos);
  }
}

TEST_F(PasteFixture, OtherPastedTextIsTypedLikeKeysInOrderAndNeverAskedAbout) {
  const std::string file = write("known.bin", {1});
  const struct {
    const char* form;
    std::string text;
    bool bracketed;
    Bytes wire;
  } cases[] = {
      {"bracketed command", "print hello\r", true,
       {'p', 'r', 'i', 'n', 't', ' ', 'h', 'e', 'l', 'l', 'o', 13, 10}},
      {"tmux send-keys text Enter", "Hello world\r", false,
       {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 13, 10}},
      {"short bracketed text", "ab", true, {'a', 'b'}},
      {"a file that does not exist", "\"/tmp/quillon no such file.bin\"", false, {}},
      {"two lines naming a file twice", file + "\r" + file, true, {}},
      {"a folder", dir_.string(), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Rig f;
    f.loop.rememberFile("/remembered.bin");
    f.console.paste(c.text, c.bracketed);
    f.console.type("Z");  // typed after the paste, goes after it
    f.settle();
    Bytes wire = c.wire;
    if (wire.empty()) {
      for (char ch : c.text) {
        wire.push_back(static_cast<uint8_t>(ch));
        if (ch == '\r') wire.push_back(10);
      }
    }
    wire.push_back('Z');
    EXPECT_EQ(f.device.written, wire);
    EXPECT_EQ(f.console.out.find("cannot open file"), std::string::npos);
    // Only file names are remembered; CTRL+F9 offers the last one, without control bytes.
    EXPECT_EQ(f.loop.rememberedFile(), "/remembered.bin");
    f.console.keyDown(vk::fn(9), 0, LCtrl);
    f.settle();
    ASSERT_EQ(f.dialogs.offered.size(), 1u);
    EXPECT_EQ(f.dialogs.offered[0], "/remembered.bin");
  }
}

// Users drag files out of folders named in their own language. The module's character
// bytes have no room for most such letters, so the file is looked for under the name as
// the terminal delivered it, and opened under the name the platform gives for it.
TEST_F(PasteFixture, ADroppedNameWithLettersBeyondAsciiSendsTheFile) {
  const std::filesystem::path folder = dir_ / std::filesystem::path(u8"Müller Łódź");
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / std::filesystem::path(u8"bild.bmp");
  std::ofstream(file, std::ios::binary) << "bmp";
  const std::u8string u8 = file.u8string();
  const std::string utf8(u8.begin(), u8.end());
  const std::u32string delivered = file.u32string();
  // What the platform opens it by (on Windows a name in the ANSI code page or a short
  // name): a plain copy, so that the test runs the same everywhere.
  const std::string alias = write("alias.bmp", {'b', 'm', 'p'});
  // file:///…/M%C3%BCller%20%C5%81%C3%B3d%C5%BA/bild.bmp, as file managers put it
  std::u32string uri = U"file://";
  if (delivered.front() != U'/') uri += U'/';
  for (unsigned char b : utf8) {
    if (b == '\\') b = '/';
    if (b >= 0x80 || b == ' ') {
      const char* hex = "0123456789ABCDEF";
      uri += {U'%', static_cast<char32_t>(hex[b >> 4]), static_cast<char32_t>(hex[b & 15])};
    } else {
      uri += static_cast<char32_t>(b);
    }
  }
  std::u32string iri = delivered;  // the same with the letters left in (some terminals)
  std::replace(iri.begin(), iri.end(), U'\\', U'/');
  iri = (iri.front() == U'/' ? U"file://" : U"file:///") + iri;
  const struct {
    const char* form;
    std::u32string text;
    bool bracketed;
  } cases[] = {
      {"xterm paste", delivered, true},
      {"GNOME Terminal / VTE drop", U"'" + delivered + U"' ", true},
      {"Windows console drop", U"\"" + delivered + U"\"", false},
      {"URI with %-escaped UTF-8", uri, true},
      {"URI with the letters themselves", iri + U"\r", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Rig f;
    std::vector<std::string> asked;
    f.loop.narrowFileName = [&](const std::string& name) {
      asked.push_back(name);
      return name == utf8 ? alias : std::string();
    };
    f.console.pasteDelivered(c.text, c.bracketed);
    f.settle();
    EXPECT_EQ(asked, std::vector<std::string>{utf8});
    EXPECT_EQ(f.device.written, (Bytes{'b', 'm', 'p'}));
    EXPECT_EQ(f.loop.rememberedFile(), alias);
    EXPECT_NE(f.console.out.find("send " + alias + " with 3 bytes:"), std::string::npos) << f.console.out;
  }
}

// Pasted text that names no file is typed as before: each letter as its byte of the
// module's character set, a letter without one as nothing; the platform is never asked.
TEST_F(PasteFixture, PastedTextBeyondAsciiThatNamesNoFileIsTypedAsItsBytes) {
  const std::u32string missing = (dir_ / std::filesystem::path(u8"Müller") / "x.bin").u32string();
  const struct {
    const char* form;
    std::u32string text;
    bool bracketed;
    Bytes wire;
  } cases[] = {
      {"a greeting", U"Grüße\r", true, {'G', 'r', 0x81, 0xE1, 'e', 13, 10}},
      {"a letter without a byte", U"Łöd", true, {0x94, 'd'}},
      {"a missing file in a named folder", missing, true, {}},
      {"a long burst", U"Grüße aus Köln", false,
       {'G', 'r', 0x81, 0xE1, 'e', ' ', 'a', 'u', 's', ' ', 'K', 0x94, 'l', 'n'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Rig f;
    bool asked = false;
    f.loop.narrowFileName = [&](const std::string&) {
      asked = true;
      return std::string();
    };
    f.console.pasteDelivered(c.text, c.bracketed);
    f.settle();
    Bytes wire = c.wire;
    if (wire.empty())
      for (char32_t u : c.text) wire.push_back(u == U'ü' ? 0x81 : static_cast<uint8_t>(u));
    EXPECT_EQ(f.device.written, wire);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(f.loop.rememberedFile().empty());
  }
}

TEST_F(LoopFixture, KeysPiledUpWhileACommandRanAreTypedNotTakenAsAFileName) {
  console.type("0123456");  // 14 events at once
  settle();
  EXPECT_EQ(device.written, (Bytes{'0', '1', '2', '3', '4', '5', '6'}));
  EXPECT_EQ(console.out.find("cannot open file"), std::string::npos);
}

TEST_F(LoopFixture, AFailedWriteDropsTheRestOfAPasteBeingTyped) {
  device.cts = false;  // handshake on, CTS never comes
  state.transferTimeout = 2;
  console.paste("abcdef", true);
  settle();
  EXPECT_TRUE(device.written.empty());
  const size_t first = console.out.find("Timeout/CTS?");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(console.out.find("Timeout/CTS?", first + 1), std::string::npos);
}

TEST_F(LoopFixture, RawWriteTimeoutReportsAndDropsWaitingKeys) {
  device.cts = false;  // handshake on, CTS never comes
  state.transferTimeout = 5;
  console.type("a");
  console.type("b");
  settle(1);
  EXPECT_TRUE(device.written.empty());
  EXPECT_NE(console.out.find("\nTimeout/CTS?"), std::string::npos);
  EXPECT_EQ(console.flushes, 1);  // for the failure only: keys typed ahead are kept otherwise
  EXPECT_TRUE(console.events.empty());  // the b was discarded, not sent later
  EXPECT_EQ(view.lineRemaining, 0);
}

TEST_F(LoopFixture, ProtocolTimeoutReportsAndDropsWaitingKeys) {
  state.protocolMode = ProtocolMode::Small;
  state.transferTimeout = 3;
  console.type("ab");
  loop.pass();
  EXPECT_FALSE(device.written.empty());  // framed attempts went out, never acknowledged
  EXPECT_NE(console.out.find("\nTimeout?"), std::string::npos);
  EXPECT_TRUE(console.events.empty());
}

TEST_F(LoopFixture, ReceivedBytesAreShownInBrightWhiteAndCaptured) {
  const auto path = std::filesystem::temp_directory_path() / "quillon_capture_test.bin";
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(path.string());
  settle();
  ASSERT_NE(state.captureFile, nullptr);
  EXPECT_NE(console.out.find("Capture all incoming Bytes to File '" + path.string() + "'\n"), std::string::npos);
  EXPECT_NE(console.title.find("  Capture to File: quillon_capture_test.bin"), std::string::npos);

  Bytes sent;
  for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<uint8_t>(i * 7));
  device.deliver(sent);
  settle();
  console.keyDown(vk::F10, 0, LCtrl);
  settle();
  EXPECT_EQ(state.captureFile, nullptr);
  EXPECT_NE(console.out.find("Capture 1000 Bytes in Datei '" + path.string() + "'"), std::string::npos);
  std::ifstream in(path, std::ios::binary);
  const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, sent);

  // Restarting capture with the same name empties the file; bytes meanwhile are not kept.
  device.deliver(std::string_view("not kept"));
  settle();
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(path.string());
  settle();
  std::fflush(state.captureFile.get());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  device.deliver(std::string_view("abc"));
  console.keyDown(vk::F4, 0, LAlt);
  settle();
  closeCapture(state);  // what start-up does after the loop
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  in.close();  // Windows refuses to remove a file that is still open
  std::filesystem::remove(path);
}

TEST_F(LoopFixture, CaptureCancelledOrUnwritable) {
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(std::nullopt);  // ESC
  settle();
  EXPECT_EQ(state.captureFile, nullptr);
  EXPECT_EQ(console.out, "");
  console.keyDown(vk::F10, 0, LCtrl);
  dialogs.answers.push_back(std::string("/nonexistent-dir/x.bin"));
  settle();
  EXPECT_EQ(state.captureFile, nullptr);
  EXPECT_NE(console.out.find("Kann die Datei /nonexistent-dir/x.bin nicht schreiben"), std::string::npos);
  EXPECT_EQ(state.captureName, "");
}

TEST_F(LoopFixture, FloodKeepsOnlyTheNewestScreenful) {
  state.viewMode = ViewMode::HEX;
  view.lineRemaining = 0;
  Bytes flood;
  for (int i = 0; i < 20000; ++i) flood.push_back(static_cast<uint8_t>(i));
  device.deliver(flood);
  for (int i = 0; i < 2000 && (view.queue.count() > 0 || !device.input.empty()); ++i) loop.pass();
  const int limit = 19 * 24;
  EXPECT_EQ(view.queueLimit, limit);
  // The first pass still ran with the ASCII screenful (79 x 24) and showed the oldest
  // byte it kept; from the first HEX line on, the newest 19 x 24 bytes survive, in order.
  std::vector<int> shown;
  const std::string text = console.textIn(attr::BrightWhite);
  for (size_t i = 0; i + 3 < text.size(); ++i)
    if (text[i + 2] == 'h' && text[i + 3] == ' ') shown.push_back(std::stoi(text.substr(i, 2), nullptr, 16)), i += 3;
  std::vector<int> expected{(20000 - 79 * 24) & 0xFF};
  for (int i = 20000 - limit; i < 20000; ++i) expected.push_back(i & 0xFF);
  EXPECT_EQ(shown, expected);
}

TEST_F(LoopFixture, LostPortShowsDisconnectedAndComesBack) {
  device.lost = true;
  int sleeps = 0;
  clock.onSleep = [&](uint32_t ms) {
    if (ms == 100 && ++sleeps == 3) device.lost = false;  // plugged in again
  };
  loop.pass();
  EXPECT_NE(std::find(console.titles.begin(), console.titles.end(), "Quillon - COM3: disconnected"),
            console.titles.end());
  EXPECT_EQ(console.title, "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]");
  EXPECT_TRUE(link.comOpen());
  EXPECT_TRUE(loop.running);
}

TEST_F(LoopFixture, ALostPtyIsWaitedForButNeverReopenedOntoTheNextPtyOfTheNumber) {
  DeviceIdentity pty;
  pty.kind = DeviceIdentity::Kind::PseudoTerminal;
  device.identities["COM3"] = pty;
  ASSERT_EQ(link.openPort(3, 9600), 1);
  device.lost = true;
  int sleeps = 0;
  clock.onSleep = [&](uint32_t ms) {
    if (ms != 100) return;
    if (++sleeps == 3) {
      device.lost = false;  // another program's pty now has the number
      device.openedPaths.clear();
    }
    if (sleeps == 30) console.keyDown(vk::F4, 0, LAlt);
  };
  for (int i = 0; i < 5 && loop.running; ++i) loop.pass();
  EXPECT_FALSE(loop.running);
  EXPECT_EQ(loop.exitCode, 0);
  EXPECT_EQ(sleeps, 30);
  EXPECT_TRUE(device.openedPaths.empty());
  EXPECT_FALSE(link.comOpen());
  EXPECT_TRUE(device.written.empty());
  EXPECT_EQ(console.title, "Quillon - COM3: disconnected");
}

TEST_F(LoopFixture, KeysTypedWhileDisconnectedAreReportedAndEscLeaves) {
  device.lost = true;
  int sleeps = 0;
  clock.onSleep = [&](uint32_t ms) {
    if (ms != 100) return;
    if (++sleeps == 2) {
      console.keyDown('A', 'a');
      console.keyDown('B', 'b');
    }
    if (sleeps == 4) device.lost = false;
  };
  loop.pass();
  EXPECT_TRUE(link.comOpen());
  EXPECT_NE(console.out.find("2 typed keys were not sent while the port was away."), std::string::npos);

  device.lost = true;
  sleeps = 0;
  clock.onSleep = [&](uint32_t ms) {
    if (ms == 100 && ++sleeps == 2) console.keyDown(vk::Escape, 27);
  };
  for (int i = 0; i < 3 && loop.running; ++i) loop.pass();
  EXPECT_FALSE(loop.running);
  EXPECT_EQ(loop.exitCode, 0);
}

// Attempts to reopen a lost port become rarer the longer it stays away.
TEST_F(LoopFixture, ALostPortIsLookedForLessAndLessOften) {
  device.lost = true;
  const uint32_t start = clock.now();
  clock.onSleep = [&](uint32_t) {
    if (clock.now() - start > 20000 && console.events.empty()) console.keyDown(vk::F4, 0, LAlt);
  };
  const size_t before = device.openedPaths.size();
  loop.pass();
  const size_t attempts = device.openedPaths.size() - before;
  // 20 s away: a few quick attempts, then one a second.
  EXPECT_GE(attempts, 15u);
  EXPECT_LE(attempts, 30u);
}

// The loop's sleep on a lost port that is plugged in again at plugAt: the sleep ends
// then, with news of the arrival when the platform gives it.
struct PlugWait : EventWait {
  PlugWait(test::FakeClock& c, test::FakeSerialDevice& d, test::FakePortArrivals& a, uint32_t at, bool news)
      : clock(c), device(d), arrivals(a), plugAt(at), told(news) {}
  bool wait(int timeoutMs) override {
    const uint32_t ms = static_cast<uint32_t>(timeoutMs);
    if (!device.lost || clock.now() + ms < plugAt) {
      clock.sleep(ms);
      return false;
    }
    clock.sleep(plugAt - clock.now());
    device.lost = false;
    arrivals.pending = told;
    return true;
  }
  bool watchesAll() const override { return true; }
  test::FakeClock& clock;
  test::FakeSerialDevice& device;
  test::FakePortArrivals& arrivals;
  uint32_t plugAt;
  bool told;
};

// Where the system tells of a device's arrival, a port away for long is tried the
// moment it is back, and the timed attempts between are rare; they stay, so a return
// nobody told of is still found. Elsewhere the timed attempts alone keep it.
TEST_F(LoopFixture, ALostPortIsTriedWhenTheSystemTellsOfAnArrival) {
  const struct {
    const char* name;
    bool watchable, news;
    uint32_t latestOpen;      // ms after the plug-in (the open itself takes a few)
    size_t fewest, most;      // attempts in the 30 s away
  } cases[] = {
      {"news of the arrival: tried at once", true, true, 50, 6, 12},
      {"no news: the slow timed attempt finds it", true, false, 5000, 6, 12},
      {"a platform that tells nothing: an attempt a second", false, false, 1000, 25, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    test::FakePortArrivals arrivals;
    arrivals.watchable = c.watchable;
    const uint32_t plugAt = rig.clock.now() + 30000;
    PlugWait wait(rig.clock, rig.device, arrivals, plugAt, c.news);
    rig.services.events = &wait;
    rig.services.arrivals = &arrivals;
    rig.device.lost = true;
    const size_t before = rig.device.openedPaths.size();
    rig.loop.pass();
    ASSERT_TRUE(rig.link.comOpen());
    EXPECT_LE(rig.clock.now() - plugAt, c.latestOpen);
    const size_t attempts = rig.device.openedPaths.size() - before;
    EXPECT_GE(attempts, c.fewest);
    EXPECT_LE(attempts, c.most);
    EXPECT_EQ(arrivals.watched, std::vector<std::string>{"COM3"});
    EXPECT_FALSE(arrivals.watching);  // given up once the port is back
  }
}

TEST_F(LoopFixture, AltF4WhileDisconnectedEndsWithExitCodeZero) {
  device.lost = true;
  clock.onSleep = [&](uint32_t ms) {
    if (ms == 100 && console.events.empty()) console.keyDown(vk::F4, 0, LAlt);
  };
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(console.title, "Quillon - COM3: disconnected");
}

TEST_F(LoopFixture, F12WhileDisconnectedShowsTheOverviewThenWaitsOnOrQuits) {
  const struct {
    const char* name;
    KeyRecord leave;
    bool quits;
  } cases[] = {
      {"ESC goes back to the wait", {true, vk::Escape, 27, 0}, false},
      {"F12 goes back to the wait", {true, vk::F12, 0, 0}, false},
      {"Q quits", {true, 'Q', 'q', 0}, true},
      {"ALT+F4 quits", {true, vk::F4, 0, LAlt}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.device.lost = true;
    int sleeps = 0;
    size_t titlesAtOverview = 0;
    rig.clock.onSleep = [&](uint32_t ms) {
      if (ms != 100) return;
      ++sleeps;
      if (sleeps == 2) {
        rig.console.keyDown(vk::F12);
        rig.console.keyDown(c.leave.virtualKey, c.leave.character, c.leave.controlKeyState);
        titlesAtOverview = rig.console.titles.size();
      }
      if (sleeps == 5) rig.device.lost = false;  // plugged in again after the overview
    };
    rig.loop.pass();
    EXPECT_NE(rig.console.out.find("Quillon keys and state"), std::string::npos);
    if (c.quits) {
      EXPECT_FALSE(rig.loop.running);
      EXPECT_EQ(rig.loop.exitCode, 0);
      EXPECT_FALSE(rig.link.comOpen());
      EXPECT_EQ(rig.console.title, "Quillon - COM3: disconnected");
    } else {
      // Back from the overview the screen is the terminal's, the title still says the
      // port is away, and the wait goes on until the port is back.
      ASSERT_GT(rig.console.titles.size(), titlesAtOverview);
      EXPECT_EQ(rig.console.titles[titlesAtOverview], "Quillon - COM3: disconnected");
      EXPECT_EQ(rig.console.helpRow.rfind("F1=$01", 0), 0u) << rig.console.helpRow;
      EXPECT_GE(sleeps, 5);
      EXPECT_TRUE(rig.link.comOpen());
      EXPECT_TRUE(rig.loop.running);
      EXPECT_EQ(rig.console.title, "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]");
    }
    EXPECT_TRUE(rig.device.written.empty());
  }
}

// A bottom-line question looks after the port while the user thinks: a port lost then
// is shown as disconnected at once and opened again behind the question, whose row is
// left alone; a port still away when the question ends is the loop's own wait's.
TEST_F(LoopFixture, APortLostWhileAQuestionIsOpenIsNoticedAndOpenedAgainBehindIt) {
  const std::string back = "Quillon - COM3: 9600 baud  [ASCII]  [RTS/CTS]";
  const std::string away = "Quillon - COM3: disconnected";
  for (const bool backWhileAsking : {true, false}) {
    SCOPED_TRACE(backWhileAsking ? "back while asking" : "still away when the question ends");
    Rig rig;
    PromptFileDialogs prompt(rig.keys);
    prompt.setWhileWaiting([&rig] { rig.loop.whileAsking(); });
    rig.dialogs.answerer = &prompt;
    int waits = 0;
    bool awaySeen = false;
    bool openAtEsc = false;
    std::string titleAtEsc;
    int rowAtEsc = 0;
    size_t shownAtEsc = 0;
    rig.console.onPoll = [&] {
      if (rig.console.bottomOpens == rig.console.bottomCloses) return;  // not asking
      // Each wait of the question is half a second in which no key is pressed.
      rig.clock.advance(500);
      ++waits;
      if (waits == 1) rig.console.type("ab");
      if (waits == 2) rig.device.lost = true;
      if (rig.console.title == away) awaySeen = true;
      if (waits == 5 && backWhileAsking) rig.device.lost = false;
      if (waits == 12) {
        openAtEsc = rig.link.comOpen();
        titleAtEsc = rig.console.title;
        rowAtEsc = rig.console.row;
        shownAtEsc = rig.console.out.size();
        rig.console.keyDown(vk::Escape, 27);
      } else if (rig.console.events.empty()) {
        rig.console.keyUp(vk::Shift);
      }
    };
    int sleeps = 0;
    rig.clock.onSleep = [&](uint32_t ms) {
      if (ms == 100 && ++sleeps == 3) rig.device.lost = false;  // back during the loop's wait
    };
    rig.console.keyDown(vk::fn(9), 0, LCtrl);
    rig.loop.pass();

    EXPECT_EQ(rig.dialogs.asked.size(), 1u);
    EXPECT_TRUE(awaySeen);
    EXPECT_EQ(rowAtEsc, 25);  // the cursor never left the question's row
    EXPECT_EQ(rig.console.out.find("disconnected"), std::string::npos);
    EXPECT_NE(rig.console.out.find("Choose File to send"), std::string::npos);
    if (backWhileAsking) {
      EXPECT_TRUE(openAtEsc);
      EXPECT_EQ(titleAtEsc, back);
      EXPECT_EQ(sleeps, 0);  // the loop had nothing left to wait for
    } else {
      EXPECT_FALSE(openAtEsc);
      EXPECT_EQ(titleAtEsc, away);
      EXPECT_GE(sleeps, 3);  // the loop's wait took over and brought the port back
    }
    EXPECT_TRUE(rig.link.comOpen());
    EXPECT_EQ(rig.console.title, back);
    EXPECT_TRUE(rig.loop.running);
    // What the question showed last is what was typed: the looks wrote nothing.
    EXPECT_NE(rig.console.out.substr(0, shownAtEsc).rfind("Choose File to sendab"), std::string::npos);
    EXPECT_TRUE(rig.device.written.empty());
  }

  // A port lent to another program is closed, not lost: a question leaves it so.
  Rig rig;
  rig.link.closePort();
  rig.loop.whileAsking();
  EXPECT_EQ(rig.console.title, "");
  EXPECT_TRUE(rig.device.openedPaths.size() == 1u);
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// ---- how long the loop sleeps ----

// An event wait that watches everything and records the sleeps asked of it; the time
// passes on the fake clock.
struct RecordingWait : EventWait {
  explicit RecordingWait(test::FakeClock& c) : clock(c) {}
  bool wait(int timeoutMs) override {
    asked.push_back(timeoutMs);
    clock.sleep(static_cast<uint32_t>(timeoutMs));
    return false;
  }
  bool watchesAll() const override { return all; }
  test::FakeClock& clock;
  std::vector<int> asked;
  bool all = true;
};

TEST_F(LoopFixture, IdleSleepsLongOnlyWhenNothingNeedsPolling) {
  const struct {
    const char* name;
    std::function<void(Rig&, RecordingWait&)> setup;
    int sleep;
  } cases[] = {
      {"raw, port open, nothing arriving", [](Rig&, RecordingWait&) {}, 1000},
      // One sleep up to the next poll of the module's send buffer (once in six passes).
      {"small protocol polls the module", [](Rig& r, RecordingWait&) { r.state.protocolMode = ProtocolMode::Small; }, 60},
      {"short protocol polls the module", [](Rig& r, RecordingWait&) { r.state.protocolMode = ProtocolMode::Short; }, 60},
      {"the editor may ask for the port",
       [](Rig& r, RecordingWait&) { r.bus.addWindow("GlyphDeskMain", "GlyphDesk - project", {}); }, 10},
      {"a simulator is asked for bytes",
       [](Rig& r, RecordingWait&) {
         r.state.simulatorIndex = 0;
         r.bus.addWindow("omnSIM", "ZR omniLC simulator", {});
       }, 10},
      {"a source the platform cannot watch", [](Rig&, RecordingWait& w) { w.all = false; }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    RecordingWait wait(rig.clock);
    rig.services.events = &wait;
    c.setup(rig, wait);
    rig.passes(6);
    ASSERT_FALSE(wait.asked.empty());
    EXPECT_EQ(wait.asked.back(), c.sleep);
    EXPECT_TRUE(std::all_of(wait.asked.begin(), wait.asked.end(), [&](int ms) { return ms <= c.sleep; }));
  }
}

TEST_F(LoopFixture, AFloodIsReadWithoutPausesATrickleWithAMillisecondEach) {
  const struct {
    const char* name;
    size_t perPass;
    uint64_t sleptPerPass;
  } cases[] = {{"flood, more than a screenful per pass", 4000, 0}, {"trickle", 10, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.device.deliver(Bytes(c.perPass, 'x'));
    rig.loop.pass();
    const uint64_t before = rig.clock.slept;
    for (int i = 0; i < 10; ++i) {
      rig.device.deliver(Bytes(c.perPass, 'x'));
      rig.loop.pass();
    }
    EXPECT_EQ(rig.clock.slept - before, 10 * c.sleptPerPass);
  }
}

}  // namespace
}  // namespace quillon
