#pragma once
#include "hardcopy/hardcopy_user.h"
#include "platform/console.h"
#include "terminal/key_watch.h"

namespace quillon {

// The hardcopy's user at the console: progress on the bottom line, ESC to end the read,
// messages printed and confirmed with a key. With the terminal's key watch, keys typed
// during the read are left to it (kept in order for after the hardcopy) and only a key
// pressed after a message confirms it; without one, the console is read directly.
class ConsoleHardcopyUser final : public hardcopy::HardcopyUser {
 public:
  explicit ConsoleHardcopyUser(Console& console, KeyWatch* keys = nullptr)
      : console_(console), keys_(keys) {}
  bool cancelRequested() override;
  void showProgress(const PreviewProgress& progress) override;
  void clearProgress() override;
  void tell(std::string_view caption, std::string_view text) override;
  void note(std::string_view line) override;

 private:
  void writeBottomLine(const std::string& text);
  Console& console_;
  KeyWatch* keys_;
  int returnRow_ = 0;  // the cursor row to go back to; 0 while no progress is shown
};

// The progress line's text.
std::string hardcopyProgressText(const PreviewProgress& progress);

}  // namespace quillon
