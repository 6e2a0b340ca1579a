/*
 * Opening needs only the picture's block to be set; a message clears the console's progress line
 * before tell shows it and waits for a key.
 */
#include "hardcopy/headless_preview.h"

namespace quillon::hardcopy {

bool HeadlessPreview::open(const DibView& picture, std::string_view, WindowHandle) {
  return picture.block != nullptr;
}

void HeadlessPreview::messageBox(std::string_view caption, std::string_view text) {
  user_.clearProgress();
  user_.tell(caption, text);
}

}  // namespace quillon::hardcopy
