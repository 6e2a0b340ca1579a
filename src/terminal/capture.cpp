/*
 * Writes every received byte to the capture file when one is open and always queues it for the
 * view; captureCommand switches capture on or off. Switching on asks for a file name, refuses a
 * name that is the running trace's file, and opens the file for binary writing, emptying what it
 * held. Switching off reports the length in bytes and closes the file. sameFileName compares by
 * file identity when the services can tell it, else by name.
 */
#include "terminal/capture.h"

#include <cstdio>

#include "console/file_dialogs.h"
#include "platform/text_format.h"

namespace quillon {

void captureByte(TerminalState& state, View& view, uint8_t b) {
  if (state.captureFile) std::fputc(b, state.captureFile.get());
  view.queue.append(b);
}

void captureBlock(TerminalState& state, View& view, const uint8_t* bytes, size_t n) {
  if (state.captureFile) std::fwrite(bytes, 1, n, state.captureFile.get());
  view.queue.append(bytes, n);
}

bool sameFileName(const Services& s, const std::string& a, const std::string& b) {
  if (!s.identifyFile) return a == b;
  return sameFile(s.identifyFile(a), s.identifyFile(b));
}

void closeCapture(TerminalState& state) {
  state.captureFile.reset();
}

void captureCommand(Services& s) {
  TerminalState& st = s.state;
  if (!st.captureFile) {
    std::string buffer = st.captureName;
    // The dialog starts from the last name; captureName changes only once the file has opened.
    if (s.dialogs.choose(FileDialogs::Kind::CaptureFile, buffer, st.captureName)) {
      s.console.write("\n");
      s.console.setAttribute(attr::White);
      s.view.lineRemaining = 0;
      // Opening it would empty the trace, and both would write into one file.
      if (st.traceRunning && sameFileName(s, buffer, st.traceName)) {
        s.console.write(formatText("Cannot capture to File '%s': it is the trace file", buffer.c_str()));
      } else if (OwnedFile f(std::fopen(buffer.c_str(), "wb")); !f) {
        s.console.write(formatText("Kann die Datei %s nicht schreiben", buffer.c_str()));
      } else {
        st.captureFile = std::move(f);
        st.captureName = buffer;
        s.console.write(formatText("Capture all incoming Bytes to File '%s'\n", buffer.c_str()));
      }
    }
  } else {
    s.console.write("\n");
    s.console.setAttribute(attr::White);
    std::fflush(st.captureFile.get());
    // Opened with "wb", so the position is the number of bytes written since capture began.
    const long length = std::ftell(st.captureFile.get());
    s.console.write(formatText("Capture %ld Bytes in Datei '%s'", length, st.captureName.c_str()));
    closeCapture(st);
  }
  // Title and help line are redrawn on every path, a cancelled dialog included.
  s.view.showTitle(st.comPort);
  s.view.lineRemaining = 0;
  s.view.showHelpLine(HelpLine::FunctionKeys);
}

}  // namespace quillon
