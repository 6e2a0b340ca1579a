#include "terminal/hardcopy_console_user.h"

#include <cstdio>
#include <string>

#include "console/line_editor.h"
#include "platform/keys.h"
#include "platform/text_format.h"

namespace quillon {

std::string hardcopyProgressText(const PreviewProgress& p) {
  return formatText("Hardcopy: %u of %u rows, %llu bytes, %.1f KB/s  (ESC ends)", p.rowsDone,
                    p.rowsTotal, static_cast<unsigned long long>(p.bytes),
                    p.bytesPerSecond / 1024.0);
}

bool ConsoleHardcopyUser::cancelRequested() {
  // The watch takes ESC and keeps every other key for the terminal, as typed ahead.
  // Held keys do not keep an ended console alive: no ESC can come from it any more.
  if (keys_) return keys_->stopRequested() || keys_->inner().inputEnded();
  bool escape = false;
  InputEvent ev;
  while (console_.waitingEvents() > 0 && console_.readEvent(ev)) {
    if (ev.kind == InputEvent::Kind::Key && ev.key.keyDown && ev.key.virtualKey == vk::Escape)
      escape = true;
  }
  // Once the console input has ended no ESC can come; the program is ending, so the
  // read ends too rather than wait for a module that may never finish.
  return escape || console_.inputEnded();
}

void ConsoleHardcopyUser::writeBottomLine(const std::string& text) {
  const ScreenSize size = console_.screenSize();
  if (returnRow_ == 0) returnRow_ = console_.cursorRow();
  std::string line = text.substr(0, static_cast<size_t>(size.columns > 1 ? size.columns - 1 : 1));
  line.resize(static_cast<size_t>(size.columns > 1 ? size.columns - 1 : 1), ' ');
  const uint8_t attribute = console_.attribute();
  console_.moveCursor(1, size.rows);
  console_.setAttribute(attr::White);
  console_.write(line);
  console_.setAttribute(attribute);
  console_.moveCursor(1, returnRow_);
  console_.flush();
}

void ConsoleHardcopyUser::showProgress(const PreviewProgress& progress) {
  writeBottomLine(hardcopyProgressText(progress));
}

void ConsoleHardcopyUser::clearProgress() {
  if (returnRow_ == 0) return;
  writeBottomLine("");
  returnRow_ = 0;
}

void ConsoleHardcopyUser::tell(std::string_view caption, std::string_view text) {
  // Keys typed before the message shows are meant for the module: they are kept, and
  // the answer is a key pressed from then on.
  if (keys_) keys_->stopRequested();
  console_.setAttribute(attr::White);
  console_.write("\n" + std::string(caption) + ": " + std::string(text) + "\n(press a key)");
  console_.flush();
  waitKey(keys_ ? keys_->inner() : console_);
}

void ConsoleHardcopyUser::note(std::string_view line) {
  console_.setAttribute(attr::White);
  console_.write("\n" + std::string(line));
  console_.flush();
}

}  // namespace quillon
