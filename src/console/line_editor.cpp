/*
 * Reads keys and lines from the console, and runs the one-row editor behind both the file-name
 * question and the send line. nextEvent is the shared wait: it takes queued events first, reports
 * end of input, and otherwise runs the caller's work and sleeps in slices. editRow owns the bottom
 * row while it runs: it opens the row, redraws after each edit and closes it before returning.
 * promptLine and editSendLine only choose its RowRules and where the text and cursor live.
 */
#include "console/line_editor.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillon {

namespace {
// How long one wait for input lasts before it is renewed; only bounds how often an
// idle editor wakes.
constexpr int kWaitSliceMs = 500;

// Only a key-down that is not a lone modifier counts; key-ups and non-key events never do.
bool isKeyPress(const InputEvent& ev) {
  return ev.kind == InputEvent::Kind::Key && ev.key.keyDown && !isModifierKey(ev.key.virtualKey);
}
}  // namespace

bool nextEvent(Console& console, InputEvent& ev, const WhileWaiting& whileWaiting) {
  for (;;) {
    // Queued events are taken before end of input is checked, so keys that arrived before the end
    // are still delivered.
    if (console.readEvent(ev)) return true;
    if (console.inputEnded()) return false;
    if (whileWaiting) whileWaiting();
    console.waitInput(kWaitSliceMs);
  }
}

bool waitKey(Console& console) {
  InputEvent ev;
  while (nextEvent(console, ev))
    if (isKeyPress(ev)) return true;
  return false;
}

bool takeKeyPress(Console& console) {
  // Only what is already queued is read; the first key press stops the loop and leaves later
  // events queued.
  while (console.waitingEvents() > 0) {
    InputEvent ev;
    if (!console.readEvent(ev)) return false;
    if (isKeyPress(ev)) return true;
  }
  return false;
}

bool readLine(Console& console, std::string& line, size_t maxLength) {
  line.clear();
  const bool echo = console.interactive();
  InputEvent ev;
  while (nextEvent(console, ev)) {
    if (ev.kind != InputEvent::Kind::Key || !ev.key.keyDown) continue;
    const uint8_t ch = ev.key.character;
    // Either CR or LF ends the line, and the line end itself is not stored.
    if (ch == 13 || ch == 10) {
      if (echo) console.write("\n");
      console.flush();
      return true;
    }
    if (ch == 8) {
      if (!line.empty()) {
        line.pop_back();
        if (echo) console.write("\b \b");
      }
    } else if (ch == 27) {  // ESC clears the line, as in a console's line input
      if (echo)
        for (size_t i = 0; i < line.size(); ++i) console.write("\b \b");
      line.clear();
    } else if (ch >= 0x20 && !(ev.key.controlKeyState & ks::LeftAlt) && line.size() < maxLength) {
      line += static_cast<char>(ch);
      if (echo) console.write(std::string_view(reinterpret_cast<const char*>(&ch), 1));
    }
    if (echo) console.flush();
  }
  return false;
}

namespace {

// How a row's text is made of characters: a file name as the system spells names, or
// the module's bytes one a column.
struct RowRules {
  // true means a character may span several bytes and is measured and typed through the console;
  // false means one byte per character.
  bool names = true;
  const SendLineWaits* waits = nullptr;
  const WhileWaiting* whileWaiting = nullptr;
  SendLine* history = nullptr;  // Up/Down walk its lines
};

// Edits text on the bottom row from the cursor position pos; the row is closed again
// before it returns.
SendLineEnd editRow(Console& console, std::string_view question, std::string& edit, size_t& pos,
                    const RowRules& rules) {
  // Gives the byte length of the character that starts at 'at'; in byte mode it is 0 at the end of
  // the text.
  const auto charAt = [&](size_t at) {
    if (!rules.names) return at < edit.size() ? size_t{1} : size_t{0};
    return console.nameCharLength(std::string_view(edit).substr(at));
  };
  // Finds the start of the character that ends before 'at' by walking from the front. For example,
  // with one-byte characters and at = 2, it steps from 0 to 1 and returns 1.
  const auto charBefore = [&](size_t at) {
    size_t start = 0;
    for (size_t next; (next = start + charAt(start)) < at;) start = next;
    return start;
  };
  pos = std::min(pos, edit.size());
  // When the row could not be opened, editing still works but nothing is drawn.
  const bool shown = console.openBottomLine();
  const ScreenSize size = console.screenSize();
  const int rows = std::max(size.rows, 1);
  // The width is one column less than the screen and at least 1, so the cursor never reaches the
  // screen's last column.
  const size_t width = static_cast<size_t>(std::max(size.columns, 2) - 1);
  auto render = [&] {
    if (!shown) return;
    // Columns count characters: the question is plain text, the value a file name or
    // the module's bytes.
    std::vector<std::string_view> cells;
    for (size_t at = 0; at < edit.size(); at += charAt(at))
      cells.push_back(std::string_view(edit).substr(at, charAt(at)));
    size_t cursorCell = 0;
    for (size_t at = 0; at < pos; at += charAt(at)) ++cursorCell;
    // For example, take width 79, a 10-character question and the cursor on cell 100: cursor 110
    // gives offset 32. The question is then scrolled away, drawing starts at cell 22 and the
    // cursor shows in column 79.
    const size_t cursor = question.size() + cursorCell;
    // The row scrolls sideways so that the cursor always stays in sight.
    const size_t offset = cursor < width ? 0 : cursor - width + 1;
    console.moveCursor(1, rows);
    size_t used = 0;
    if (offset < question.size()) {
      const std::string_view q = question.substr(offset, width);
      console.write(q);
      used = q.size();
    }
    std::string text;
    for (size_t i = offset > question.size() ? offset - question.size() : 0; i < cells.size() && used < width;
         ++i, ++used) {
      // Control bytes would act on the screen instead of showing.
      const bool control = cells[i].size() == 1 && static_cast<uint8_t>(cells[i][0]) < 0x20;
      text += control ? std::string_view(" ") : cells[i];
    }
    if (rules.names)
      console.writeName(text);
    else
      console.write(text);
    console.write(std::string(width - used, ' '));
    console.moveCursor(static_cast<int>(cursor - offset) + 1, rows);
    console.flush();
  };
  // The next event, or why there is none.
  const auto next = [&](InputEvent& ev) -> std::optional<SendLineEnd> {
    for (;;) {
      // An event already queued wins over interrupt and end of input, so typed keys are handled
      // first.
      if (console.readEvent(ev)) return std::nullopt;
      if (console.inputEnded()) return SendLineEnd::InputEnded;
      if (rules.whileWaiting && *rules.whileWaiting) (*rules.whileWaiting)();
      // interrupt is asked before every wait, so it keeps being polled while the user is idle.
      if (rules.waits && rules.waits->interrupt && rules.waits->interrupt()) return SendLineEnd::Interrupted;
      if (rules.waits && rules.waits->wait)
        rules.waits->wait();
      else
        console.waitInput(kWaitSliceMs);
    }
  };
  render();
  SendLineEnd end = SendLineEnd::InputEnded;
  InputEvent ev;
  for (;;) {
    if (const auto why = next(ev)) {
      end = *why;
      break;
    }
    if (ev.kind != InputEvent::Kind::Key || !ev.key.keyDown) continue;
    const KeyRecord& k = ev.key;
    if (k.character == 13) {
      if (ev.pasted) continue;  // a pasted line end is not the user's ENTER
      end = SendLineEnd::Enter;
      break;
    }
    if (k.character == 27) {
      end = SendLineEnd::Leave;
      break;
    }
    if (rules.history && k.virtualKey == vk::F4 && (k.controlKeyState & ks::LeftAlt)) {
      end = SendLineEnd::Quit;
      break;
    }
    SendLine* h = rules.history;
    // BACKSPACE removes the whole character before the cursor, however many bytes it spans.
    if (k.virtualKey == vk::Back && pos > 0) {
      const size_t start = charBefore(pos);
      edit.erase(start, pos - start);
      pos = start;
    } else if (k.virtualKey == vk::Delete && k.character == 0) {
      if (pos < edit.size()) edit.erase(pos, charAt(pos));
    } else if (k.virtualKey == vk::Left && k.character == 0) {
      if (pos > 0) pos = charBefore(pos);
    } else if (k.virtualKey == vk::Right && k.character == 0) {
      if (pos < edit.size()) pos += charAt(pos);
    } else if (k.virtualKey == vk::Home && k.character == 0) {
      pos = 0;
    } else if (k.virtualKey == vk::End && k.character == 0) {
      pos = edit.size();
    } else if (h && k.virtualKey == vk::Up && k.character == 0) {
      // Example: sent {"a","b"}, shown 2, edit "x". Up keeps "x" in unsent and shows "b", Up again
      // shows "a", Down shows "b", and Down brings back "x". Up at the oldest line does nothing,
      // and so does Down at the new line.
      if (h->shown == 0) continue;
      if (h->shown >= h->sent.size()) h->unsent = edit;
      edit = h->sent[--h->shown];
      pos = edit.size();
    } else if (h && k.virtualKey == vk::Down && k.character == 0) {
      if (h->shown >= h->sent.size()) continue;
      ++h->shown;
      edit = h->shown < h->sent.size() ? h->sent[h->shown] : h->unsent;
      pos = edit.size();
    } else if (!rules.names && k.character >= 0x20 && !(k.controlKeyState & ks::LeftAlt)) {
      if (edit.size() >= kPromptValueMax) continue;
      edit.insert(pos, 1, static_cast<char>(k.character));
      ++pos;
    } else if (rules.names && (k.character >= 0x20 || k.unicode >= 0x20) && !(k.controlKeyState & ks::LeftAlt)) {
      // Typed as the file system spells names, so that the name found is the one read.
      const std::string text = console.nameTextOf(k);
      // A name character is inserted whole or not at all, so the length limit never splits it.
      if (text.empty() || edit.size() + text.size() > kPromptValueMax) continue;
      edit.insert(pos, text);
      pos += text.size();
    } else {
      continue;
    }
    render();
  }
  if (shown) console.closeBottomLine();
  console.flush();
  return end;
}

}  // namespace

bool promptLine(Console& console, std::string_view question, std::string& value,
                const WhileWaiting& whileWaiting) {
  std::string edit = value.substr(0, kPromptValueMax);
  size_t pos = edit.size();
  RowRules rules;
  rules.whileWaiting = &whileWaiting;
  // With no waits and no history, editRow can end only on ENTER, ESC or end of input.
  if (editRow(console, question, edit, pos, rules) != SendLineEnd::Enter) return false;
  value = edit;
  return true;
}

void SendLine::markSent() {
  // Empty lines and a repeat of the last sent line are not added; either way a new empty line
  // begins after the whole history.
  if (!text.empty() && (sent.empty() || sent.back() != text)) sent.push_back(text);
  text.clear();
  unsent.clear();
  cursor = 0;
  shown = sent.size();
}

SendLineEnd editSendLine(Console& console, std::string_view question, SendLine& line,
                         const SendLineWaits& waits) {
  RowRules rules;
  rules.names = false;
  rules.waits = &waits;
  rules.history = &line;
  // shown is clamped in case sent shrank, so Up and Down stay within sent.
  line.shown = std::min(line.shown, line.sent.size());
  // Text and cursor are edited in place in line, so an interrupted line resumes where it stood.
  return editRow(console, question, line.text, line.cursor, rules);
}

}  // namespace quillon
