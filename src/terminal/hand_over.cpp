#include "terminal/hand_over.h"

#include <algorithm>

#include "simulator/simulator_link.h"

namespace quillon {

namespace {
// How often a holding tool is asked whether it still holds the link.
constexpr uint32_t kHolderLookMs = 100;
// The port is tried again this often after a tool let go, up to kReopenAttempts times:
// a tool may take a moment to close the device.
constexpr uint32_t kReopenSpacingMs = 500;
constexpr int kReopenAttempts = 20;
// The hardcopy tool is given this long to take the port before it is asked.
constexpr uint32_t kTakeHardcopyMs = 500;
}  // namespace

PortHandOver::PortHandOver(Services& services, std::deque<char>& typing)
    : s_(services), typing_(typing) {}

bool PortHandOver::quitRequested() const { return s_.keys && s_.keys->quitRequested(); }

void PortHandOver::dropTyping() {
  s_.console.flushInput();
  typing_.clear();
}

bool PortHandOver::sleep(uint32_t ms) {
  if (!s_.keys) {
    s_.clock.sleep(ms);
    return true;
  }
  const uint32_t start = s_.clock.milliseconds();
  for (;;) {
    if (s_.keys->stopRequested()) return false;
    const uint32_t gone = s_.clock.milliseconds() - start;
    if (gone >= ms) return true;
    const uint32_t rest = ms - gone;
    if (s_.events) {
      // Messages for our window are answered, or they would end every wait at once.
      s_.bus.poll(0);
      s_.events->wait(static_cast<int>(rest));
    } else {
      s_.clock.sleep(std::min<uint32_t>(rest, kKeyLookMs));
    }
  }
}

void PortHandOver::stopWaiting(Lent what, WindowHandle holder) {
  lent_ = what;
  holder_ = holder;
  // ALT+F4 ends the program at the end of this pass; nothing more to say then.
  if (quitRequested()) return;
  s_.console.setAttribute(attr::White);
  s_.console.write(what == Lent::Simulator
                       ? "\nWaiting stopped: the simulator stays with the hardcopy tool until it is done."
                       : "\nWaiting stopped: the port stays closed while the other program holds it, "
                         "and is opened again when it lets go.");
  s_.view.lineRemaining = 0;
}

bool PortHandOver::toolHoldsPort(WindowHandle tool, bool editor) {
  WindowBus& bus = s_.bus;
  const WindowHandle now = editor ? findEditorWindow(bus) : findPreviewTool(bus);
  if (editor ? now != tool : now == 0) return false;
  return bus.sendMessage(tool, msg::PortRequest, static_cast<uint64_t>(s_.state.comPort), 0) != 0;
}

bool PortHandOver::toolHoldsSimulator(WindowHandle tool) {
  return findPreviewTool(s_.bus) &&
         s_.bus.sendMessage(tool, msg::SimulatorRequest, static_cast<uint64_t>(s_.state.simulatorProfile), 0) != 0;
}

void PortHandOver::waitForTool(WindowHandle tool, bool editor) {
  while (toolHoldsPort(tool, editor)) {
    if (!sleep(kHolderLookMs)) {
      stopWaiting(editor ? Lent::PortToEditor : Lent::PortToPreview, tool);
      return;
    }
  }
  reopen();
}

void PortHandOver::checkLent() {
  // A wait that ESC ended goes on a look at a time, without holding the loop.
  switch (lent_) {
    case Lent::None:
      return;
    case Lent::PortToPreview:
    case Lent::PortToEditor:
      if (s_.state.comPort >= 1 && toolHoldsPort(holder_, lent_ == Lent::PortToEditor)) return;
      lent_ = Lent::None;
      if (s_.state.comPort >= 1) reopen();
      return;
    case Lent::Simulator:
      if (toolHoldsSimulator(holder_)) return;
      lent_ = Lent::None;
      dropTyping();
      s_.view.showTitle(0);
      return;
  }
}

void PortHandOver::offer() {
  TerminalState& st = s_.state;
  WindowBus& bus = s_.bus;
  if (lent_ != Lent::None) {
    toolSeen_ = true;
    checkLent();
    return;
  }
  const WindowHandle preview = findPreviewTool(bus);
  const WindowHandle editor = findEditorWindow(bus);
  toolSeen_ = preview != 0 || editor != 0;
  if (preview) {
    if (st.comPort >= 1) {
      if (bus.sendMessage(preview, msg::PortRequest, static_cast<uint64_t>(st.comPort), 0) > 0) {
        s_.link.closePort();
        s_.view.showTitle(title::ClosedForHardcopy);
        s_.console.flush();
        waitForTool(preview, false);
        if (lent_ != Lent::None || quitRequested()) return;
      }
    } else if (st.simulatorProfile >= 0) {
      const auto profile = static_cast<uint64_t>(st.simulatorProfile);
      if (bus.sendMessage(preview, msg::SimulatorRequest, profile, 0) > 0) {
        s_.view.showTitle(title::SimulatorClosedForHardcopy);
        s_.console.flush();
        while (toolHoldsSimulator(preview)) {
          if (!sleep(kHolderLookMs)) {
            stopWaiting(Lent::Simulator, preview);
            return;
          }
        }
        dropTyping();
        s_.view.showTitle(0);
      }
    }
  }
  if (st.comPort >= 1 && editor) {
    if (bus.sendMessage(editor, msg::PortRequest, static_cast<uint64_t>(st.comPort), 0) > 0) {
      s_.link.closePort();
      s_.view.showTitle(title::ClosedForCompiler);
      s_.console.flush();
      waitForTool(editor, true);
    }
  }
}

void PortHandOver::reopen() {
  TerminalState& st = s_.state;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    if (s_.link.openPort(st.comPort, st.baudRate) == 1) {
      s_.view.showTitle(st.comPort);
      break;
    }
    if (!sleep(kReopenSpacingMs)) {
      if (!quitRequested()) {
        s_.console.setAttribute(attr::White);
        s_.console.write("\nWaiting stopped: the port stays closed.");
        s_.view.lineRemaining = 0;
      }
      break;
    }
  }
  // Keys typed during the wait were meant for it, not for the module.
  if (!quitRequested()) s_.console.flushInput();
  typing_.clear();
  s_.link.purgeInput();
}

bool PortHandOver::handToHardcopyTool() {
  TerminalState& st = s_.state;
  WindowBus& bus = s_.bus;
  const WindowHandle preview = findPreviewTool(bus);
  if (!preview) return false;
  if (st.comPort < 1) return true;
  if (lent_ != Lent::None) {
    // The port is not ours to hand on while another program holds it.
    s_.console.setAttribute(attr::White);
    s_.console.write("\nThe port is still held by another program.");
    s_.view.lineRemaining = 0;
    return true;
  }
  s_.link.closePort();
  s_.view.showTitle(title::ClosedForHardcopy);
  s_.console.flush();
  bus.sendMessage(preview, msg::TakeHardcopy, static_cast<uint64_t>(st.comPort), st.baudRate);
  if (!sleep(kTakeHardcopyMs)) {
    stopWaiting(Lent::PortToPreview, preview);
    return true;
  }
  waitForTool(preview, false);
  return true;
}

}  // namespace quillon
