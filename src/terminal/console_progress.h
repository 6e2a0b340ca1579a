#pragma once
#include <string_view>

#include "console/line_editor.h"
#include "platform/console.h"
#include "protocol/protocol.h"

namespace quillon {

// A block send's progress shown on the console; any key pressed there breaks it off.
class ConsoleSendProgress final : public SendProgress {
 public:
  explicit ConsoleSendProgress(Console& console) : console_(console) {}
  void show(std::string_view text) override { console_.write(text); }
  bool stopRequested() override { return takeKeyPress(console_); }

 private:
  Console& console_;
};

}  // namespace quillon
