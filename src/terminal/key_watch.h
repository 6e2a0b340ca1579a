#pragma once
#include <cstdint>
#include <deque>

#include "link/wait_control.h"
#include "platform/console.h"

namespace quillon {

// Events waiting at once from which on the main loop takes them as pasted text.
constexpr uint32_t kPasteThreshold = 13;

// The console as the terminal's commands see it, with the keys that arrive while a
// command waits for the module. The link asks stopRequested() once per tick of every
// wait; the console is read then, so a key is decoded when it is pressed (ESC and a
// later F4 stay two keys). ESC asks the running command to end as on its time-out,
// ALT+F4 asks the program to end; other keys are kept in order and handed out ahead
// of newer input, one at a time, so that the main loop takes them as typed keys and
// never as pasted text. Only text that came all at once (kPasteThreshold events or
// more in one look, as a paste or a drop delivers it, and no typist can) is handed
// out as one batch, so that a file dropped during a wait is still taken as a file.
class KeyWatch final : public Console, public WaitControl {
 public:
  explicit KeyWatch(Console& inner) : inner_(inner) {}

  bool stopRequested() override;
  // The running command is over: the next one waits its full times again.
  void clearStop() override { stop_ = false; }
  // ALT+F4 came during a wait (it is not handed out as a key).
  bool quitRequested() const { return quit_; }
  // Keys kept from waits and not yet taken.
  size_t heldCount() const { return held_.size(); }

  // ---- input: kept keys first ----
  // While keys are kept this says 1: they are taken one per look.
  uint32_t waitingEvents() override;
  bool readEvent(InputEvent& ev) override;
  void flushInput() override;
  bool inputEnded() override;
  bool waitInput(int timeoutMs) override;
  bool interactive() override { return inner_.interactive(); }

  // ---- output: the console's own ----
  void write(std::string_view text) override { inner_.write(text); }
  void writeName(std::string_view name) override { inner_.writeName(name); }
  size_t nameCharLength(std::string_view name) const override { return inner_.nameCharLength(name); }
  std::string nameTextOf(const KeyRecord& key) const override { return inner_.nameTextOf(key); }
  void setAttribute(uint8_t attribute) override { inner_.setAttribute(attribute); }
  uint8_t attribute() const override { return inner_.attribute(); }
  void setTitle(std::string_view title) override { inner_.setTitle(title); }
  void writeHelpRow(std::string_view text, uint8_t attribute) override { inner_.writeHelpRow(text, attribute); }
  ScreenSize screenSize() override { return inner_.screenSize(); }
  int cursorRow() override { return inner_.cursorRow(); }
  void moveCursor(int column, int row) override { inner_.moveCursor(column, row); }
  void clearScreen() override { inner_.clearScreen(); }
  void flush() override { inner_.flush(); }
  bool openBottomLine() override { return inner_.openBottomLine(); }
  void closeBottomLine() override { inner_.closeBottomLine(); }

  Console& inner() { return inner_; }

 private:
  Console& inner_;
  struct Held {
    InputEvent event;
    bool burst;  // came in one look with enough others to be pasted text
  };
  std::deque<Held> held_;
  bool stop_ = false;
  bool quit_ = false;
};

}  // namespace quillon
