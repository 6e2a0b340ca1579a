#include "platform/posix/key_decoder.h"

#include <string>

#include "platform/posix/console_glyphs.h"

namespace quillon::posix {
namespace {

// Longest escape sequence kept while waiting for its final byte; longer ones are
// garbage (a kitty key report with text stays well below this).
constexpr size_t MaxSequence = 96;
constexpr std::string_view PasteEnd = "\x1b[201~";

struct Key {
  uint16_t vk = 0;
  uint8_t ch = 0;
  uint32_t state = 0;
};

// A byte that is no part of UTF-8, in the form KeyRecord::unicode keeps it.
char32_t undecodedByte(uint32_t b) { return b < 0x80 ? b : 0xDC00 + b; }

// Virtual key of a printable ASCII character on a US layout, as Windows reports it.
uint16_t vkOfAscii(uint32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(vk::KeyA + (c - 'a'));
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(vk::KeyA + (c - 'A'));
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(vk::Key0 + (c - '0'));
  switch (c) {
    case ' ': return vk::Space;
    case '!': return vk::Key0 + 1;
    case '@': return vk::Key0 + 2;
    case '#': return vk::Key0 + 3;
    case '$': return vk::Key0 + 4;
    case '%': return vk::Key0 + 5;
    case '^': return vk::Key0 + 6;
    case '&': return vk::Key0 + 7;
    case '*': return vk::Key0 + 8;
    case '(': return vk::Key0 + 9;
    case ')': return vk::Key0;
    case ';': case ':': return 0xBA;
    case '=': case '+': return 0xBB;
    case ',': case '<': return 0xBC;
    case '-': case '_': return 0xBD;
    case '.': case '>': return 0xBE;
    case '/': case '?': return 0xBF;
    case '`': case '~': return 0xC0;
    case '[': case '{': return 0xDB;
    case '\\': case '|': return 0xDC;
    case ']': case '}': return 0xDD;
    case '\'': case '"': return 0xDE;
    case '\t': return vk::Tab;
    case '\r': return vk::Return;
    case 0x1b: return vk::Escape;
    case '\b': return vk::Back;
    default: return 0;
  }
}

// A byte below 0x80 as typed on its own (not part of a sequence).
Key asciiKey(uint8_t b) {
  switch (b) {
    case 0: return {vk::Space, 0, ks::LeftCtrl};
    case 8: case 127: return {vk::Back, 8, 0};
    case 9: return {vk::Tab, 9, 0};
    case 13: return {vk::Return, 13, 0};
    case 27: return {vk::Escape, 27, 0};
    case 28: return {0xDC, 28, ks::LeftCtrl};
    case 29: return {0xDD, 29, ks::LeftCtrl};
    case 30: return {vk::Key0 + 6, 30, ks::LeftCtrl};
    case 31: return {0xBD, 31, ks::LeftCtrl};
    default: break;
  }
  if (b < 27) return {static_cast<uint16_t>(vk::KeyA + b - 1), b, ks::LeftCtrl};
  return {vkOfAscii(b), b, 0};
}

// The xterm modifier parameter (1 + bits: 1 shift, 2 alt, 4 ctrl).
uint32_t xtermState(long mods) {
  if (mods < 2) return 0;
  const long m = mods - 1;
  uint32_t s = 0;
  if (m & 1) s |= ks::Shift;
  if (m & 2) s |= ks::LeftAlt;
  if (m & 4) s |= ks::LeftCtrl;
  return s;
}

// Keys that the main loop counts as ALT code digits: the keypad digits with NUM LOCK
// on or off, and the cursor block that shares their codes.
bool isAltCodeDigit(uint16_t v) {
  if (v >= vk::Numpad0 && v <= vk::Numpad0 + 9) return true;
  switch (v) {
    case vk::Insert: case vk::End: case vk::Down: case vk::Next: case vk::Left:
    case vk::Clear: case vk::Right: case vk::Home: case vk::Up: case vk::Prior:
      return true;
    default:
      return false;
  }
}

// Keypad keys in application keypad mode, by their SS3 final byte.
bool keypadKey(char final, Key& k) {
  if (final >= 'p' && final <= 'y') {
    k.vk = static_cast<uint16_t>(vk::Numpad0 + (final - 'p'));
    k.ch = static_cast<uint8_t>('0' + (final - 'p'));
    return true;
  }
  switch (final) {
    case 'M': k = {vk::Return, 13, ks::Enhanced}; return true;
    case 'j': k = {vk::Multiply, '*', 0}; return true;
    case 'k': k = {vk::Add, '+', 0}; return true;
    case 'l': k = {vk::Separator, ',', 0}; return true;
    case 'm': k = {vk::Subtract, '-', 0}; return true;
    case 'n': k = {vk::Decimal, '.', 0}; return true;
    case 'o': k = {vk::Divide, '/', ks::Enhanced}; return true;
    case 'X': k = {0, '=', 0}; return true;
    default: return false;
  }
}

// Cursor and function keys by the final byte of "CSI 1;m X" or "SS3 X".
bool letterKey(char final, Key& k) {
  switch (final) {
    case 'A': k = {vk::Up, 0, ks::Enhanced}; return true;
    case 'B': k = {vk::Down, 0, ks::Enhanced}; return true;
    case 'C': k = {vk::Right, 0, ks::Enhanced}; return true;
    case 'D': k = {vk::Left, 0, ks::Enhanced}; return true;
    case 'H': k = {vk::Home, 0, ks::Enhanced}; return true;
    case 'F': k = {vk::End, 0, ks::Enhanced}; return true;
    case 'E': k = {vk::Clear, 0, 0}; return true;
    case 'P': k = {vk::fn(1), 0, 0}; return true;
    case 'Q': k = {vk::fn(2), 0, 0}; return true;
    case 'R': k = {vk::fn(3), 0, 0}; return true;
    case 'S': k = {vk::fn(4), 0, 0}; return true;
    default: return false;
  }
}

// "CSI n ~" keys.
bool tildeKey(long n, Key& k) {
  switch (n) {
    case 1: case 7: k = {vk::Home, 0, ks::Enhanced}; return true;
    case 2: k = {vk::Insert, 0, ks::Enhanced}; return true;
    case 3: k = {vk::Delete, 0, ks::Enhanced}; return true;
    case 4: case 8: k = {vk::End, 0, ks::Enhanced}; return true;
    case 5: k = {vk::Prior, 0, ks::Enhanced}; return true;
    case 6: k = {vk::Next, 0, ks::Enhanced}; return true;
    case 11: case 12: case 13: case 14: case 15:
      k = {vk::fn(static_cast<int>(n) - 10), 0, 0};
      return true;
    case 17: case 18: case 19: case 20: case 21:
      k = {vk::fn(static_cast<int>(n) - 11), 0, 0};
      return true;
    case 23: case 24:
      k = {vk::fn(static_cast<int>(n) - 12), 0, 0};
      return true;
    default:
      return false;
  }
}

// The kitty protocol's codes of keys that have no character.
bool kittyFunctionalKey(long code, Key& k) {
  if (code >= 57399 && code <= 57408) {
    k = {static_cast<uint16_t>(vk::Numpad0 + (code - 57399)), static_cast<uint8_t>('0' + (code - 57399)), 0};
    return true;
  }
  if (code >= 57376 && code <= 57387) {  // F13..F24
    k = {static_cast<uint16_t>(vk::fn(13) + (code - 57376)), 0, 0};
    return true;
  }
  switch (code) {
    case 57409: k = {vk::Decimal, '.', 0}; return true;
    case 57410: k = {vk::Divide, '/', ks::Enhanced}; return true;
    case 57411: k = {vk::Multiply, '*', 0}; return true;
    case 57412: k = {vk::Subtract, '-', 0}; return true;
    case 57413: k = {vk::Add, '+', 0}; return true;
    case 57414: k = {vk::Return, 13, ks::Enhanced}; return true;
    case 57415: k = {0, '=', 0}; return true;
    case 57416: k = {vk::Separator, ',', 0}; return true;
    case 57417: k = {vk::Left, 0, 0}; return true;
    case 57418: k = {vk::Right, 0, 0}; return true;
    case 57419: k = {vk::Up, 0, 0}; return true;
    case 57420: k = {vk::Down, 0, 0}; return true;
    case 57421: k = {vk::Prior, 0, 0}; return true;
    case 57422: k = {vk::Next, 0, 0}; return true;
    case 57423: k = {vk::Home, 0, 0}; return true;
    case 57424: k = {vk::End, 0, 0}; return true;
    case 57425: k = {vk::Insert, 0, 0}; return true;
    case 57426: k = {vk::Delete, 0, 0}; return true;
    case 57427: k = {vk::Clear, 0, 0}; return true;
    case 57358: k = {vk::Capital, 0, 0}; return true;
    case 57359: k = {vk::Scroll, 0, 0}; return true;
    case 57360: k = {vk::NumLock, 0, ks::Enhanced}; return true;
    case 57362: k = {vk::Pause, 0, 0}; return true;
    case 57363: k = {0x5D, 0, ks::Enhanced}; return true;  // the context-menu key
    case 13: k = {vk::Return, 13, 0}; return true;
    case 9: k = {vk::Tab, 9, 0}; return true;
    case 8: case 127: k = {vk::Back, 8, 0}; return true;
    case 27: k = {vk::Escape, 27, 0}; return true;
    default: return false;
  }
}

// Splits "a:b:c;d;e:f" into fields of numbers; an empty number is -1. false when a
// byte other than digits, ':' and ';' is present or a number is absurdly long.
bool parseFields(std::string_view params, std::vector<std::vector<long>>& fields) {
  fields.assign(1, std::vector<long>(1, -1));
  for (char c : params) {
    if (c == ';') {
      fields.emplace_back(1, -1);
    } else if (c == ':') {
      fields.back().push_back(-1);
    } else if (c >= '0' && c <= '9') {
      long& v = fields.back().back();
      if (v < 0) v = 0;
      if (v > 10'000'000) return false;
      v = v * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

long fieldAt(const std::vector<std::vector<long>>& f, size_t i, size_t j, long dflt) {
  if (i >= f.size() || j >= f[i].size() || f[i][j] < 0) return dflt;
  return f[i][j];
}

}  // namespace

// ---- feeding ----

void KeyDecoder::feed(std::string_view bytes, uint32_t nowMs) {
  for (char c : bytes) processByte(static_cast<uint8_t>(c), nowMs);
}

void KeyDecoder::processByte(uint8_t b, uint32_t now) {
  if (inPaste_) {
    pasteLast_ = now;
    if (!pasteTail_.empty() || b == 0x1B) {
      pasteTail_ += static_cast<char>(b);
      if (PasteEnd.substr(0, pasteTail_.size()) == pasteTail_) {
        if (pasteTail_.size() == PasteEnd.size()) {
          pasteTail_.clear();
          endPaste();
        }
        return;
      }
      // Not the end marker after all: its first byte is text, the rest is read again.
      const std::string t = std::move(pasteTail_);
      pasteTail_.clear();
      processText(static_cast<uint8_t>(t[0]), now);
      for (size_t i = 1; i < t.size(); ++i) processByte(static_cast<uint8_t>(t[i]), now);
      return;
    }
    processText(b, now);
    return;
  }
  if (escHeld_) {
    esc_.bytes += static_cast<char>(b);
    tryEscape(now, false);
    return;
  }
  if (discarding_) {
    // The rest of an over-long sequence: skipped up to its final byte, so that its
    // parameters do not turn into typed digits.
    discardLast_ = now;
    if (b >= 0x20 && b <= 0x3F) return;
    discarding_ = false;
    if (b >= 0x40 && b <= 0x7E) return;
  }
  processText(b, now);
}

void KeyDecoder::processText(uint8_t b, uint32_t now) {
  if (utf8Need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8Cp_ = (utf8Cp_ << 6) | (b & 0x3F);
      utf8Bytes_ += static_cast<char>(b);
      if (--utf8Need_ == 0) {
        const uint32_t cp = utf8Cp_;
        const size_t len = utf8Bytes_.size();
        utf8Bytes_.clear();
        // An overlong form or a surrogate is not a character: drop it.
        const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (!overlong && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF) {
          if (inPaste_) pasteCodePoint(cp, cp); else typedCodePoint(cp, now, cp);
        }
      }
      return;
    }
    flushUtf8AsLatin1(now);
  }
  if (b == 0x1B && !inPaste_) {
    escHeld_ = true;
    esc_.bytes.assign(1, '\x1b');
    esc_.since = now;
    return;
  }
  if (b >= 0xC2 && b <= 0xF4) {
    utf8Need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    utf8Cp_ = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
    utf8Bytes_.assign(1, static_cast<char>(b));
    utf8Since_ = now;
    return;
  }
  // ASCII, or a byte that cannot start UTF-8: a terminal sending Latin-1.
  if (inPaste_) pasteCodePoint(b, undecodedByte(b)); else typedCodePoint(b, now, undecodedByte(b));
}

void KeyDecoder::flushUtf8AsLatin1(uint32_t now) {
  const std::string bytes = std::move(utf8Bytes_);
  utf8Bytes_.clear();
  utf8Need_ = 0;
  for (char c : bytes) {
    const uint32_t cp = static_cast<uint8_t>(c);
    if (inPaste_) pasteCodePoint(cp, undecodedByte(cp)); else typedCodePoint(cp, now, undecodedByte(cp));
  }
}

void KeyDecoder::typedCodePoint(uint32_t cp, uint32_t now, char32_t delivered) {
  if (cp < 0x80) {
    const Key k = asciiKey(static_cast<uint8_t>(cp));
    legacyKey(k.vk, k.ch, k.state, now, delivered);
    return;
  }
  const int b = cp437ByteOf(cp);
  if (b < 0) return;  // no byte of the module's character set shows this character
  legacyKey(0, static_cast<uint8_t>(b), 0, now, delivered);
}

// ---- escape sequences ----

// Returns true when the held sequence was resolved (turned into events or dropped).
bool KeyDecoder::tryEscape(uint32_t now, bool timedOut) {
  const std::string s = esc_.bytes;
  auto done = [this] {
    escHeld_ = false;
    esc_.bytes.clear();
  };
  // "ESC ESC x...": ALT with the key whose sequence starts at the second ESC.
  const bool alt = s.size() >= 2 && s[1] == '\x1b';
  const size_t p = alt ? 1 : 0;
  const uint32_t altState = alt ? ks::LeftAlt : 0;
  if (s.size() < p + 2) {
    if (!timedOut) return false;
    done();
    legacyKey(vk::Escape, 27, altState, now);
    return true;
  }
  const char intro = s[p + 1];
  if (intro == '[' || intro == 'O') {
    size_t i = p + 2;
    if (intro == '[' && s.size() > i && s[i] == '[') {  // Linux console F1..F5: ESC [ [ A..E
      if (s.size() == i + 1) {
        if (!timedOut) return false;
        done();
        return true;
      }
      const char c = s[i + 1];
      done();
      if (c >= 'A' && c <= 'E') legacyKey(vk::fn(c - 'A' + 1), 0, altState, now);
      return true;
    }
    bool digitsOnly = true;
    for (; i < s.size(); ++i) {
      const auto c = static_cast<uint8_t>(s[i]);
      // rxvt ends shifted function keys with '$', which is otherwise an intermediate.
      const bool rxvtFinal = intro == '[' && c == '$' && digitsOnly && i > p + 2;
      if (!rxvtFinal && ((c >= 0x30 && c <= 0x3F) || (c >= 0x20 && c <= 0x2F))) {
        if (c < '0' || c > '9') digitsOnly = false;
        continue;
      }
      if (rxvtFinal || (c >= 0x40 && c <= 0x7E)) {
        const std::string params = s.substr(p + 2, i - (p + 2));
        done();
        if (intro == '[') handleCsi(params, static_cast<char>(c), alt, now);
        else handleSs3(params, static_cast<char>(c), alt, now);
        return true;
      }
      // A byte that cannot be part of a sequence: what came before it is dropped,
      // and it is read again (it may be a key of its own, or a new ESC).
      const std::string rest = s.substr(i);
      done();
      for (char r : rest) processByte(static_cast<uint8_t>(r), now);
      return true;
    }
    if (s.size() > MaxSequence) {
      done();
      discarding_ = true;
      discardLast_ = now;
      return true;
    }
    if (!timedOut) return false;
    done();
    // "ESC [" or "ESC O" alone: ALT with that character.
    if (s.size() == p + 2) legacyKey(vkOfAscii(static_cast<uint8_t>(intro)), static_cast<uint8_t>(intro), ks::LeftAlt, now);
    return true;
  }
  // ESC and one ordinary byte: that key with ALT.
  const std::string rest = s.substr(p + 1);
  done();
  const auto c = static_cast<uint8_t>(intro);
  if (alt || c >= 0x80) {
    legacyKey(vk::Escape, 27, altState, now);
    for (char r : rest) processByte(static_cast<uint8_t>(r), now);
    return true;
  }
  Key k = asciiKey(c);
  legacyKey(k.vk, k.ch, k.state | ks::LeftAlt, now);
  return true;
}

void KeyDecoder::handleCsi(std::string_view params, char final, bool alt, uint32_t now) {
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '<' || params[0] == '=')) {
    if (params[0] == '?' && final == 'u') kittyAnswered_ = true;
    if (params[0] == '?' && final == 'c') daAnswered_ = true;
    return;  // other answers and mouse reports are not keys
  }
  std::vector<std::vector<long>> f;
  if (!parseFields(params, f)) return;
  if (final == 'u') {
    handleKitty(f, alt, now);
    return;
  }
  const long first = fieldAt(f, 0, 0, 1);
  const long mods = fieldAt(f, 1, 0, 1);
  const long eventType = fieldAt(f, 1, 1, -1);
  uint32_t state = xtermState(mods) | (alt ? ks::LeftAlt : 0);
  Key k;
  switch (final) {
    case 'R':
      if (expectingCursor_ && f.size() == 2) {
        cursorReported_ = true;
        cursorRow_ = static_cast<int>(fieldAt(f, 0, 0, 1));
        cursorColumn_ = static_cast<int>(fieldAt(f, 1, 0, 1));
        return;
      }
      if (first != 1) return;  // a cursor report nobody asked for
      letterKey(final, k);
      break;
    case 'Z':
      k = {vk::Tab, 9, 0};
      state |= ks::Shift;
      break;
    case '~': case '^': case '@': case '$': {
      if (final == '~' && first == 200 && f.size() == 1) {
        closeAltCode();
        inPaste_ = true;
        pasteLast_ = now;
        return;
      }
      if (final == '~' && first == 27 && f.size() >= 3) {  // xterm modifyOtherKeys
        std::vector<std::vector<long>> kf{{fieldAt(f, 2, 0, 0)}, {mods}};
        handleKitty(kf, alt, now);
        return;
      }
      if (!tildeKey(first, k)) return;
      if (final == '^') state |= ks::LeftCtrl;
      if (final == '@') state |= ks::LeftCtrl | ks::Shift;
      if (final == '$') state |= ks::Shift;
      break;
    }
    default:
      if (letterKey(final, k)) break;
      // Keypad keys with modifiers in the CSI form some terminals use.
      if (first == 1 && f.size() >= 2 && keypadKey(final, k)) break;
      return;  // focus reports, mouse reports and unknown keys
  }
  if (isAltCodeDigit(k.vk) && (state & (ks::LeftAlt | ks::LeftCtrl))) k.ch = 0;
  state |= k.state;
  if (eventType > 0 || releasesReported_) {
    reportedKey(eventType != 3, k.vk, k.ch, state);
    return;
  }
  legacyKey(k.vk, k.ch, state, now);
}

void KeyDecoder::handleSs3(std::string_view params, char final, bool alt, uint32_t now) {
  std::vector<std::vector<long>> f;
  if (!parseFields(params, f)) return;
  // Old xterm puts the modifier right after SS3: "ESC O 5 P" is CTRL+F1.
  const long mods = f.size() == 1 ? fieldAt(f, 0, 0, 1) : fieldAt(f, 1, 0, 1);
  uint32_t state = xtermState(mods) | (alt ? ks::LeftAlt : 0);
  Key k;
  if (!keypadKey(final, k) && !letterKey(final, k)) {
    if (final == 'I') k = {vk::Tab, 9, 0};
    else if (final == ' ') k = {vk::Space, ' ', 0};
    else return;
  }
  // Windows gives no character for a keypad digit typed with ALT or CTRL; with ALT
  // it is a digit of an ALT code, not the digit key of the ALT baud commands.
  if (isAltCodeDigit(k.vk) && (state & (ks::LeftAlt | ks::LeftCtrl))) k.ch = 0;
  state |= k.state;
  if (releasesReported_) {
    reportedKey(true, k.vk, k.ch, state);
    return;
  }
  legacyKey(k.vk, k.ch, state, now);
}

void KeyDecoder::handleKitty(const std::vector<std::vector<long>>& f, bool alt, uint32_t now) {
  const long code = fieldAt(f, 0, 0, -1);
  const long shifted = fieldAt(f, 0, 1, -1);
  const long mods = fieldAt(f, 1, 0, 1);
  const long eventType = fieldAt(f, 1, 1, 1);
  const long text = fieldAt(f, 2, 0, -1);
  if (code < 0) return;
  const bool down = eventType != 3;
  const long m = mods >= 1 ? mods - 1 : 0;

  // Lone modifiers: remember which side is held so that ALT and CTRL are told apart
  // from the right-hand keys (right ALT types characters and never counts as ALT).
  uint16_t modifierVk = 0;
  switch (code) {
    case 57441: case 57447: modifierVk = vk::Shift; break;
    case 57442: leftCtrlHeld_ = down; modifierVk = vk::Control; break;
    case 57448: rightCtrlHeld_ = down; modifierVk = vk::Control; break;
    case 57443: leftAltHeld_ = down; modifierVk = vk::Menu; break;
    case 57449: rightAltHeld_ = down; modifierVk = vk::Menu; break;
    default: break;
  }
  uint32_t state = alt ? ks::LeftAlt : 0;
  if (m & 1) state |= ks::Shift;
  if (m & 2) state |= (rightAltHeld_ && !leftAltHeld_) ? ks::RightAlt : ks::LeftAlt;
  if (m & 4) state |= (rightCtrlHeld_ && !leftCtrlHeld_) ? ks::RightCtrl : ks::LeftCtrl;
  if (m & 64) state |= ks::CapsLock;
  if (m & 128) state |= ks::NumLock;
  if (modifierVk != 0) {
    if (code >= 57447) state |= ks::Enhanced;
    reportedKey(down, modifierVk, 0, state);
    return;
  }
  if (code >= 57344 && code <= 63743) {  // the protocol's private range: functional keys
    Key k;
    if (!kittyFunctionalKey(code, k)) return;
    if (isAltCodeDigit(k.vk) && (state & (ks::LeftAlt | ks::LeftCtrl))) k.ch = 0;
    state |= k.state;
    if (releasesReported_ || eventType != 1) reportedKey(down, k.vk, k.ch, state);
    else legacyKey(k.vk, k.ch, state, now);
    return;
  }
  Key k;
  if (kittyFunctionalKey(code, k)) {
    state |= k.state;
  } else {
    uint32_t cp = static_cast<uint32_t>(code);
    if (state & ks::Shift) {
      if (shifted > 0) cp = static_cast<uint32_t>(shifted);
      else if (cp >= 'a' && cp <= 'z') cp -= 32;
    }
    if (text > 0) cp = static_cast<uint32_t>(text);
    k.vk = code < 0x80 ? vkOfAscii(static_cast<uint32_t>(code)) : 0;
    const bool ctrl = state & (ks::LeftCtrl | ks::RightCtrl);
    if (ctrl && text <= 0) {
      // What a CTRL key combination types on Windows.
      const long c = code;
      if (c >= 'a' && c <= 'z') cp = static_cast<uint32_t>(c - 'a' + 1);
      else if (c == '[') cp = 27;
      else if (c == '\\') cp = 28;
      else if (c == ']') cp = 29;
      else if (c == '6') cp = 30;
      else if (c == '-') cp = 31;
      else cp = 0;
    }
    if (cp < 0x80) {
      k.ch = static_cast<uint8_t>(cp);
    } else {
      const int b = cp437ByteOf(cp);
      k.ch = b < 0 ? 0 : static_cast<uint8_t>(b);
      if (b < 0 && k.vk == 0) return;  // a character nothing here can show or send
    }
  }
  if (releasesReported_ || eventType != 1) reportedKey(down, k.vk, k.ch, state);
  else legacyKey(k.vk, k.ch, state, now);
}

// ---- events ----

void KeyDecoder::push(bool down, uint16_t v, uint8_t ch, uint32_t state, bool pasted, char32_t unicode) {
  if (events_.size() >= MaxEvents) return;
  InputEvent ev;
  ev.kind = InputEvent::Kind::Key;
  ev.key.keyDown = down;
  ev.key.virtualKey = v;
  ev.key.character = ch;
  ev.key.controlKeyState = state;
  ev.key.unicode = unicode;
  ev.pasted = pasted;
  events_.push_back(ev);
}

void KeyDecoder::reportedKey(bool down, uint16_t v, uint8_t ch, uint32_t state) {
  push(down, v, ch, state);
}

// Without release reports the presses of the modifiers that came with a key are made
// up before it and their releases after it, so the help line follows the modifiers as
// it does on Windows. ALT with keypad digits is the exception: an ALT code is the run
// of digits typed while ALT stays down, so ALT is released only when something else
// arrives or the input has paused (AltCodeTimeoutMs).
void KeyDecoder::legacyKey(uint16_t v, uint8_t ch, uint32_t state, uint32_t now, char32_t unicode) {
  if (releasesReported_) {
    push(true, v, ch, state, false, unicode);
    return;
  }
  const bool altDigit = (state & ks::LeftAlt) && isAltCodeDigit(v);
  if (altCodeOpen_ && !altDigit) closeAltCode();
  struct Mod {
    uint32_t bit;
    uint16_t vk;
  };
  static constexpr Mod mods[] = {{ks::Shift, vk::Shift}, {ks::LeftCtrl, vk::Control}, {ks::LeftAlt, vk::Menu}};
  uint32_t held = altCodeOpen_ ? ks::LeftAlt : 0;
  for (const Mod& mod : mods) {
    if (!(state & mod.bit) || (held & mod.bit)) continue;
    held |= mod.bit;
    push(true, mod.vk, 0, held);
  }
  push(true, v, ch, state, false, unicode);
  push(false, v, ch, state, false, unicode);
  for (int i = 2; i >= 0; --i) {
    const Mod& mod = mods[i];
    if (!(state & mod.bit)) continue;
    if (mod.bit == ks::LeftAlt && altDigit) {
      altCodeOpen_ = true;
      altCodeLast_ = now;
      continue;
    }
    held &= ~mod.bit;
    push(false, mod.vk, 0, held);
  }
}

void KeyDecoder::closeAltCode() {
  if (!altCodeOpen_) return;
  altCodeOpen_ = false;
  push(false, vk::Menu, 0, 0);
}

// ---- paste ----

void KeyDecoder::pasteCodePoint(uint32_t cp, char32_t delivered) {
  const bool afterCr = pasteLastCr_;
  pasteLastCr_ = cp == '\r';
  if (cp == '\n' && afterCr) return;  // CR LF is one line end, as a console paste gives it
  Key k;
  if (cp == '\r' || cp == '\n') {
    k = {vk::Return, 13, 0};
  } else if (cp < 0x80) {
    if (cp == 0x7F) return;
    k = {vkOfAscii(cp), static_cast<uint8_t>(cp), 0};
  } else {
    // A letter no byte of the module's character set shows types nothing, but it is kept:
    // it may be part of a dropped file's name.
    const int b = cp437ByteOf(cp);
    k = {0, static_cast<uint8_t>(b < 0 ? 0 : b), 0};
  }
  if (pasteDiscard_ || pasteChars_ >= MaxPasteChars) return;
  ++pasteChars_;
  InputEvent ev;
  ev.key = {true, k.vk, k.ch, k.state, delivered};
  ev.pasted = true;
  paste_.push_back(ev);
  ev.key.keyDown = false;
  paste_.push_back(ev);
}

void KeyDecoder::endPaste() {
  if (utf8Need_ > 0) flushUtf8AsLatin1(pasteLast_);
  for (const InputEvent& ev : paste_) {
    if (events_.size() >= MaxEvents) break;
    events_.push_back(ev);
  }
  paste_.clear();
  pasteTail_.clear();
  inPaste_ = false;
  pasteDiscard_ = false;
  pasteLastCr_ = false;
  pasteChars_ = 0;
}

// ---- time and reading ----

void KeyDecoder::tick(uint32_t nowMs) {
  if (escHeld_ && nowMs - esc_.since >= EscapeTimeoutMs) tryEscape(nowMs, true);
  if (utf8Need_ > 0 && nowMs - utf8Since_ >= EscapeTimeoutMs) flushUtf8AsLatin1(nowMs);
  if (discarding_ && nowMs - discardLast_ >= EscapeTimeoutMs) discarding_ = false;
  if (inPaste_ && nowMs - pasteLast_ >= PasteTimeoutMs) endPaste();
  if (altCodeOpen_ && nowMs - altCodeLast_ >= AltCodeTimeoutMs) closeAltCode();
}

void KeyDecoder::finish() {
  if (escHeld_) tryEscape(esc_.since + EscapeTimeoutMs, true);
  if (utf8Need_ > 0) flushUtf8AsLatin1(utf8Since_);
  if (inPaste_) endPaste();
  discarding_ = false;
  closeAltCode();
}

bool KeyDecoder::pop(InputEvent& ev) {
  if (events_.empty()) return false;
  ev = events_.front();
  events_.pop_front();
  return true;
}

void KeyDecoder::clear() {
  events_.clear();
  if (inPaste_) {
    paste_.clear();
    pasteDiscard_ = true;
  }
}

bool KeyDecoder::holding() const { return escHeld_ || utf8Need_ > 0 || inPaste_ || altCodeOpen_ || discarding_; }

int KeyDecoder::msUntilDeadline(uint32_t nowMs) const {
  long best = -1;
  auto consider = [&](bool active, uint32_t since, uint32_t limit) {
    if (!active) return;
    const uint32_t elapsed = nowMs - since;
    const long left = elapsed >= limit ? 0 : static_cast<long>(limit - elapsed);
    if (best < 0 || left < best) best = left;
  };
  consider(escHeld_, esc_.since, EscapeTimeoutMs);
  consider(utf8Need_ > 0, utf8Since_, EscapeTimeoutMs);
  consider(discarding_, discardLast_, EscapeTimeoutMs);
  consider(inPaste_, pasteLast_, PasteTimeoutMs);
  consider(altCodeOpen_, altCodeLast_, AltCodeTimeoutMs);
  return static_cast<int>(best);
}

bool KeyDecoder::takeCursorReport(int& row, int& column) {
  if (!cursorReported_) return false;
  cursorReported_ = false;
  row = cursorRow_;
  column = cursorColumn_;
  return true;
}

}  // namespace quillon::posix
