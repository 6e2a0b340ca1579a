#include "hardcopy/hardcopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hardcopy/headless_preview.h"
#include "platform/text_format.h"
#include "hardcopy/picture_file.h"

namespace quillon::hardcopy {

namespace {

constexpr uint32_t kFirstTickDelayMs = 100;

// Every pixel that is not white becomes black in a 1-bit picture of the same size.
int makeBlackWhiteCopy(const DibImage& grey, DibImage& copy) {
  if (!createDib(copy, grey.width, grey.height, 1)) return 0;
  for (int y = 0; y < grey.height; ++y) {
    const uint8_t* in = grey.row(y);
    uint8_t* out = copy.row(y);
    for (int x = 0; x < grey.width; ++x) {
      const uint8_t pair = in[x / 2];
      const int value = (x & 1) ? pair & 0x0F : pair >> 4;
      if (value) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return 1;
}

}  // namespace

std::string previewFailureText(const std::string& why) {
  return "No preview window" + (why.empty() ? std::string() : " (" + why + ")") +
         ": the hardcopy is read without it.";
}

int requestScreen(HardcopySession& s) {
  startScreenRead(s.state);
  const ScreenRequest r = screenRequest(s.state.row, s.state.width, s.state.height);
  return hardcopySend(s.context, r.bytes.data(), r.size);
}

bool pollHardcopy(HardcopySession& s) {
  const size_t n = hardcopyReceive(s.context, receiveRoom(s.state), receiveRoomLeft(s.state));
  const RowBand band = decodeReceived(s.state, s.picture, n);
  if (!band.empty() && s.preview) s.preview->paintRows(band.top, band.bottom);
  return screenComplete(s.state);
}

int finishHardcopy(HardcopySession& s) {
  const DibImage* toSave = &s.picture;
  if (s.state.row == rowNumber(ModuleRow::Vpan160x104) && s.state.blackWhiteReply && makeBlackWhiteCopy(s.picture, s.blackWhite))
    toSave = &s.blackWhite;
  const bool onClipboard = s.clipboard.putDib(toSave->block.get(), toSave->size);
  const std::string& base = s.context.state.hardcopyBaseName;
  const std::string path =
      s.exactPath.empty() ? freeHardcopyFileName(base, s.context.state.hardcopyExtension) : s.exactPath;
  std::string text;
  if (path.empty()) {
    text = "The hardcopy is not saved: a file name from\n '" + base + "'\nwould be longer than " +
           std::to_string(kMaxHardcopyPath) + " characters.";
  } else if (writePictureFile(*toSave, path)) {
    s.savedPath = path;
    text = (onClipboard ? "The hardcopy is put into Clipboard and saved as file:\n '"
                        : "The hardcopy is saved as file:\n '") + path + "'";
  } else {
    text = "The hardcopy could not be saved as file:\n '" + path + "'\n(" + std::strerror(errno) + ")";
  }
  if (s.savedPath.empty() && onClipboard) text += "\nIt is put into Clipboard.";
  s.preview->messageBox("Hardcopy ready", text);
  return s.savedPath.empty() ? 0 : 1;
}

int runHardcopy(HardcopyContext& context, PreviewWindow& preview, Clipboard& clipboard,
                HardcopyUser& user, HardcopyOutcome* outcome) {
  if (identifyModule(context) < 0) return 0;
  if (outcome) outcome->identified = true;
  const ModuleType& type = *context.table.currentRow();
  HardcopySession s{context, &preview, clipboard, user, {}, {}, {}, {}, {}};
  if (outcome) s.exactPath = outcome->exactPath;
  if (!allocateScreenRead(s.state, context.table.current, type.width, type.height)) return 0;
  if (!createDib(s.picture, type.width, type.height, pictureDepth(context.table.current))) return 0;

  HeadlessPreview headless(user);
  const bool opened = preview.open(s.picture.view(), "Hardcopy", context.state.consoleWindow);
  // A desktop that was there to try but gave no window is worth a word: the user
  // otherwise looks for a window that never comes.
  if (const std::string why = preview.openFailure(); !why.empty() || !opened)
    user.note(previewFailureText(why));
  if (!opened) {
    // A preview that cannot open (no display after all) must not cost the hardcopy.
    preview.close();
    if (!headless.open(s.picture.view(), "Hardcopy", context.state.consoleWindow)) return 0;
    s.preview = &headless;
  }

  const LinkPreparation prepared = prepareHardcopyLink(context);
  context.link.note(formatText("hardcopy started: %s, %dx%d, row %d", std::string(type.name).c_str(), type.width, type.height,
                               s.state.row));
  // What the rate or framing change left on the line would pass for the reply's header.
  if (prepared.onPort) context.link.settleLine();
  requestScreen(s);
  // A drag of the preview may hold this thread in the system's loop for seconds; the
  // window then steps the read itself, and the next pass finds what it took.
  s.preview->setTickHandler([&s] { pollHardcopy(s); });
  Clock& clock = context.clock;
  clock.sleep(kFirstTickDelayMs);
  const uint32_t start = clock.milliseconds();
  uint32_t lastProgress = start;
  uint32_t shownRows = ~0u;
  bool whole = false;
  for (;;) {
    // ESC may have been taken by a wait of the link inside the poll (the key watch
    // reads the keys there); the read ends on that as on an ESC seen here.
    if (!s.preview->pumpEvents() || user.cancelRequested() || context.link.stopRequested()) break;
    const bool complete = pollHardcopy(s);
    const uint32_t now = clock.milliseconds();
    if (complete || (now - lastProgress >= kProgressMs && s.state.rowsDone != shownRows) ||
        shownRows == ~0u) {
      PreviewProgress p;
      p.rowsDone = rowsReadForProgress(s.state);
      p.rowsTotal = rowsTotalForProgress(s.state);
      p.bytes = s.state.received;
      const uint32_t elapsed = now - start;
      p.bytesPerSecond = elapsed ? static_cast<uint32_t>(uint64_t{s.state.received} * 1000 / elapsed) : 0;
      s.preview->showProgress(p);
      shownRows = s.state.rowsDone;
      lastProgress = now;
    }
    if (complete) {
      whole = true;
      finishHardcopy(s);
      if (outcome) outcome->savedPath = s.savedPath;
      break;
    }
    clock.sleep(kTickMs);
  }
  s.preview->setTickHandler(nullptr);
  if (outcome) {
    outcome->restPending = !whole && prepared.onPort && context.state.protocolMode != ProtocolMode::Raw;
    outcome->restBytes = outcome->restPending && s.state.receiveCapacity > s.state.received
                             ? s.state.receiveCapacity - s.state.received
                             : 0;
  }
  context.link.note(formatText("hardcopy ended: %u rows, %u bytes, %s", static_cast<unsigned>(s.state.rowsDone),
                               static_cast<unsigned>(s.state.received),
                               s.savedPath.empty() ? "not saved" : s.savedPath.c_str()));
  s.preview->close();
  if (s.preview != &preview) preview.close();
  user.clearProgress();
  // The ESC ended the read, not the way back: with the request still standing the
  // framed rate command would never be sent, and the port would leave the module at
  // the raised rate.
  context.link.clearStop();
  restoreHardcopyLink(context, prepared);
  return 1;
}

}  // namespace quillon::hardcopy
