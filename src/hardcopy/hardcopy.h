#pragma once
// The hardcopy: identify the module, read its screen into a picture shown growing in
// the preview, then put the picture on the clipboard and save it as a .bmp file.
#include <string>

#include "hardcopy/dib_image.h"
#include "hardcopy/hardcopy_link.h"
#include "hardcopy/hardcopy_user.h"
#include "hardcopy/screen_read.h"
#include "platform/clipboard.h"
#include "platform/preview_window.h"

namespace quillon::hardcopy {

// Milliseconds between two polls of the reply.
constexpr uint32_t kTickMs = 10;
// Milliseconds between two progress reports.
constexpr uint32_t kProgressMs = 250;

// One run: what it works with and what it holds.
struct HardcopySession {
  HardcopyContext& context;
  PreviewWindow* preview = nullptr;
  Clipboard& clipboard;
  HardcopyUser& user;
  HardcopyState state;
  DibImage picture;
  DibImage blackWhite;  // the 1-bit copy of a Vpan160x104 'L' reply
  std::string savedPath;  // the file written, empty when none
  // The one file to write (replaced when it exists); empty: the first free name of
  // hardcopyBaseName.
  std::string exactPath;
};

// What a run left behind, for a caller that goes on with it.
struct HardcopyOutcome {
  std::string exactPath;  // in: as HardcopySession::exactPath
  bool identified = false;
  std::string savedPath;  // the file written, empty when none
  // The read of a framed reply was ended before it was whole: the module still holds
  // the rest of its screen for the next requests of its send buffer.
  bool restPending = false;
  // The most the rest can be (the reply's room left, run-length coding at its worst):
  // what comes past it is no longer the picture's.
  uint32_t restBytes = 0;
};

// Sets up the screen read for the chosen row and sends its request. The result of the
// send (0 when it failed).
int requestScreen(HardcopySession& s);
// One tick: takes what has arrived (at most the room left), converts the rows it
// completes and paints them. true once the picture is complete.
bool pollHardcopy(HardcopySession& s);
// The completion: the picture (Vpan160x104 'L': a 1-bit copy) to the clipboard and into the
// first free file of hardcopyBaseName (or exactPath; PNG for a name ending in .png), then
// the message of where it went, which the user
// confirms. 1 when the file was written.
int finishHardcopy(HardcopySession& s);
// The line that tells why the hardcopy goes on without its preview window; `why` is the
// window's openFailure() and may be empty.
std::string previewFailureText(const std::string& why);
// The whole hardcopy. 1 when the preview was shown and its read ended (saved, or ended
// by the user by closing the window or ESC), 0 when no module was identified or memory
// or a preview could not be had. The link is restored on every way out after it was
// prepared.
int runHardcopy(HardcopyContext& context, PreviewWindow& preview, Clipboard& clipboard,
                HardcopyUser& user, HardcopyOutcome* outcome = nullptr);

}  // namespace quillon::hardcopy
