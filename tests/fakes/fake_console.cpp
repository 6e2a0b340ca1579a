/*
 * Tests queue input events in events, and the reader pops them in order. Everything written is
 * gathered in out and, split by attribute, in spans. onPoll runs on each check for input, so a
 * test can add events while a command runs.
 */
#include "fakes/fake_console.h"

#include "platform/utf8.h"

namespace quillon::test {

uint32_t FakeConsole::waitingEvents() {
  if (onPoll) onPoll();
  return static_cast<uint32_t>(events.size());
}

bool FakeConsole::readEvent(InputEvent& ev) {
  if (events.empty()) return false;
  ev = events.front();
  events.pop_front();
  return true;
}

void FakeConsole::flushInput() {
  ++flushes;
  events.clear();
}

bool FakeConsole::waitInput(int timeoutMs) {
  if (onPoll) onPoll();
  // A wait with a timeout on an empty queue marks the input as ended; a poll with a zero timeout
  // does not.
  if (events.empty() && timeoutMs != 0) ended = true;
  return !events.empty();
}

void FakeConsole::write(std::string_view text) {
  out.append(text);
  // A new span starts only when the attribute changed since the last write, so consecutive writes
  // in one attribute merge into one span.
  if (spans.empty() || spans.back().attribute != attr) spans.push_back({attr, {}});
  spans.back().text.append(text);
}

size_t FakeConsole::nameCharLength(std::string_view name) const { return utf8NameCharLength(name); }

std::string FakeConsole::nameTextOf(const KeyRecord& key) const {
  return key.unicode ? utf8NameTextOf(key.unicode) : Console::nameTextOf(key);
}

void FakeConsole::keyDown(uint16_t vk, uint8_t ch, uint32_t state) {
  InputEvent ev;
  ev.key = {true, vk, ch, state};
  events.push_back(ev);
}

void FakeConsole::keyUp(uint16_t vk, uint8_t ch, uint32_t state) {
  InputEvent ev;
  ev.key = {false, vk, ch, state};
  events.push_back(ev);
}

void FakeConsole::type(std::string_view text) {
  for (char c : text) {
    const auto ch = static_cast<uint8_t>(c);
    uint16_t vk = 0;
    // Lower-case letters get the upper-case key code, capitals and digits their own code, and CR
    // gets 0x0D; any other character goes with key code 0.
    if (ch >= 'a' && ch <= 'z') vk = static_cast<uint16_t>(ch - 'a' + 'A');
    else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) vk = ch;
    else if (ch == '\r') vk = 0x0D;
    keyDown(vk, ch);
    keyUp(vk, ch);
  }
}

void FakeConsole::paste(std::string_view text, bool bracketed) {
  for (char c : text) {
    InputEvent ev;
    ev.key = {true, 0, static_cast<uint8_t>(c), 0};
    ev.pasted = bracketed;
    events.push_back(ev);
  }
}

void FakeConsole::pasteDelivered(std::u32string_view delivered, bool bracketed) {
  for (char32_t u : delivered) {
    uint8_t ch = 0;
    // Characters outside ASCII and this short table get byte 0, while the code point stays in the
    // event.
    if (u < 0x80) ch = static_cast<uint8_t>(u);
    else if (u == U'ü') ch = 0x81;
    else if (u == U'é') ch = 0x82;
    else if (u == U'ä') ch = 0x84;
    else if (u == U'ö') ch = 0x94;
    else if (u == U'ß') ch = 0xE1;
    InputEvent ev;
    ev.key = {true, 0, ch, 0, u};
    ev.pasted = bracketed;
    events.push_back(ev);
  }
}

std::string FakeConsole::textIn(uint8_t a) const {
  std::string s;
  for (const Span& sp : spans)
    if (sp.attribute == a) s += sp.text;
  return s;
}

}  // namespace quillon::test
