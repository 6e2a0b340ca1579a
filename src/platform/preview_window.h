#pragma once
// The hardcopy's preview: a small window showing the picture at its real size while
// the rows arrive. Implemented per platform (a Win32 tool window, an SDL2 window on
// Linux when a display is there); a headless stand-in in src/hardcopy/ serves when
// there is none.
//
// Contract for implementers (src/platform/<os>/):
//  - Single thread: every call comes from the thread that runs the hardcopy; the
//    window must not paint or keep running from a thread of its own between calls.
//  - The caller drives a 10 ms tick: pumpEvents() once a tick, paintRows() for the rows
//    that tick filled, then messageBox() once the picture is complete, then close().
//    While pumpEvents() is held inside a system loop (a window drag on Windows), the
//    tick handler stands in for the caller's tick.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window_bus.h"

namespace quillon {

// A picture as a packed device-independent bitmap: BITMAPINFOHEADER (40 bytes), colour
// table, then the pixel rows bottom row first, each `stride` bytes (padded to 4).
struct DibView {
  const uint8_t* block = nullptr;  // the whole packed bitmap, `size` bytes
  size_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;           // bits per pixel: 1, 4, 8 or 24
  uint32_t stride = 0;
  const uint8_t* palette = nullptr;  // entries of blue, green, red, 0 (depths 1, 4, 8)
  uint32_t paletteEntries = 0;       // entries to use: 2, 4 or 256 (0 for depth 24)
  const uint8_t* bits = nullptr;     // row y from the top is at bits + (height-1-y)*stride
};

// How far the read is, for a preview that can show it (the headless one prints it).
struct PreviewProgress {
  uint32_t rowsDone = 0;   // picture rows filled so far (two bit planes: the picture twice)
  uint32_t rowsTotal = 0;  // of these in all
  uint64_t bytes = 0;      // raw bytes received so far, header included
  uint32_t bytesPerSecond = 0;
};

class PreviewWindow {
 public:
  virtual ~PreviewWindow() = default;
  // Opens the window titled `title` with a client area of exactly picture.width x
  // picture.height pixels (one module pixel is one screen pixel), 20 pixels right of
  // and 40 below the top-left corner of the owner window where the platform can tell,
  // shows the picture and brings the window to the front. The memory behind `picture`
  // stays valid and in place until close(); its palette may change before rows are
  // painted. false when no window can be had (no display, no memory); nothing is open.
  virtual bool open(const DibView& picture, std::string_view title, WindowHandle owner) = 0;
  // Repaints picture rows top (inclusive) to bottom (exclusive), 0 = the top row, across
  // the full width, before returning. Rows outside the picture are clipped.
  virtual void paintRows(int top, int bottom) = 0;
  // Handles waiting window events (drag, move, close) without blocking. false once the
  // user has closed the window; the caller then ends the read and calls close().
  virtual bool pumpEvents() = 0;
  // The caller's read step of one tick (no pumpEvents in it). Where the window system
  // holds the thread in a loop of its own while the user drags or sizes the window
  // (Windows), the preview calls it every tick meanwhile, so bytes keep being taken from
  // the port during a long drag. Never called from within paintRows or messageBox.
  virtual void setTickHandler(std::function<void()> tick) { (void)tick; }
  // Shows the progress where this preview can; may do nothing. Never blocks.
  virtual void showProgress(const PreviewProgress& progress) { (void)progress; }
  // A modal message with caption, text and one OK, the picture still shown; blocks until
  // the user confirms (or the window system goes away).
  virtual void messageBox(std::string_view caption, std::string_view text) = 0;
  // Closes the window; may be called more than once, and without open().
  virtual void close() = 0;
  // Why the last open() could not show a window of its own, in a few words and naming
  // the display or call that failed; "" when it showed one, or when there was no
  // display to try (a console without a desktop is no fault).
  virtual std::string openFailure() const { return {}; }
};

// The platform's choice (src/platform/<os>/hardcopy_backends.cpp): its own window when
// one can be shown (Linux: SDL2 when a display is there), else `headless`, which is the
// portable stand-in given by the caller and never null.
std::unique_ptr<PreviewWindow> makePreviewWindow(std::unique_ptr<PreviewWindow> headless);

}  // namespace quillon
