#include "terminal/main_loop.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "console/console_ops.h"
#include "console/file_dialogs.h"
#include "core/baud_rates.h"
#include "core/text_escapes.h"
#include "platform/text_format.h"
#include "hardcopy/hardcopy.h"
#include "hardcopy/headless_preview.h"
#include "simulator/simulator_link.h"
#include "terminal/capture.h"
#include "terminal/hardcopy_console_user.h"
#include "terminal/key_overview.h"
#include "terminal/key_table.h"
#include "terminal/paste.h"
#include "terminal/rs485.h"
#include "terminal/script_entry.h"
#include "terminal/trace.h"
#include "terminal/typing.h"
#include "transfer/clock_set.h"
#include "transfer/send_file.h"

namespace quillon {

namespace {
constexpr long kRawReadMax = 32000;
// Pasted text kept for typing; a console delivers far less in one paste.
constexpr size_t kPastedTextMax = 65536;
// The longest idle sleep when every source is watched: a wake-up a second.
constexpr uint32_t kQuietWaitMs = 1000;
// The longest time between two attempts to open a lost port: a local one, a network one.
constexpr uint32_t kLostPortRetryMs = 1000;
constexpr uint32_t kLostNetworkRetryMs = 3000;
// A local port whose return the system tells of: the timed attempts are only the safety
// net for a return it did not tell.
constexpr uint32_t kLostWatchedPortRetryMs = 5000;
// How often an open send line looks at a source it can only poll (a module in a
// protocol mode, a simulator window), and at a port where input cannot be waited on.
constexpr int kSendLinePollMs = 60;
constexpr int kSendLineQuietMs = 500;
constexpr std::string_view kSendLineQuestion = "Send: ";

// The watch for devices coming back, for as long as a lost port is waited for.
class ArrivalWatch {
 public:
  ArrivalWatch(PortArrivals* arrivals, const std::string& path)
      : arrivals_(arrivals && arrivals->watch(path) ? arrivals : nullptr) {}
  ~ArrivalWatch() {
    if (arrivals_) arrivals_->stop();
  }
  ArrivalWatch(const ArrivalWatch&) = delete;
  ArrivalWatch& operator=(const ArrivalWatch&) = delete;
  bool watching() const { return arrivals_ != nullptr; }
  bool arrived() { return arrivals_ && arrivals_->arrived(); }

 private:
  PortArrivals* arrivals_;
};

bool isAltKeypadDigit(uint16_t vk, int& digit) {
  if (vk >= vk::Numpad0 && vk <= vk::Numpad0 + 9) {
    digit = vk - vk::Numpad0;
    return true;
  }
  // With NUM LOCK off the keypad (and the cursor block, which shares the codes)
  // reports navigation keys.
  static const struct {
    uint16_t vk;
    int digit;
  } kNav[] = {{vk::Insert, 0}, {vk::End, 1},   {vk::Down, 2}, {vk::Next, 3},  {vk::Left, 4},
              {vk::Clear, 5},  {vk::Right, 6}, {vk::Home, 7}, {vk::Up, 8},    {vk::Prior, 9}};
  for (const auto& n : kNav) {
    if (n.vk == vk) {
      digit = n.digit;
      return true;
    }
  }
  return false;
}

// The keys that report the modifier itself: held, they show its help row.
bool isKeyOf(Modifier modifier, uint16_t v) {
  switch (modifier) {
    case Modifier::Shift: return v == vk::Shift || v == vk::LShift || v == vk::RShift;
    case Modifier::Ctrl: return v == vk::Control || v == vk::LControl || v == vk::RControl;
    case Modifier::Alt: return v == vk::Menu || v == vk::LMenu;
    default: return false;
  }
}

HelpLine helpLineOf(Modifier modifier) {
  switch (modifier) {
    case Modifier::Shift: return HelpLine::Shift;
    case Modifier::Ctrl: return HelpLine::Ctrl;
    case Modifier::Alt: return HelpLine::Alt;
    default: return HelpLine::FunctionKeys;
  }
}
}  // namespace

MainLoop::MainLoop(Services& services) : s_(services) {
  // What a command finds on the line before its reply was received all the same, and
  // is shown as any received bytes.
  s_.link.setStrayBytesSink(
      [this](const uint8_t* bytes, size_t n) { captureBlock(s_.state, s_.view, bytes, n); });
}

MainLoop::~MainLoop() { s_.link.setStrayBytesSink(nullptr); }

int MainLoop::run() {
  while (pass()) {
  }
  return exitCode;
}

int MainLoop::entryHandshake() const {
  const PortEntry* e = s_.ports.at(s_.state.portIndex);
  return e && e->handshake ? 1 : 0;
}

bool MainLoop::pass() {
  if (!running) return false;
  Console& con = s_.console;
  TerminalState& st = s_.state;
  // An ESC that ended a wait ended its command; the commands of this pass wait again.
  if (s_.keys) s_.keys->clearStop();

  // Pasted or dropped text: many events at once, or the terminal says so.
  // Pasted text that is typed goes out first, a byte a pass like typed keys, ahead of
  // keys pressed after the paste.
  uint32_t waiting = con.waitingEvents();
  if (pending < 0 && !typing_.empty()) {
    pending = static_cast<uint8_t>(typing_.front());
    fromCharacterKey = true;
    typing_.pop_front();
  }
  if (sendLineOpen_) {
    // Keys are the line's, pasted ones too; it comes back once what came is shown.
    if (pending < 0 && typing_.empty() && (waiting > 0 || sendLineMayOpen())) sendLineStep();
  } else {
    if (pending < 0 && waiting >= kPasteThreshold) {
      takePastedText(false, InputEvent{});
      waiting = 0;
    }
    // Otherwise one typed event per pass.
    if (pending < 0 && waiting > 0) {
      InputEvent ev;
      if (con.readEvent(ev)) {
        fromCharacterKey = false;
        if (ev.pasted)
          takePastedText(true, ev);
        else if (ev.kind == InputEvent::Kind::Key)
          handleKey(ev.key);
      }
    } else if (waiting == 0 && typing_.empty() && con.inputEnded()) {
      // Nothing will ever be typed again: end as after ALT+F4, closing steps included.
      running = false;
    }
  }
  // Messages to the console window are answered here, between commands.
  s_.bus.poll(0);
  // Every other pass the port is offered to other tools that may want it.
  passCounter = (passCounter + 1) % 6;
  if (passCounter % 2 == 1) handOver_.offer();
  // Then the traffic: what waits to be sent, what the port or the simulator has
  // for us, and the screen.
  sendPending();
  if (st.comPort >= 1) receiveFromPort();
  // While the hardcopy tool works with the simulator, it is left alone.
  if (st.simulatorIndex >= 0 && !handOver_.simulatorLent()) exchangeWithSimulator();
  // Captured bytes go to the file every pass: a crash or a kill loses nothing that was
  // shown, and the cost is one write per pass instead of one per byte.
  if (st.captureFile) std::fflush(st.captureFile.get());
  if (s_.trace && !s_.trace->endOfPass()) {
    con.setAttribute(attr::White);
    con.write("\nTrace ended: cannot write " + s_.trace->lastError());
    s_.view.lineRemaining = 0;
    s_.view.showTitle(st.comPort);
  }
  if (s_.view.queue.count() > 0)
    showQueued();
  else if (running && !(sendLineOpen_ && sendLineMayOpen()))
    idle();  // an open send line waits in its own row instead
  if (running && s_.keys && s_.keys->quitRequested()) {
    // ALT+F4 pressed while a command waited: as if it had been read in this pass.
    running = false;
    s_.view.showHelpLine(HelpLine::Alt);
  }
  con.flush();
  return running;
}

void MainLoop::takePastedText(bool firstEventRead, const InputEvent& first) {
  Console& con = s_.console;
  std::string text;           // as it would be typed: the module's character bytes
  std::u32string delivered;   // as the terminal delivered it, where every key says
  bool deliveredWhole = true;
  auto keep = [&](const InputEvent& ev) {
    if (ev.kind != InputEvent::Kind::Key || !ev.key.keyDown || (ev.key.controlKeyState & ks::LeftAlt))
      return;
    const KeyRecord& k = ev.key;
    if (k.character != 0 && text.size() < kPastedTextMax) text.push_back(static_cast<char>(k.character));
    if ((k.character != 0 || k.unicode != 0) && delivered.size() < kPastedTextMax) {
      if (k.unicode != 0)
        delivered.push_back(k.unicode);
      else if (k.character < 0x80)
        delivered.push_back(k.character);
      else
        deliveredWhole = false;
    }
  };
  if (firstEventRead) keep(first);
  InputEvent ev;
  while (con.waitingEvents() > 0 && con.readEvent(ev)) keep(ev);
  // Only text that names an existing file is sent as one; anything else was meant for
  // the module (a command pasted into the terminal) and is typed. The file is looked
  // for under the name as delivered: the module's character bytes have no room for
  // most letters of a folder's name, and name no file where the file system holds
  // UTF-8 or UTF-16. The name is kept cleaned, so no quote or line end reaches CTRL+F8
  // or a file question.
  const std::string path = pastedPath(deliveredWhole ? utf8OfDelivered(delivered) : text);
  if (!namesExistingFile(path)) {
    typing_.insert(typing_.end(), text.begin(), text.end());
    return;
  }
  fileNameMemory_ = narrowFileName ? narrowFileName(path) : path;
  // No narrow name opens it: the send says that it cannot open the file.
  if (fileNameMemory_.empty()) fileNameMemory_ = pastedPath(text);
  if (fileNameMemory_.empty()) fileNameMemory_ = path;
  const auto c = static_cast<uint8_t>(fileNameMemory_[0]);
  if (c >= 1 && c <= 127) {
    con.write("\n");
    con.setAttribute(attr::White);
    bringToForeground(s_.bus, s_.state.consoleWindow);
    dispatchFileName(s_, fileNameMemory_);
    s_.view.lineRemaining = 0;
  }
}

void MainLoop::handleKey(const KeyRecord& key) {
  const uint32_t state = key.controlKeyState;
  if (takingHardcopyRest_ && key.keyDown && key.virtualKey == vk::Escape) {
    endHardcopyRest();
    return;
  }
  if (key.keyDown) {
    if (!(state & ks::LeftAlt) && key.character != 0) {
      pending = key.character;
      fromCharacterKey = true;
      return;
    }
    const Modifier modifier = (state & ks::LeftAlt)                       ? Modifier::Alt
                              : (state & ks::Shift)                       ? Modifier::Shift
                              : (state & (ks::LeftCtrl | ks::RightCtrl)) ? Modifier::Ctrl
                                                                          : Modifier::None;
    const uint16_t v = key.virtualKey;
    // The held modifier's own key shows what the keys do with it.
    if (isKeyOf(modifier, v)) {
      s_.view.showHelpLine(helpLineOf(modifier));
      return;
    }
    if (const KeyEntry* entry = findKey(modifier, v)) {
      runKey(*entry);
      // Commands redraw the port's title; while the rest of a hardcopy is still taken off
      // the line unseen, the title keeps saying so.
      if (takingHardcopyRest_) s_.view.showTitle(title::TakingHardcopyRest);
      return;
    }
    if (modifier != Modifier::Alt) return;
    int digit = 0;
    if (isAltKeypadDigit(v, digit)) {
      // Kept modulo 256 on release; reduce as we go so a long run of digits cannot overflow.
      altValue = (altValue * 10 + digit) % 2560;
      altTyped = true;
    } else if ((key.character >= '0' && key.character <= '9') || key.character == 'A') {
      const int32_t rate = baudForKey(v);
      if (rate != 0 && (!isHighBaud(rate) || s_.state.highBaudRates)) changeBaudRate(rate);
    }
    return;
  }
  switch (key.virtualKey) {
    case vk::Shift: case vk::LShift: case vk::RShift:
    case vk::Control: case vk::LControl: case vk::RControl:
      s_.view.showHelpLine(HelpLine::FunctionKeys);
      break;
    case vk::Menu: case vk::LMenu:
      if (altTyped) {
        pending = altValue % 256;
        fromCharacterKey = false;
        altValue = 0;
        altTyped = false;
      }
      s_.view.showHelpLine(HelpLine::FunctionKeys);
      break;
    default:
      break;
  }
}

void MainLoop::runKey(const KeyEntry& entry) {
  TerminalState& st = s_.state;
  switch (entry.action) {
    case KeyAction::SendByte:
      pending = entry.arg;
      return;
    case KeyAction::View:
      st.viewMode = static_cast<ViewMode>(entry.arg);
      s_.view.showTitle(st.comPort);
      s_.view.lineRemaining = 0;
      return;
    case KeyAction::CodeTable:
      st.codeTableOn = !st.codeTableOn;
      s_.view.showTitle(st.comPort);
      return;
    case KeyAction::RtsCts:
      if (entryHandshake()) {
        if (st.protocolMode != ProtocolMode::Raw) s_.link.note("protocol off");
        st.protocolMode = ProtocolMode::Raw;
        st.rtsCts = !st.rtsCts;
        s_.link.setHandshake(st.rtsCts);
        s_.view.showTitle(st.comPort);
      }
      return;
    case KeyAction::ShortProtocol:
      switchProtocol(ProtocolMode::Short);
      return;
    case KeyAction::SmallProtocol:
      switchProtocol(ProtocolMode::Small);
      return;
    case KeyAction::Hardcopy:
      hardcopyKey();
      return;
    case KeyAction::HardcopyName: {
      std::string buffer = st.hardcopyBaseName;
      if (chooseHardcopyName(s_.dialogs, buffer, st.hardcopyBaseName, &st.hardcopyExtension))
        st.hardcopyBaseName = buffer;
      s_.view.showHelpLine(HelpLine::FunctionKeys);
      return;
    }
    case KeyAction::Trace:
      traceCommand(s_);
      return;
    case KeyAction::Clock:
      setModuleClock(s_);
      return;
    case KeyAction::Rs485Address:
      selectAddressCommand(s_);
      return;
    case KeyAction::Rs485Scan:
      scanAddressesCommand(s_);
      return;
    case KeyAction::SendAgain: {
      const auto c = fileNameMemory_.empty() ? 0 : static_cast<uint8_t>(fileNameMemory_[0]);
      if (c >= 1 && c <= 127) sendFileName(fileNameMemory_);
      s_.view.showHelpLine(HelpLine::FunctionKeys);
      return;
    }
    case KeyAction::ChooseFile: {
      std::string buffer = fileNameMemory_;
      if (s_.dialogs.choose(FileDialogs::Kind::FileToSend, buffer, fileNameMemory_)) {
        sendFileName(buffer);
        fileNameMemory_ = buffer;
      }
      s_.view.showHelpLine(HelpLine::FunctionKeys);
      return;
    }
    case KeyAction::Capture:
      captureCommand(s_);
      return;
    case KeyAction::RunScript:
      runScriptKey();
      return;
    case KeyAction::SendLine:
      // The line takes the SHIFT key's release: its row would stay up otherwise.
      s_.view.showHelpLine(HelpLine::FunctionKeys);
      sendLineOpen_ = true;
      sendLineStep();
      return;
    case KeyAction::Quit:
      running = false;
      s_.view.showHelpLine(HelpLine::Alt);
      return;
    case KeyAction::Overview:
      keyOverview();
      return;
  }
}

void MainLoop::switchProtocol(ProtocolMode mode) {
  TerminalState& st = s_.state;
  if (st.protocolMode == mode) {
    s_.link.note("protocol off");
    st.protocolMode = ProtocolMode::Raw;
    s_.link.setHandshake(entryHandshake());
    st.moduleKind = 0;
  } else {
    st.protocolMode = mode;
    st.packetSize = mode == ProtocolMode::Short ? kLargestPacket : 64;
    s_.link.note(mode == ProtocolMode::Short ? "protocol on: short (16-bit frames)"
                                             : "protocol on: small (8-bit frames)");
    s_.link.setHandshake(0);
    st.moduleKind = s_.protocol.readModuleIdentity(st.moduleName);
    if (mode == ProtocolMode::Short) st.codeTableOn = true;
  }
  s_.view.showTitle(st.comPort);
}

void MainLoop::keyOverview() {
  if (runKeyOverview(s_)) {
    running = false;  // as ALT+F4: the pass ends, then the closing steps
    return;
  }
  redrawAfterOverview(s_.state.comPort);
}

void MainLoop::redrawAfterOverview(int titleState) {
  clearScreen(s_.console);
  s_.view.showHelpLine(HelpLine::FunctionKeys);
  moveCursor(s_.console, 1, 2);
  s_.view.lineRemaining = 0;
  s_.view.showTitle(titleState);
}

void MainLoop::sendFileName(const std::string& name) {
  s_.console.write("\n");
  s_.console.setAttribute(attr::White);
  s_.view.lineRemaining = 0;
  dispatchFileName(s_, name);
  s_.view.lineRemaining = 0;
}

void MainLoop::runScriptKey() {
  Console& con = s_.console;
  if (!s_.scripts) {
    con.write("\n");
    con.setAttribute(attr::White);
    con.write("Scripts are not available in this build");
    s_.view.lineRemaining = 0;
    s_.view.showHelpLine(HelpLine::FunctionKeys);
    return;
  }
  std::string buffer = scriptNameMemory_;
  if (s_.dialogs.choose(FileDialogs::Kind::ScriptFile, buffer, scriptNameMemory_)) {
    scriptNameMemory_ = buffer;
    con.setAttribute(attr::White);
    s_.view.lineRemaining = 0;
    // The script's lines are written to the console as it runs, each on a line of its
    // own begun before it, as the end's line is; ESC is its to read.
    const std::string outcome = s_.scripts->runInTerminal(s_, buffer);
    con.setAttribute(attr::White);
    con.write("\n");
    con.write(outcome);
    s_.view.lineRemaining = 0;
  }
  // The script may have switched the protocol, the rate or the port: the title says
  // what it left.
  s_.view.showHelpLine(HelpLine::FunctionKeys);
  s_.view.showTitle(s_.state.comPort);
}

void MainLoop::sendLineStep() {
  if (s_.keys) s_.keys->clearStop();
  sendLineEscaped_ = false;
  SendLineWaits waits;
  waits.interrupt = [this] { return sendLineInterrupt(); };
  waits.wait = [this] { sendLineWait(); };
  switch (editSendLine(s_.console, kSendLineQuestion, sendLine_, waits)) {
    case SendLineEnd::Enter:
      sendLineEnter();
      break;
    case SendLineEnd::Leave:
      sendLineOpen_ = false;
      break;
    case SendLineEnd::Interrupted:
      if (sendLineEscaped_) sendLineOpen_ = false;
      break;
    case SendLineEnd::Quit:
      sendLineOpen_ = false;
      running = false;
      s_.view.showHelpLine(HelpLine::Alt);
      break;
    case SendLineEnd::InputEnded:
      sendLineOpen_ = false;
      running = false;
      break;
  }
}

bool MainLoop::sendLineMayOpen() {
  const TerminalState& st = s_.state;
  // The rest of a cut hardcopy is taken by the passes, a poll each.
  if (s_.view.queue.count() > 0 || takingHardcopyRest_) return false;
  return !(st.comPort >= 1 && st.protocolMode == ProtocolMode::Raw && !portAway_ && s_.link.inputCount() > 0);
}

bool MainLoop::sendLineInterrupt() {
  TerminalState& st = s_.state;
  // What the loop's pass would answer and look after meanwhile: messages for our
  // window (a wait would end on them at once), a lost port, the received bytes.
  s_.bus.poll(0);
  whileAsking();
  if (takingHardcopyRest_) return true;
  if (st.comPort >= 1 && !portAway_) {
    if (st.protocolMode == ProtocolMode::Raw) {
      if (s_.link.inputCount() > 0) return true;
    } else if (s_.console.waitingEvents() == 0) {
      // Only between keys: the request's wait reads the console for an ESC, and keys
      // typed before it are the line's.
      uint8_t buffer[kFrameDataMax];
      const int n = s_.protocol.requestSendBuffer(buffer);
      lastPollCount = n;
      if (n > 0) captureBlock(st, s_.view, buffer, static_cast<size_t>(std::min(n, kFrameDataMax)));
      // An ESC pressed while the module was asked ended that wait, not the line:
      // it leaves the line all the same.
      if (s_.keys && s_.keys->stopRequested()) {
        sendLineEscaped_ = true;
        return true;
      }
    }
  }
  if (st.simulatorIndex >= 0 && !handOver_.simulatorLent()) exchangeWithSimulator();
  return s_.view.queue.count() > 0;
}

void MainLoop::sendLineWait() {
  const TerminalState& st = s_.state;
  const bool polled = (st.comPort >= 1 && st.protocolMode != ProtocolMode::Raw) || st.simulatorIndex >= 0;
  if (s_.events && s_.events->watchesAll())
    s_.events->wait(polled ? kSendLinePollMs : kSendLineQuietMs);
  else
    s_.console.waitInput(polled || st.comPort >= 1 ? kSendLinePollMs : kSendLineQuietMs);
}

void MainLoop::sendLineEnter() {
  Console& con = s_.console;
  std::string bytes, error;
  con.setAttribute(attr::White);
  if (!unescapeText(sendLine_.text, bytes, error)) {
    // Nothing of it goes out; the line stays as typed, to be mended.
    con.write("\nNot sent: " + error);
    s_.view.lineRemaining = 0;
    return;
  }
  sendLine_.markSent();
  // As typed keys: shown in white, then through the code table and the protocol.
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    s_.view.showByte(b);
    if (b == 13) s_.view.showByte(10);
    if (const char* failure = typeByte(s_, b, true, !handOver_.simulatorLent())) {
      con.write(std::string("\n") + failure);
      s_.view.lineRemaining = 0;
      break;
    }
  }
  // An ESC that cut the sending short (a module that does not answer) was meant to
  // get out: it leaves the line too, rather than wait for a second one.
  if (s_.keys && s_.keys->stopRequested()) sendLineOpen_ = false;
}

void MainLoop::changeBaudRate(int32_t rate) {
  TerminalState& st = s_.state;
  if (st.comPort == 0 || rate == st.baudRate) return;
  // A rate the device (or the serial server) refused leaves the line at the one it
  // runs at, and the title must keep saying so.
  if (s_.link.setBaudRate(rate) == 0) return;
  st.baudRate = rate;
  s_.view.showTitle(st.comPort);
}

void MainLoop::sendPending() {
  if (pending < 0) return;
  Console& con = s_.console;
  auto b = static_cast<uint8_t>(pending);
  pending = -1;
  con.setAttribute(attr::White);
  s_.view.showByte(b);
  if (b == 13) s_.view.showByte(10);
  if (const char* failure = typeByte(s_, b, fromCharacterKey, !handOver_.simulatorLent())) {
    con.write(std::string("\n") + failure);
    con.flushInput();
    typing_.clear();
    s_.view.lineRemaining = 0;
  }
}

void MainLoop::receiveFromPort() {
  TerminalState& st = s_.state;
  if (st.protocolMode == ProtocolMode::Raw) {
    if (takingHardcopyRest_) endHardcopyRest();
    std::vector<uint8_t>& buffer = rawBuffer_;
    if (buffer.size() < static_cast<size_t>(kRawReadMax)) buffer.resize(kRawReadMax);
    // The poll count stays what the port reported: display pacing reads it to tell a
    // flood (no pause) from a trickle.
    lastPollCount = s_.link.inputCount();
    long left = lastPollCount;
    while (left > 0) {
      const long n = std::min(left, kRawReadMax);
      if (s_.link.readBlockTimed(buffer.data(), n, 0) != n) break;
      captureBlock(st, s_.view, buffer.data(), static_cast<size_t>(n));
      left -= n;
    }
    return;
  }
  if (takingHardcopyRest_) {
    // A poll every pass, as while a reply flows; the bytes are the picture's, not text,
    // but never more than the picture's rest can be: a module that goes on sending
    // after it (or never stops) is shown and captured again, not dropped for good.
    uint8_t buffer[kFrameDataMax];
    const int n = std::min(s_.protocol.requestSendBuffer(buffer), kFrameDataMax);
    if (n <= 0) {
      endHardcopyRest();
    } else if (static_cast<uint32_t>(n) >= hardcopyRestLeft_) {
      const uint32_t past = static_cast<uint32_t>(n) - hardcopyRestLeft_;
      endHardcopyRest();
      if (past > 0) captureBlock(st, s_.view, buffer + (static_cast<uint32_t>(n) - past), past);
    } else {
      hardcopyRestLeft_ -= static_cast<uint32_t>(n);
    }
    return;
  }
  if (passCounter == 0 || lastPollCount >= 64) {
    uint8_t buffer[kFrameDataMax];
    const int n = s_.protocol.requestSendBuffer(buffer);
    lastPollCount = n;
    if (n > 0) captureBlock(st, s_.view, buffer, static_cast<size_t>(std::min(n, kFrameDataMax)));
  }
}

void MainLoop::exchangeWithSimulator() {
  TerminalState& st = s_.state;
  const WindowHandle w = findSimulatorWindow(s_.bus, st);
  if (!w) {
    // A simulator that went away takes what it announced with it; a restarted one is
    // asked afresh instead of for bytes it never announced.
    simulatorBytes = simulatorInputs = 0;
    return;
  }
  const auto self = static_cast<int64_t>(st.consoleWindow);
  if (simulatorBytes > 0) {
    const int k = static_cast<int>(std::min(simulatorBytes, 4L));
    const auto r = s_.bus.trySendMessage(w, msg::ReceiveBytes + static_cast<uint32_t>(k), 0, self);
    if (r) {
      uint8_t bytes[4];
      unpackBytes(*r, bytes, k);
      for (int i = 0; i < k; ++i) captureByte(st, s_.view, bytes[i]);
      simulatorBytes -= k;
    } else {
      // A simulator too slow to answer carried no bytes; what it still holds is asked
      // afresh rather than counted down by bytes never seen.
      simulatorBytes = 0;
    }
  }
  if (simulatorInputs > 0) {
    const auto r = s_.bus.trySendMessage(w, msg::ReceiveInput, 0, self);
    if (r && pending < 0) {
      pending = static_cast<int>(*r & 0xFF);
      fromCharacterKey = false;
    }
    --simulatorInputs;
  }
  if (simulatorBytes == 0 && simulatorInputs == 0) {
    const auto r = static_cast<uint64_t>(s_.bus.sendMessage(w, msg::ReceiveStatus, 0, self));
    simulatorBytes = static_cast<long>(r & 0xFFFFFF);
    simulatorInputs = static_cast<long>((r >> 24) & 0xFF);
  }
}

void MainLoop::showQueued() {
  View& view = s_.view;
  TerminalState& st = s_.state;
  const long flow = std::max(lastPollCount, simulatorBytes);
  const int limit = std::max(view.queueLimit, 1);
  if (view.queue.count() > limit) {
    view.queue.drop(static_cast<size_t>(view.queue.count() - limit));
    if (flow < 64) pause(1);
    s_.console.setAttribute(attr::BrightWhite);
    const int b = view.takeQueuedByte();
    if (b >= 0) view.showByte(static_cast<uint8_t>(b));
    return;
  }
  // As in the idle step, a failing status (no link any more) is no reason to hold the
  // screen back.
  if (st.comPort < 1 || s_.link.inputCount() <= 0) {
    s_.console.setAttribute(attr::BrightWhite);
    const int slice = std::max(view.bytesPerLine - view.bytesPerLine / 6, 1);
    for (int shown = 0; shown < slice; ++shown) {
      const int b = view.takeQueuedByte();
      if (b < 0) break;
      view.showByte(static_cast<uint8_t>(b));
    }
  }
  if (flow < 64) pause(1);
}

void MainLoop::pause(uint32_t ms) {
  if (s_.events)
    s_.events->wait(static_cast<int>(ms));
  else
    s_.clock.sleep(ms);
}

uint32_t MainLoop::quietWait(bool& untilPoll) const {
  const TerminalState& st = s_.state;
  untilPoll = false;
  // Something that can only be polled (a simulator, a tool that may ask for the port,
  // an adapter without a descriptor) or a source not watched: the short step.
  if (!s_.events || !s_.events->watchesAll() || st.simulatorIndex >= 0 || handOver_.toolSeen() ||
      s_.link.adapterOpen())
    return 10;
  // Nothing to poll: sleep until something comes, waking once a second all the same.
  if (st.protocolMode == ProtocolMode::Raw || st.comPort < 1) return kQuietWaitMs;
  // The module's send buffer is asked on every pass while it delivers much.
  if (lastPollCount >= 64) return 10;
  // A quiet module is asked once in six passes. The passes in between would only look
  // for keys and tools, which the wait watches: one sleep stands for them all, and the
  // module is asked as often as before.
  untilPoll = true;
  return 10u * static_cast<uint32_t>(6 - passCounter);
}

void MainLoop::idle() {
  TerminalState& st = s_.state;
  if (s_.console.waitingEvents() > 0 || !typing_.empty()) return;
  // Only bytes really waiting keep the loop busy. A failing status query (a negative
  // count) is what a vanished port looks like, so it goes on to the lost-port check
  // instead of spinning here forever.
  if (st.comPort >= 1 && s_.link.inputCount() > 0) {
    pause(1);
    return;
  }
  if (s_.view.lineRemaining == 0) s_.view.readScreenSize();
  s_.console.flush();
  bool untilPoll = false;
  const uint32_t ms = quietWait(untilPoll);
  if (untilPoll) {
    // Slept through: the next pass is the one that asks the module.
    if (!s_.events->wait(static_cast<int>(ms))) passCounter = 5;
  } else {
    pause(ms);
  }
  // A port lost during a question is closed already, so the link no longer tells of it.
  if (st.comPort >= 1 && (portAway_ || s_.link.portLost())) {
    if (!waitForLostPort()) {
      running = false;
      exitCode = 0;
    }
  }
}

bool MainLoop::waitForLostPort() {
  TerminalState& st = s_.state;
  Console& con = s_.console;
  s_.view.showTitle(title::Disconnected);
  con.flush();
  // Attempts come quickly at first (a replugged adapter is back at once) and then more
  // and more rarely, so that a port away for long costs about one wake-up a second; a
  // network port's server is given a few seconds between attempts. Where the system
  // tells of device nodes arriving, an arrival brings the next attempt forward to now
  // (the maker's adapter is reached through its library, not a node: it is not watched).
  const bool network = s_.link.isNetworkPort(st.comPort);
  const bool node = !network && st.comPort != kAdapterPort;
  ArrivalWatch arrivals(node ? s_.arrivals : nullptr, node ? s_.link.devicePath(st.comPort) : std::string());
  const bool wokenByArrivals = arrivals.watching() && s_.events && s_.events->watchesAll();
  const uint32_t longest = network           ? kLostNetworkRetryMs
                           : wokenByArrivals ? kLostWatchedPortRetryMs
                                             : kLostPortRetryMs;
  uint32_t spacing = kKeyLookMs * 2;
  uint32_t nextAttempt = s_.clock.milliseconds() + spacing;
  long unsent = 0;
  for (;;) {
    const int32_t left = static_cast<int32_t>(nextAttempt - s_.clock.milliseconds());
    // Keys end the wait at once where the platform can wait on them. Messages for our
    // window are answered first, or they would end every wait at once.
    s_.bus.poll(0);
    if (s_.events && s_.events->watchesAll())
      s_.events->wait(left > 0 ? left : 0);
    else
      s_.clock.sleep(kKeyLookMs * 2);
    InputEvent ev;
    while (con.waitingEvents() > 0 && con.readEvent(ev)) {
      if (ev.kind != InputEvent::Kind::Key || !ev.key.keyDown) continue;
      if (ev.key.virtualKey == vk::F4 && (ev.key.controlKeyState & ks::LeftAlt)) return false;
      // As in the chooser: desktops take ALT+F4, so ESC leaves as well.
      if (ev.key.virtualKey == vk::Escape && !ev.pasted) return false;
      // The overview is the way out where the desktop takes ALT+F4; quitting there is
      // quitting here. The port is looked for again once the user is back.
      if (ev.key.virtualKey == vk::F12 && !ev.pasted) {
        if (runKeyOverview(s_)) return false;
        redrawAfterOverview(title::Disconnected);
        con.flush();
        continue;
      }
      if (ev.key.character != 0) ++unsent;
    }
    // With no console left there is nobody to plug the port back in for.
    if (con.inputEnded()) return false;
    if (arrivals.arrived()) {
      // The node comes before its permissions and its by-id link: quick attempts again.
      spacing = kKeyLookMs * 2;
      nextAttempt = s_.clock.milliseconds();
    }
    if (static_cast<int32_t>(s_.clock.milliseconds() - nextAttempt) < 0) continue;
    if (s_.link.openPort(st.comPort, st.baudRate) == 1) break;
    spacing = std::min(spacing * 2, longest);
    nextAttempt = s_.clock.milliseconds() + spacing;
  }
  portAway_ = false;
  s_.view.showTitle(st.comPort);
  // What was typed had nowhere to go; the user is told rather than left guessing.
  if (unsent > 0) {
    con.setAttribute(attr::White);
    con.write(formatText("\n%ld typed key%s not sent while the port was away.\n", unsent,
                         unsent == 1 ? " was" : "s were"));
    s_.view.lineRemaining = 0;
  }
  return true;
}

void MainLoop::whileAsking() {
  TerminalState& st = s_.state;
  if (st.comPort < 1) return;
  if (!portAway_) {
    // Some devices tell of their end only through a failing status query (a
    // pseudo-terminal behind a COM port has no modem lines to fail instead), as in the
    // idle step. A port lent to a tool is closed, not lost: the link tells only of an
    // open one.
    s_.link.inputCount();
    if (!s_.link.portLost()) return;
    portAway_ = true;
    awaySpacing_ = kKeyLookMs * 2;
    awayNextAttempt_ = s_.clock.milliseconds() + awaySpacing_;
    s_.view.showTitle(title::Disconnected);
    s_.console.flush();
    return;
  }
  if (static_cast<int32_t>(s_.clock.milliseconds() - awayNextAttempt_) < 0) return;
  if (s_.link.openPort(st.comPort, st.baudRate) == 1) {
    portAway_ = false;
    s_.view.showTitle(st.comPort);
    s_.console.flush();
    return;
  }
  // The question's key wait wakes this often anyway, so a local port's arrival watch
  // would bring an attempt forward by little: the timed attempts alone.
  const uint32_t longest = s_.link.isNetworkPort(st.comPort) ? kLostNetworkRetryMs : kLostPortRetryMs;
  awaySpacing_ = std::min(awaySpacing_ * 2, longest);
  awayNextAttempt_ = s_.clock.milliseconds() + awaySpacing_;
}

void MainLoop::hardcopyKey() {
  if (handOver_.handToHardcopyTool()) return;
  TerminalState& st = s_.state;
  WindowBus& bus = s_.bus;
  ConsoleHardcopyUser user(s_.console, s_.keys);
  hardcopy::HardcopyContext context{st, s_.link, s_.protocol, bus, s_.clock, moduleTable_};
  auto headless = std::make_unique<hardcopy::HeadlessPreview>(user);
  std::unique_ptr<PreviewWindow> preview =
      makePreview ? makePreview(std::move(headless)) : std::move(headless);
  NullClipboard noClipboard;
  hardcopy::HardcopyOutcome outcome;
  if (hardcopy::runHardcopy(context, *preview, clipboard ? *clipboard : noClipboard, user, &outcome) == 0) {
    s_.console.setAttribute(attr::White);
    s_.console.write("\nERROR: no vPAN/BRD found! ");
  }
  takingHardcopyRest_ = outcome.restPending;
  hardcopyRestLeft_ = outcome.restBytes;
  s_.view.lineRemaining = 0;
  // Keys typed during the hardcopy stay, in order, for the passes that follow.
  if (!s_.keys) s_.console.flushInput();
  bringToForeground(bus, st.consoleWindow);
  s_.view.showHelpLine(HelpLine::FunctionKeys);
  s_.view.showTitle(takingHardcopyRest_ ? title::TakingHardcopyRest : st.comPort);
}

void MainLoop::endHardcopyRest() {
  takingHardcopyRest_ = false;
  s_.view.showTitle(s_.state.comPort);
}

}  // namespace quillon
