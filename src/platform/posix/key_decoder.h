#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"

namespace quillon::posix {

// Turns the bytes a terminal sends into the key records a Windows console would
// deliver. Pure: bytes and the time in milliseconds go in, events come out; nothing
// here touches a device, so every time-out is tested by passing a later "now".
//
// Understood: plain and UTF-8 characters (mapped to code page 437), control
// characters, xterm function and cursor keys in their CSI and SS3 forms with
// modifiers, the application keypad, ALT as an ESC prefix, the kitty keyboard
// protocol (press, repeat, release, lone modifiers), bracketed paste, and the
// terminal's answers to the queries the console sends (kitty flags, device
// attributes, cursor position). Anything else is dropped without growing a buffer.
class KeyDecoder {
 public:
  // A lone ESC (or a sequence cut short) is taken as typed once this long has
  // passed without its continuation.
  static constexpr uint32_t EscapeTimeoutMs = 50;
  // Without release reports an ALT code is closed (ALT released) after this pause.
  // Long enough for the pause between deliberate keypad digits, short enough that
  // the byte follows the last digit without a noticeable wait.
  static constexpr uint32_t AltCodeTimeoutMs = 500;
  // A paste whose end marker does not come within this pause is released as it is.
  static constexpr uint32_t PasteTimeoutMs = 2000;
  // Characters kept of one paste; the rest is dropped.
  static constexpr size_t MaxPasteChars = 4096;
  // Events kept waiting; keys beyond are dropped (the reader has stopped reading).
  static constexpr size_t MaxEvents = 8192;

  // Bytes read from the terminal at time nowMs.
  void feed(std::string_view bytes, uint32_t nowMs);
  // Lets time pass: resolves a held ESC, closes an open ALT code, releases a
  // stalled paste.
  void tick(uint32_t nowMs);
  // The input has ended: everything held is resolved at once.
  void finish();

  // Events ready to be read. Events of a paste become ready only when it is complete.
  size_t ready() const { return events_.size(); }
  // Takes the oldest ready event; false when none is ready.
  bool pop(InputEvent& ev);
  // Drops every ready event, and the rest of a paste that is still arriving.
  void clear();
  // Something is held that a later tick() may turn into events (or drop).
  bool holding() const;
  // Milliseconds from nowMs until tick() has something to do; -1 when nothing is held.
  int msUntilDeadline(uint32_t nowMs) const;

  // The terminal reports key releases and lone modifiers itself (kitty protocol in
  // use): key-ups and modifier events are then passed on instead of made up.
  void setReleasesReported(bool on) { releasesReported_ = on; }
  bool releasesReported() const { return releasesReported_; }

  // Answers to the console's queries.
  bool kittyAnswered() const { return kittyAnswered_; }
  bool deviceAttributesAnswered() const { return daAnswered_; }
  // While expecting, "CSI row;col R" is a cursor report and not a modified F3.
  void expectCursorReport(bool on) { expectingCursor_ = on; }
  // Takes the last cursor report: true and the 1-based row and column if one came.
  bool takeCursorReport(int& row, int& column);

 private:
  struct Pending {  // bytes of an unfinished escape sequence and when it began
    std::string bytes;
    uint32_t since = 0;
  };

  void processByte(uint8_t b, uint32_t now);
  void processText(uint8_t b, uint32_t now);
  bool tryEscape(uint32_t now, bool timedOut);
  void handleCsi(std::string_view params, char final, bool alt, uint32_t now);
  void handleSs3(std::string_view params, char final, bool alt, uint32_t now);
  void handleKitty(const std::vector<std::vector<long>>& fields, bool alt, uint32_t now);
  // cp is the character as shown and sent; delivered what the terminal sent for it
  // (KeyRecord::unicode).
  void typedCodePoint(uint32_t cp, uint32_t now, char32_t delivered);
  void pasteCodePoint(uint32_t cp, char32_t delivered);
  void flushUtf8AsLatin1(uint32_t now);
  void endPaste();

  // A key from a form that reports presses only: the modifier presses and all the
  // releases are made up around it (see the .cpp for the ALT code exception).
  void legacyKey(uint16_t vk, uint8_t ch, uint32_t state, uint32_t now, char32_t unicode = 0);
  // A key whose press or release the terminal reported itself.
  void reportedKey(bool down, uint16_t vk, uint8_t ch, uint32_t state);
  void closeAltCode();
  void push(bool down, uint16_t vk, uint8_t ch, uint32_t state, bool pasted = false,
            char32_t unicode = 0);

  std::deque<InputEvent> events_;
  Pending esc_;            // ESC ... not yet complete
  bool escHeld_ = false;
  bool discarding_ = false;  // skipping the rest of an over-long sequence
  uint32_t discardLast_ = 0;
  uint32_t utf8Cp_ = 0;    // code point being assembled
  int utf8Need_ = 0;       // continuation bytes still expected
  std::string utf8Bytes_;  // its bytes so far, for the Latin-1 fallback
  uint32_t utf8Since_ = 0;

  bool inPaste_ = false;
  bool pasteDiscard_ = false;
  bool pasteLastCr_ = false;
  std::string pasteTail_;  // a possible start of the end marker
  std::vector<InputEvent> paste_;
  size_t pasteChars_ = 0;
  uint32_t pasteLast_ = 0;

  bool altCodeOpen_ = false;  // ALT held (made up) over a run of keypad digits
  uint32_t altCodeLast_ = 0;

  bool releasesReported_ = false;
  bool rightAltHeld_ = false, leftAltHeld_ = false;
  bool rightCtrlHeld_ = false, leftCtrlHeld_ = false;
  bool kittyAnswered_ = false;
  bool daAnswered_ = false;
  bool expectingCursor_ = false;
  bool cursorReported_ = false;
  int cursorRow_ = 1, cursorColumn_ = 1;
};

}  // namespace quillon::posix
