#include "platform/posix/key_decoder.h"

#include <gtest/gtest.h>

#include "posix/key_text.h"

#include <random>
#include <string>
#include <vector>

namespace quillon::posix {
namespace {

std::string drain(KeyDecoder& d) {
  std::string out;
  InputEvent ev;
  while (d.pop(ev)) {
    if (!out.empty()) out += ' ';
    out += describe(ev);
  }
  return out;
}

// Feeds the bytes at t=0, lets any held ESC time out, and returns the events.
std::string decode(std::string_view bytes, bool releasesReported = false) {
  KeyDecoder d;
  d.setReleasesReported(releasesReported);
  d.feed(bytes, 0);
  d.tick(KeyDecoder::EscapeTimeoutMs);
  return drain(d);
}

struct Case {
  const char* name;
  std::string bytes;
  const char* events;
};

// Terminals without release reports: every key gets its release, and the modifiers
// that came with it are pressed before and released after it.
TEST(KeyDecoder, LegacyTerminalKeys) {
  const Case cases[] = {
      {"letter", "a", "+A=97 -A=97"},
      {"capital", "A", "+A=65 -A=65"},
      {"digit row", "2", "+2=50 -2=50"},
      {"ctrl letter", "\x01", "+Control/C +A=1/C -A=1/C -Control"},
      {"ctrl J is not enter", "\n", "+Control/C +J=10/C -J=10/C -Control"},
      {"enter", "\r", "+Return=13 -Return=13"},
      {"backspace DEL", "\x7f", "+Back=8 -Back=8"},
      {"backspace BS", "\b", "+Back=8 -Back=8"},
      {"tab", "\t", "+Tab=9 -Tab=9"},
      {"lone escape", "\x1b", "+Escape=27 -Escape=27"},
      {"F1 SS3", "\x1bOP", "+F1 -F1"},
      {"F1 CSI tilde", "\x1b[11~", "+F1 -F1"},
      {"F1 Linux console", "\x1b[[A", "+F1 -F1"},
      {"F4 SS3", "\x1bOS", "+F4 -F4"},
      {"F5", "\x1b[15~", "+F5 -F5"},
      {"F6", "\x1b[17~", "+F6 -F6"},
      {"F10", "\x1b[21~", "+F10 -F10"},
      {"F11", "\x1b[23~", "+F11 -F11"},
      {"F12", "\x1b[24~", "+F12 -F12"},
      {"shift F1", "\x1b[1;2P", "+Shift/S +F1/S -F1/S -Shift"},
      {"shift F1 old xterm", "\x1bO2P", "+Shift/S +F1/S -F1/S -Shift"},
      {"alt F4", "\x1b[1;3S", "+Menu/A +F4/A -F4/A -Menu"},
      {"alt F4 as ESC prefix", "\x1b\x1bOS", "+Menu/A +F4/A -F4/A -Menu"},
      {"ctrl F1", "\x1b[1;5P", "+Control/C +F1/C -F1/C -Control"},
      {"ctrl F1 rxvt", "\x1b[11^", "+Control/C +F1/C -F1/C -Control"},
      {"shift F5", "\x1b[15;2~", "+Shift/S +F5/S -F5/S -Shift"},
      {"ctrl F10", "\x1b[21;5~", "+Control/C +F10/C -F10/C -Control"},
      {"ctrl F11", "\x1b[23;5~", "+Control/C +F11/C -F11/C -Control"},
      {"shift F11", "\x1b[23;2~", "+Shift/S +F11/S -F11/S -Shift"},
      {"ctrl F11 rxvt", "\x1b[23^", "+Control/C +F11/C -F11/C -Control"},
      {"shift F11 rxvt", "\x1b[23$", "+Shift/S +F11/S -F11/S -Shift"},
      {"ctrl shift F3", "\x1b[1;6R",
       "+Shift/S +Control/SC +F3/SC -F3/SC -Control/S -Shift"},
      {"alt digit", "\x1b" "1", "+Menu/A +1=49/A -1=49/A -Menu"},
      {"alt capital A", "\x1b" "A", "+Menu/A +A=65/A -A=65/A -Menu"},
      {"alt ctrl letter", "\x1b\x02", "+Control/C +Menu/AC +B=2/AC -B=2/AC -Menu/C -Control"},
      {"keypad digit", "\x1bOr", "+KP2=50 -KP2=50"},
      {"keypad enter", "\x1bOM", "+Return=13 -Return=13"},
      {"keypad minus", "\x1bOm", "+KP-=45 -KP-=45"},
      {"arrow up", "\x1b[A", "+Up -Up"},
      {"arrow up application", "\x1bOA", "+Up -Up"},
      {"ctrl left", "\x1b[1;5D", "+Control/C +Left/C -Left/C -Control"},
      {"home and end", "\x1b[H\x1b[4~", "+Home -Home +End -End"},
      {"insert delete", "\x1b[2~\x1b[3~", "+Insert -Insert +Delete -Delete"},
      {"page keys", "\x1b[5~\x1b[6~", "+PgUp -PgUp +PgDn -PgDn"},
      {"shift tab", "\x1b[Z", "+Shift/S +Tab=9/S -Tab=9/S -Shift"},
      {"utf8 umlaut", "\xc3\xa4", "+_=132 -_=132"},
      {"utf8 e acute", "\xc3\xa9", "+_=130 -_=130"},
      {"utf8 without a byte", "\xe2\x82\xac" "b", "+B=98 -B=98"},
      {"latin1 byte", "\xe4" "a", "+_=132 -_=132 +A=97 -A=97"},
      {"overlong utf8", "\xe0\x80\xaf" "z", "+Z=122 -Z=122"},
      {"focus and mouse reports", "\x1b[I\x1b[<0;3;4M\x1b[O" "x", "+X=120 -X=120"},
      {"unasked cursor report", "\x1b[24;80R" "x", "+X=120 -X=120"},
      {"stray paste end", "\x1b[201~" "x", "+X=120 -X=120"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.events) << c.name;
}

// With the kitty protocol the terminal reports releases and lone modifiers itself;
// nothing is made up.
TEST(KeyDecoder, KittyReports) {
  const Case cases[] = {
      {"press", "\x1b[97u", "+A=97"},
      {"repeat", "\x1b[97;1:2u", "+A=97"},
      {"release", "\x1b[97;1:3u", "-A=97"},
      {"shifted with text", "\x1b[97:65;2;65u", "+A=65/S"},
      {"ctrl letter", "\x1b[99;5u", "+C=3/C"},
      {"enter tab backspace escape", "\x1b[13u\x1b[9u\x1b[127u\x1b[27u", "+Return=13 +Tab=9 +Back=8 +Escape=27"},
      {"left shift alone", "\x1b[57441;2u\x1b[57441;1:3u", "+Shift/S -Shift"},
      {"left ctrl alone", "\x1b[57442;5u\x1b[57442;1:3u", "+Control/C -Control"},
      {"alt keypad code", "\x1b[57443;3u\x1b[57400;3u\x1b[57400;3:3u\x1b[57443;1:3u", "+Menu/A +KP1/A -KP1/A -Menu"},
      {"keypad digit", "\x1b[57405u", "+KP6=54"},
      {"right alt types, not ALT", "\x1b[57449;3u\x1b[113;3;64u", "+Menu/a +Q=64/a"},
      {"F1 press and release", "\x1b[P\x1b[1;1:3P", "+F1 -F1"},
      {"F3 new form", "\x1b[13~\x1b[13;1:3~", "+F3 -F3"},
      {"shift F5 release", "\x1b[15;2:3~", "-F5/S"},
      {"ctrl F11 press", "\x1b[23;5~", "+F11/C"},
      {"shift F11 press", "\x1b[23;2~", "+F11/S"},
      {"alt F4", "\x1b[1;3S", "+F4/A"},
      {"arrow release", "\x1b[1;1:3A", "-Up"},
      {"unicode text", "\x1b[228u", "+_=132"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, true), c.events) << c.name;
}

TEST(KeyDecoder, AltCodeHoldsAltUntilSomethingElse) {
  // ALT + keypad 2, 5, 5 as xterm sends it (ESC prefix) with pauses between digits.
  KeyDecoder d;
  d.feed("\x1b\x1bOr", 0);
  d.feed("\x1b\x1bOu", 200);
  d.feed("\x1b\x1bOu", 400);
  d.tick(400 + KeyDecoder::AltCodeTimeoutMs - 1);
  EXPECT_EQ(drain(d), "+Menu/A +KP2/A -KP2/A +KP5/A -KP5/A +KP5/A -KP5/A");
  EXPECT_EQ(d.msUntilDeadline(400 + KeyDecoder::AltCodeTimeoutMs - 1), 1);
  d.tick(400 + KeyDecoder::AltCodeTimeoutMs);
  EXPECT_EQ(drain(d), "-Menu");
  EXPECT_FALSE(d.holding());

  // Other forms of ALT + keypad digit, and a key that ends the code at once.
  const Case cases[] = {
      {"old xterm modifier", "\x1bO3r\x1bO3s", "+Menu/A +KP2/A -KP2/A +KP3/A -KP3/A"},
      {"numlock off arrows", "\x1b[1;3B\x1b[1;3E", "+Menu/A +Down/A -Down/A +Clear/A -Clear/A"},
      {"ended by a letter", "\x1b\x1bOq" "x", "+Menu/A +KP1/A -KP1/A -Menu +X=120 -X=120"},
      {"ended by ALT F4", "\x1b\x1bOq\x1b[1;3S", "+Menu/A +KP1/A -KP1/A -Menu +Menu/A +F4/A -F4/A -Menu"},
      {"ended by a paste", "\x1b\x1bOq\x1b[200~z\x1b[201~", "+Menu/A +KP1/A -KP1/A -Menu +Z=122* -Z=122*"},
  };
  for (const Case& c : cases) {
    KeyDecoder k;
    k.feed(c.bytes, 0);
    EXPECT_EQ(drain(k), c.events) << c.name;
  }
}

TEST(KeyDecoder, SplitReadsAreHeldUntilCompleteOrTimedOut) {
  KeyDecoder d;
  d.feed("\x1b", 0);
  d.tick(KeyDecoder::EscapeTimeoutMs - 1);
  EXPECT_EQ(d.ready(), 0u);
  d.feed("[1;", 10);
  d.feed("5P", 20);
  EXPECT_EQ(drain(d), "+Control/C +F1/C -F1/C -Control");

  d.feed("\x1b", 100);
  EXPECT_EQ(d.msUntilDeadline(100), static_cast<int>(KeyDecoder::EscapeTimeoutMs));
  d.tick(100 + KeyDecoder::EscapeTimeoutMs - 1);
  EXPECT_EQ(d.ready(), 0u);
  d.tick(100 + KeyDecoder::EscapeTimeoutMs);
  EXPECT_EQ(drain(d), "+Escape=27 -Escape=27");

  // An unfinished sequence that times out is dropped; the next key is whole.
  d.feed("\x1b[1;", 200);
  d.tick(300);
  d.feed("a", 300);
  EXPECT_EQ(drain(d), "+A=97 -A=97");

  // A UTF-8 character cut between two reads.
  d.feed("\xc3", 400);
  d.feed("\xbc", 401);
  EXPECT_EQ(drain(d), "+_=129 -_=129");

  // End of input resolves what is held.
  d.feed("\x1b", 500);
  d.finish();
  EXPECT_EQ(drain(d), "+Escape=27 -Escape=27");
}

TEST(KeyDecoder, GarbageIsDroppedWithoutEatingLaterKeys) {
  const Case cases[] = {
      {"sequence cut by a control byte", "\x1b[1\x03", "+Control/C +C=3/C -C=3/C -Control"},
      {"endless parameters", "\x1b[" + std::string(5000, '1') + "~\r", "+Return=13 -Return=13"},
      {"sequence cut by ESC", "\x1b[12\x1b[A", "+Up -Up"},
      {"unknown final", "\x1b[99~\x1b[5z" "q", "+Q=113 -Q=113"},
      {"endless parameters cut", "\x1b[" + std::string(5000, ';') + "\r", "+Return=13 -Return=13"},
      {"number overflow", "\x1b[99999999999999999999;5P" "k", "+K=107 -K=107"},
      {"bad utf8 continuation", "\x80" "k", "+K=107 -K=107"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes).substr(0, 200), c.events) << c.name;
  }

  // Random bytes in random pieces: no crash, bounded queue, and once time has passed
  // a plain key comes through unharmed.
  std::mt19937 rng(1234);
  KeyDecoder d;
  uint32_t now = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string chunk(rng() % 64, '\0');
    for (char& c : chunk) c = static_cast<char>(rng() % 3 == 0 ? 0x1b : rng() % 256);
    d.feed(chunk, now);
    now += static_cast<uint32_t>(rng() % 20);
    d.tick(now);
    ASSERT_LE(d.ready(), KeyDecoder::MaxEvents);
    if (round % 100 == 0) d.clear();
  }
  now += KeyDecoder::PasteTimeoutMs;
  d.tick(now);
  d.clear();
  d.feed("\x1b[24~", now);
  EXPECT_EQ(drain(d), "+F12 -F12");
}

TEST(KeyDecoder, BracketedPasteCountsOnlyWhenComplete) {
  KeyDecoder d;
  d.feed("\x1b[200~C:\\a b", 0);
  EXPECT_EQ(d.ready(), 0u);
  d.feed("\xc3\xa4\r\n\x1b[20", 5);  // end marker cut in two reads
  EXPECT_EQ(d.ready(), 0u);
  d.feed("1~x", 6);
  EXPECT_EQ(drain(d),
            "+C=67* -C=67* +vk186=58* -vk186=58* +vk220=92* -vk220=92* +A=97* -A=97* "
            "+Space=32* -Space=32* +B=98* -B=98* +_=132* -_=132* +Return=13* -Return=13* "
            "+X=120 -X=120");

  // An ESC inside the text that does not start the end marker is text.
  d.feed("\x1b[200~a\x1b[2xb\x1b[201~", 10);
  EXPECT_EQ(drain(d), "+A=97* -A=97* +Escape=27* -Escape=27* +vk219=91* -vk219=91* +2=50* -2=50* "
                      "+X=120* -X=120* +B=98* -B=98*");

  // A paste whose end never comes is released after a pause; one that is too long
  // is cut.
  d.feed("\x1b[200~" + std::string(KeyDecoder::MaxPasteChars + 50, 'p'), 100);
  d.tick(100 + KeyDecoder::PasteTimeoutMs - 1);
  EXPECT_EQ(d.ready(), 0u);
  d.tick(100 + KeyDecoder::PasteTimeoutMs);
  EXPECT_EQ(d.ready(), 2 * KeyDecoder::MaxPasteChars);
  d.clear();

  // Input flushed while a paste arrives drops the whole paste, not just its start.
  d.feed("\x1b[200~abc", 5000);
  d.clear();
  d.feed("def\x1b[201~g", 5001);
  EXPECT_EQ(drain(d), "+G=103 -G=103");
}

TEST(KeyDecoder, DropFormsOfTerminalsArriveAsPastedTextUnchanged) {
  // What xterm, GNOME Terminal/VTE, kitty and tmux send for a pasted line or a dropped
  // file; the main loop decides from the text what it is, so every character counts.
  const struct {
    const char* form;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"xterm paste with line end", "\x1b[200~/tmp/a b.txt\n\x1b[201~", "/tmp/a b.txt\r"},
      {"VTE drop", "\x1b[200~'/tmp/a b.txt' \x1b[201~", "'/tmp/a b.txt' "},
      {"kitty URI drop", "\x1b[200~file:///tmp/a%20b.txt\r\n\x1b[201~",
       "file:///tmp/a%20b.txt\r"},
      {"tmux paste-buffer -p", "\x1b[200~print hello\r\x1b[201~", "print hello\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    KeyDecoder d;
    d.feed(c.bytes, 0);
    std::string text;
    InputEvent ev;
    while (d.pop(ev)) {
      EXPECT_TRUE(ev.pasted);
      if (ev.key.keyDown) text.push_back(static_cast<char>(ev.key.character));
    }
    EXPECT_EQ(text, c.text);
  }
}

// A pasted or typed letter beyond ASCII keeps what the terminal sent beside its byte of
// the module's character set, so a dropped file's name can be found as the file system
// holds it: code points as sent, a letter without a byte kept in a paste (typing
// nothing), and a byte that is no UTF-8 kept as itself (U+DC00 + the byte).
TEST(KeyDecoder, LettersBeyondAsciiKeepWhatTheTerminalSent) {
  const struct {
    const char* form;
    std::string bytes;
    std::vector<std::pair<int, char32_t>> downs;  // character, unicode
  } cases[] = {
      {"pasted UTF-8", "\x1b[200~/M\xc3\xbc\xc5\x81\xf0\x9f\x99\x82\x1b[201~",
       {{'/', U'/'}, {'M', U'M'}, {0x81, U'ü'}, {0, U'Ł'}, {0, U'\U0001F642'}}},
      {"pasted Latin-1", "\x1b[200~M\xfcller\x1b[201~",
       {{'M', U'M'}, {0x81, 0xDCFC}, {'l', U'l'}, {'l', U'l'}, {'e', U'e'}, {'r', U'r'}}},
      {"typed UTF-8", "\xc3\xbc", {{0x81, U'ü'}}},
      {"typed Latin-1", "\xfc" "a", {{0x81, 0xDCFC}, {'a', U'a'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    KeyDecoder d;
    d.feed(c.bytes, 0);
    d.finish();
    std::vector<std::pair<int, char32_t>> downs;
    InputEvent ev;
    while (d.pop(ev))
      if (ev.key.keyDown && !isModifierKey(ev.key.virtualKey)) downs.emplace_back(ev.key.character, ev.key.unicode);
    EXPECT_EQ(downs, c.downs);
  }
}

TEST(KeyDecoder, TerminalAnswers) {
  KeyDecoder d;
  d.feed("x\x1b[?1u\x1b[?62;22c", 0);
  EXPECT_TRUE(d.kittyAnswered());
  EXPECT_TRUE(d.deviceAttributesAnswered());
  int row = 0, column = 0;
  d.expectCursorReport(true);
  d.feed("\x1b[12;40Ry", 1);
  ASSERT_TRUE(d.takeCursorReport(row, column));
  EXPECT_EQ(row, 12);
  EXPECT_EQ(column, 40);
  EXPECT_FALSE(d.takeCursorReport(row, column));
  d.expectCursorReport(false);
  d.feed("\x1b[1;2R", 2);  // now it is SHIFT+F3
  EXPECT_EQ(drain(d), "+X=120 -X=120 +Y=121 -Y=121 +Shift/S +F3/S -F3/S -Shift");
}

}  // namespace
}  // namespace quillon::posix
