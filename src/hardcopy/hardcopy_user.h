#pragma once
// What the hardcopy needs from the person at the console, implemented by terminal/.
#include <string_view>

#include "platform/preview_window.h"

namespace quillon::hardcopy {

class HardcopyUser {
 public:
  virtual ~HardcopyUser() = default;
  // true when the user asked to end the read (ESC on the console). Takes the waiting
  // console input; never blocks.
  virtual bool cancelRequested() = 0;
  // Shows how far the read is (the console's bottom line). Never blocks.
  virtual void showProgress(const PreviewProgress& progress) = 0;
  // Removes what showProgress left on the screen.
  virtual void clearProgress() = 0;
  // Shows caption and text and waits until the user presses a key.
  virtual void tell(std::string_view caption, std::string_view text) = 0;
  // Shows one line where the program's messages go, on a line of its own; never blocks.
  virtual void note(std::string_view line) = 0;
};

}  // namespace quillon::hardcopy
