#pragma once
#include "hardcopy/hardcopy_user.h"
#include "platform/preview_window.h"

namespace quillon::hardcopy {

// The preview where no window can be shown: nothing is drawn, the progress goes to the
// user (the console's bottom line) and the closing message is told there and waits for
// a key. The read is ended by the user's ESC, which runHardcopy watches in any case.
class HeadlessPreview final : public PreviewWindow {
 public:
  explicit HeadlessPreview(HardcopyUser& user) : user_(user) {}
  bool open(const DibView& picture, std::string_view title, WindowHandle owner) override;
  void paintRows(int, int) override {}
  bool pumpEvents() override { return true; }
  void showProgress(const PreviewProgress& progress) override { user_.showProgress(progress); }
  void messageBox(std::string_view caption, std::string_view text) override;
  void close() override {}

 private:
  HardcopyUser& user_;
};

}  // namespace quillon::hardcopy
