#pragma once
// The hardcopy's preview on a Linux desktop: an SDL2 window showing the picture at its
// real size, painted band by band as the rows arrive. Where no window can be opened
// (no display reachable) every call goes to the headless stand-in instead.
#include <memory>
#include <string>
#include <vector>

#include "platform/preview_window.h"

struct SDL_Window;

namespace quillon {

class SdlPreview final : public PreviewWindow {
 public:
  explicit SdlPreview(std::unique_ptr<PreviewWindow> headless);
  ~SdlPreview() override;

  bool open(const DibView& picture, std::string_view title, WindowHandle owner) override;
  void paintRows(int top, int bottom) override;
  // Also ends the read on ESC pressed in the window, as the console's ESC does.
  bool pumpEvents() override;
  void showProgress(const PreviewProgress& progress) override;
  void messageBox(std::string_view caption, std::string_view text) override;
  void close() override;
  std::string openFailure() const override { return failure_; }

  // The window's id with the video system, for tests; 0 when no SDL window is open.
  unsigned windowId() const;

 private:
  void paint(int top, int bottom);

  std::unique_ptr<PreviewWindow> headless_;
  std::string failure_;
  bool usingHeadless_ = false;
  bool videoStarted_ = false;
  bool closedByUser_ = false;
  SDL_Window* window_ = nullptr;
  DibView picture_;
};

}  // namespace quillon
