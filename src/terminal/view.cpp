/*
 * Holds received bytes in a fixed ring until they are shown, and draws them as ASCII, decimal, hex
 * or mixed entries, breaking lines by counting lineRemaining down from a per-mode byte count.
 * queueLimit comes from the same count: one line for each screen row but the last. The title is
 * built from the terminal state and port list, and the help row is cut or padded to the console
 * width.
 */
#include "terminal/view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text_format.h"
#include "terminal/key_table.h"

namespace quillon {

namespace {
constexpr size_t kRing = kReceiveQueueSize;
}  // namespace

void ReceiveQueue::append(uint8_t b) {
  ring_[static_cast<size_t>(write_)] = b;
  // The byte is written first and write_ then wraps; a full ring drags read_ along with write_, so
  // the oldest byte is the one after the newest.
  if (++write_ == kReceiveQueueSize) write_ = 0;
  if (count_ == kReceiveQueueSize) {
    // The ring is full: the byte just written replaced the oldest one, so the read
    // side moves on with it. Letting the count grow past the ring would hand out
    // overwritten bytes out of order.
    read_ = write_;
  } else {
    ++count_;
  }
}

void ReceiveQueue::append(const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  // Example: 32005 bytes skip their first 5, and the 32000 left fill the ring starting at write_.
  if (n >= kRing) {
    // Only the newest ring-full survives; it starts where the next write would have.
    bytes += n - kRing;
    n = kRing;
  }
  const auto w = static_cast<size_t>(write_);
  // Example: write_ 31990 and n 20 copy 10 bytes to the end and 10 to the start, leaving write_ at
  // 10.
  const size_t first = std::min(n, kRing - w);
  std::memcpy(ring_.data() + w, bytes, first);
  std::memcpy(ring_.data(), bytes + first, n - first);
  write_ = static_cast<int>((w + n) % kRing);
  const size_t total = static_cast<size_t>(count_) + n;
  // Example: with 31995 queued, adding 20 caps the count at 32000 and moves read_ to 10.
  if (total > kRing) {
    // As with single bytes: what was overwritten is gone, the oldest left starts at
    // the write position.
    count_ = kReceiveQueueSize;
    read_ = write_;
  } else {
    count_ = static_cast<int>(total);
  }
}

int ReceiveQueue::take() {
  if (count_ <= 0) return -1;
  const uint8_t b = ring_[static_cast<size_t>(read_)];
  if (++read_ == kReceiveQueueSize) read_ = 0;
  --count_;
  return b;
}

size_t ReceiveQueue::take(uint8_t* out, size_t n) {
  n = std::min(n, static_cast<size_t>(count_));
  if (n == 0) return 0;
  const auto r = static_cast<size_t>(read_);
  const size_t first = std::min(n, kRing - r);
  std::memcpy(out, ring_.data() + r, first);
  std::memcpy(out + first, ring_.data(), n - first);
  drop(n);
  return n;
}

void ReceiveQueue::drop(size_t n) {
  n = std::min(n, static_cast<size_t>(count_));
  read_ = static_cast<int>((static_cast<size_t>(read_) + n) % kRing);
  count_ -= static_cast<int>(n);
}

namespace {
// Console columns one entry takes, in ViewMode order: one character, "%3dd ", "%02Xh ", and the 13
// of "[%02Xh:%3dd:c] ".
constexpr int kShownWidth[4] = {1, 5, 4, 13};
constexpr size_t kTitleMax = 255;
constexpr size_t kHelpMax = 256;
}  // namespace

View::View(TerminalState& state, Console& console, const PortList& ports)
    : state_(state), console_(console), ports_(ports) {
  help_ = {helpRow(Modifier::None, false), helpRow(Modifier::Shift, false), helpRow(Modifier::Ctrl, false),
           helpRow(Modifier::Alt, false)};
}

void View::reset() {
  const ScreenSize size = console_.screenSize();
  screenColumns = size.columns;
  // At 80 columns: 79 bytes a line and a queue limit of 79*24 = 1896.
  screenRows = 25;
  bytesPerLine = lineRemaining = screenColumns - 1;
  queueLimit = (screenColumns - 1) * 24;
}

void View::readScreenSize() {
  const ScreenSize size = console_.screenSize();
  screenColumns = size.columns;
  screenRows = size.rows;
}

// Example: MIX at 80 columns gives 79/13 = 6 bytes a line; at 10 columns 9/13 is 0 and becomes 1.
int View::bytesPerLineFor(ViewMode mode) const {
  // A screen narrower than one shown byte still gets one byte a line, so that the line
  // count keeps reaching 0 and the view keeps breaking lines.
  return std::max((screenColumns - 1) / kShownWidth[static_cast<int>(mode)], 1);
}

void View::showByte(uint8_t b) {
  // The break comes before the byte that would overflow, and the help row is redrawn on the fresh
  // line.
  if (lineRemaining == 0) {
    console_.write("\n");
    showHelpLine(HelpLine::FunctionKeys);
  }
  char text[32];
  int len = 0;
  const ViewMode mode = state_.viewMode;
  if (mode == ViewMode::ASCII) {
    // A CR restarts the count, and the CR itself then takes one place of the new line.
    if (b == 13) lineRemaining = 0;
    if (lineRemaining == 0) {
      lineRemaining = bytesPerLine = bytesPerLineFor(ViewMode::ASCII);
      // Example: HEX at 80 by 25 gives 79/4 = 19 bytes a line and a limit of 19*24 = 456.
      queueLimit = bytesPerLine * (screenRows - 1);
    }
    text[0] = static_cast<char>(b == 7 ? ' ' : b);
    len = 1;
  } else {
    if (lineRemaining == 0) {
      lineRemaining = bytesPerLine = bytesPerLineFor(mode);
      queueLimit = bytesPerLine * (screenRows - 1);
    }
    if (mode == ViewMode::DEZ) {
      len = std::snprintf(text, sizeof text, "%3dd ", b);
    } else if (mode == ViewMode::HEX) {
      len = std::snprintf(text, sizeof text, "%02Xh ", b);
    } else {
      // Control bytes that would move the cursor show a blank, so the entry keeps its 13 columns.
      const bool blank = b == 7 || b == 8 || b == 9 || b == 10 || b == 13;
      len = std::snprintf(text, sizeof text, "[%02Xh:%3dd:", b, b);
      text[len++] = static_cast<char>(blank ? ' ' : b);
      text[len++] = ']';
      text[len++] = ' ';
    }
  }
  console_.write(std::string_view(text, static_cast<size_t>(len)));
  --lineRemaining;
}

void View::showTitle(int which) {
  std::string t;
  switch (which) {
    case title::Disconnected:
      t = formatText("Quillon - COM%d: disconnected", state_.comPort);
      break;
    case title::ClosedForCompiler:
      t = formatText("Quillon - COM%d: closed for Compiler", state_.comPort);
      break;
    case title::ClosedForHardcopy:
      t = formatText("Quillon - COM%d: closed for Hardcopy", state_.comPort);
      break;
    case title::TakingHardcopyRest:
      t = formatText("Quillon - COM%d: taking the rest of the hardcopy off the line (ESC ends)", state_.comPort);
      break;
    case title::SimulatorClosedForHardcopy:
      t = "Quillon - closed for Hardcopy";
      break;
    default: {
      const PortEntry* entry = ports_.at(state_.portIndex);
      // For a USB CDC port the baud rate is left out.
      if (which >= 1) {
        if (entry && entry->kind == PortKind::UsbCdc)
          t = formatText("Quillon - COM%d:  ", state_.comPort);
        else
          t = formatText("Quillon - COM%d: %d baud  ", state_.comPort, state_.baudRate);
      } else {
        t = "Quillon - ZR " + state_.selectedSimulator() + " simulator  ";
      }
      static const char* const kModeNames[4] = {"[ASCII]", "[DEZ]", "[HEX]", "[MIX]"};
      t += kModeNames[static_cast<int>(state_.viewMode)];
      if (state_.codeTableOn) t += "  [CodeTable]";
      // These marks belong to port titles only; RTS/CTS shows only when no protocol mark was added
      // and the port entry has handshake.
      if (which >= 1) {
        if (state_.protocolMode == ProtocolMode::Small)
          t += "  [smallprotocol]";
        else if (state_.protocolMode == ProtocolMode::Short)
          t += "  [shortprotocol]";
        else if (state_.rtsCts && entry && entry->handshake)
          t += "  [RTS/CTS]";
      }
      if (state_.captureFile) {
        // The file-name part: after the last separator of either platform.
        const size_t cut = state_.captureName.find_last_of("/\\");
        t += "  Capture to File: ";
        t += cut == std::string::npos ? state_.captureName : state_.captureName.substr(cut + 1);
      } else if (state_.moduleKind != 0) {
        t += " " + state_.moduleName;
      }
      if (state_.traceRunning) {
        const size_t cut = state_.traceName.find_last_of("/\\");
        t += "  Trace to File: ";
        t += cut == std::string::npos ? state_.traceName : state_.traceName.substr(cut + 1);
      }
    }
  }
  if (t.size() > kTitleMax) t.resize(kTitleMax);
  console_.setTitle(t);
}

void View::prepareHelpLines(bool highBaudRates) {
  // Only the ALT row depends on the baud range; the other three stay as the constructor built
  // them.
  help_[static_cast<int>(HelpLine::Alt)] = helpRow(Modifier::Alt, highBaudRates);
}

const std::string& View::helpText(HelpLine which) const { return help_[static_cast<size_t>(which)]; }

void View::showHelpLine(HelpLine which) { showHelpText(helpText(which)); }

void View::showHelpText(const std::string& text) {
  int width = console_.screenSize().columns;
  // A negative width gives an empty row; a width over 256 is cut there, and shorter text is padded
  // with blanks so it covers the whole row.
  if (width < 0) width = 0;
  const size_t w = std::min<size_t>(static_cast<size_t>(width), kHelpMax);
  std::string line = text.substr(0, w);
  line.resize(w, ' ');
  console_.writeHelpRow(line, attr::HelpLine);
}

}  // namespace quillon
