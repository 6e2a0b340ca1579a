#include "automation/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hardcopy/hardcopy.h"
#include "hardcopy/headless_preview.h"
#include "platform/clipboard.h"
#include "simulator/simulator_link.h"
#include "terminal/trace.h"
#include "terminal/typing.h"
#include "transfer/clock_set.h"
#include "transfer/send_file.h"

namespace quillon {

namespace {

// The longest step of a wait that cannot wake on the port's readiness (frames, a
// simulator window, a device that cannot wait).
constexpr uint32_t kPollMs = 10;
// A read that has begun to get bytes ends once the line has been quiet this long.
constexpr uint32_t kReadQuietMs = 20;
// ... and no later than this after its first byte, however much still comes.
constexpr uint32_t kReadGatherMs = 200;
// What an expect keeps of bytes that none of its texts can still match, so that a
// module talking for the whole wait costs no more memory than this.
constexpr size_t kExpectKept = 1u << 20;
constexpr size_t kTailShown = 160;

// The hardcopy's user when nobody watches the screen: progress to the engine's hook, the
// closing message kept rather than waited on, and a reply that stops coming ends the read
// (a person would press ESC; a run would otherwise wait for ever).
class EngineHardcopyUser final : public hardcopy::HardcopyUser {
 public:
  EngineHardcopyUser(Engine& engine, Clock& clock, uint32_t stallMs, std::function<bool()> stop)
      : engine_(engine), clock_(clock), stallMs_(stallMs), stop_(std::move(stop)), lastChange_(clock.milliseconds()) {}
  bool cancelRequested() override {
    if (stop_ && stop_()) {
      stoppedByRequest = true;
      return true;
    }
    if (clock_.milliseconds() - lastChange_ < stallMs_) return false;
    stalled = true;
    return true;
  }
  void showProgress(const PreviewProgress& p) override {
    if (p.bytes != bytes_ || p.rowsDone != rows_) {
      bytes_ = p.bytes;
      rows_ = p.rowsDone;
      lastChange_ = clock_.milliseconds();
    }
    if (engine_.progress) engine_.progress("hardcopy", p.rowsDone, p.rowsTotal, "rows");
  }
  void clearProgress() override {}
  void tell(std::string_view, std::string_view text) override { told = std::string(text); }
  void note(std::string_view line) override {
    if (engine_.note) engine_.note(line);
  }

  bool stalled = false;
  bool stoppedByRequest = false;
  std::string told;
  uint64_t bytes() const { return bytes_; }

 private:
  Engine& engine_;
  Clock& clock_;
  uint32_t stallMs_;
  std::function<bool()> stop_;
  uint32_t lastChange_;
  uint64_t bytes_ = 0;
  uint32_t rows_ = 0;
};

Outcome stoppedOutcome() { return {Outcome::Status::Stopped, "stopped"}; }

}  // namespace

std::string printableBytes(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7F) out += formatText("\\x%02X", c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

// Every byte the engine takes off the line waits in one buffer until an operation takes
// it, whichever operation took it off; a command reading a reply of its own hands over
// what came before the reply (the link's stray bytes).
Engine::Engine(Services& s, hardcopy::ModuleTable& table)
    : s_(s), table_(table), outerSink_(s.link.strayBytesSink()) {
  s_.link.setStrayBytesSink([this](const uint8_t* bytes, size_t n) {
    received_.append(reinterpret_cast<const char*>(bytes), n);
    if (s_.state.captureFile) std::fwrite(bytes, 1, n, s_.state.captureFile.get());
  });
}

Engine::~Engine() {
  // What nothing took goes to whoever kept the stray bytes before (the terminal shows it).
  if (outerSink_ && !received_.empty())
    outerSink_(reinterpret_cast<const uint8_t*>(received_.data()), received_.size());
  s_.link.setStrayBytesSink(outerSink_);
}

Outcome Engine::lostPort() const {
  // Closed by the script (q.close, a q.open that failed): nothing to talk to, no loss.
  if (s_.state.comPort < 1 && s_.state.simulatorIndex < 0) return Outcome::failed("no port is open");
  return {Outcome::Status::Lost, formatText("the port COM%d was lost", s_.state.comPort)};
}

bool Engine::traceWritten(std::string& why) {
  if (!s_.trace || s_.trace->endOfPass()) return true;
  why = "Trace ended: cannot write " + s_.trace->lastError();
  return false;
}

Outcome Engine::drain() {
  if (!onPort() || s_.link.drainOutput()) return {};
  if (s_.link.lineLost()) return lostPort();
  return Outcome::failed("the bytes written had not left the serial server within the transfer time-out");
}

Outcome Engine::type(const std::string& bytes) {
  if (!onPort() && s_.state.simulatorIndex < 0) return lostPort();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (const char* failure = typeByte(s_, static_cast<uint8_t>(bytes[i]), true)) {
      if (onPort() && s_.link.lineLost()) return lostPort();
      return Outcome::failed(
          formatText("typing: the module took no more (%s) after %zu of %zu bytes", failure, i, bytes.size()));
    }
  }
  return {};
}

Outcome Engine::write(const std::string& bytes) {
  if (!onPort() && s_.state.simulatorIndex < 0) return lostPort();
  if (!onPort()) {
    const WindowHandle w = findSimulatorWindow(s_.bus, s_.state);
    if (!w) return Outcome::failed("no simulator window of class " + s_.state.selectedSimulator());
    for (const char c : bytes)
      s_.bus.postMessage(w, msg::DataBytes + 1, static_cast<uint8_t>(c), static_cast<int64_t>(s_.state.consoleWindow));
    return {};
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t done = 0;
  while (done < bytes.size()) {
    const long n = static_cast<long>(std::min<size_t>(bytes.size() - done, 4096));
    if (s_.link.writeBlock(data + done, n) != 1) {
      if (s_.link.lineLost()) return lostPort();
      return Outcome::failed(
          formatText("writing: the module took no more (Timeout/CTS?) after %zu of %zu bytes", done, bytes.size()));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

bool Engine::receive(size_t& got) {
  const size_t before = received_.size();
  const bool alive = receiveInto(received_);
  got = received_.size() - before;
  if (got > 0 && s_.state.captureFile) std::fwrite(received_.data() + before, 1, got, s_.state.captureFile.get());
  return alive;
}

bool Engine::receiveInto(std::string& into) {
  TerminalState& st = s_.state;
  if (!onPort() && st.simulatorIndex < 0) return false;
  if (onPort()) {
    if (!s_.link.anyOpen()) return false;
    if (st.protocolMode == ProtocolMode::Raw) {
      const long n = s_.link.inputCount();
      if (n < 0) return !s_.link.portLost();
      if (n == 0) return true;
      std::string bytes(static_cast<size_t>(n), '\0');
      const long got = s_.link.readBlockTimed(reinterpret_cast<uint8_t*>(bytes.data()), n, 0);
      if (got > 0) into.append(bytes, 0, static_cast<size_t>(got));
      return true;
    }
    uint8_t buffer[kFrameDataMax];
    const int n = s_.protocol.requestSendBuffer(buffer);
    if (n > 0) into.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::min(n, kFrameDataMax)));
    return n > 0 || !s_.link.portLost();
  }
  const WindowHandle w = findSimulatorWindow(s_.bus, st);
  if (!w) return true;
  const auto self = static_cast<int64_t>(st.consoleWindow);
  const auto status = static_cast<uint64_t>(s_.bus.sendMessage(w, msg::ReceiveStatus, 0, self));
  long waiting = static_cast<long>(status & 0xFFFFFF);
  while (waiting > 0) {
    const int k = static_cast<int>(std::min(waiting, 4L));
    uint8_t bytes[4];
    unpackBytes(s_.bus.sendMessage(w, msg::ReceiveBytes + static_cast<uint32_t>(k), 0, self), bytes, k);
    into.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(k));
    waiting -= k;
  }
  return true;
}

void Engine::waitMoment(uint32_t ms) {
  if (ms == 0) return;
  // A raw port wakes the wait the moment a byte comes: a match is seen within one read
  // of its arrival, not at the next poll.
  if (onPort() && s_.state.protocolMode == ProtocolMode::Raw && s_.link.waitForInput(ms)) return;
  s_.clock.sleep(std::min(ms, kPollMs));
}

// One step of a wait that has looked at the line: the trace written, the stop request
// and the time asked; timeUp once the time is over, else a short wait for input.
Outcome Engine::waitStep(uint32_t start, uint32_t ms, bool& timeUp) {
  std::string why;
  if (!traceWritten(why)) return Outcome::failed(why);
  if (stopped()) return stoppedOutcome();
  const uint32_t gone = s_.clock.milliseconds() - start;
  if (gone >= ms) {
    timeUp = true;
    return {};
  }
  waitMoment(std::min(ms - gone, kPollMs));
  return {};
}

Outcome Engine::read(uint32_t ms, std::string& out) {
  out.clear();
  size_t got = 0;
  bool alive = receive(got);
  if (received_.empty()) {
    if (!alive) return lostPort();
    // Nothing waiting: the first bytes within ms, then what follows them closely, so
    // that an answer is not cut in two at the first read.
    const uint32_t start = s_.clock.milliseconds();
    uint32_t first = 0, last = 0;
    for (;;) {
      bool timeUp = false;
      const bool any = !received_.empty();
      const uint32_t quietFor = s_.clock.milliseconds() - last;
      if (any && (quietFor >= kReadQuietMs || s_.clock.milliseconds() - first >= kReadGatherMs)) break;
      if (Outcome o = waitStep(any ? last : start, any ? kReadQuietMs : ms, timeUp); !o.ok()) return o;
      if (timeUp) break;
      alive = receive(got);
      if (got > 0) {
        last = s_.clock.milliseconds();
        if (!any) first = last;
      }
      if (!alive) {
        if (received_.empty()) return lostPort();
        break;
      }
    }
  }
  out.swap(received_);
  received_.clear();
  return {};
}

Outcome Engine::expect(const std::vector<std::string>& texts, uint32_t ms, ExpectResult& result) {
  result = {};
  const uint32_t start = s_.clock.milliseconds();
  size_t longest = 1;
  for (const std::string& t : texts) longest = std::max(longest, t.size());
  const size_t kept = std::max(longest, kExpectKept);
  uint64_t letGo = 0;
  for (;;) {
    size_t got = 0;
    const bool alive = receive(got);
    // The text whose last byte came first; of two ending together, the one named first.
    size_t bestEnd = std::string::npos;
    for (size_t i = 0; i < texts.size(); ++i) {
      const size_t at = received_.find(texts[i]);
      if (at == std::string::npos) continue;
      if (const size_t end = at + texts[i].size(); end < bestEnd) {
        bestEnd = end;
        result.index = i + 1;
      }
    }
    if (result.index != 0) {
      // What came after the text stays for the next operation.
      result.taken = received_.substr(0, bestEnd);
      received_.erase(0, bestEnd);
      return {};
    }
    if (!alive) return lostPort();
    if (received_.size() > 2 * kept) {
      letGo += received_.size() - kept;
      received_.erase(0, received_.size() - kept);
    }
    bool timeUp = false;
    if (Outcome o = waitStep(start, ms, timeUp); !o.ok()) return o;
    if (timeUp) break;
  }
  result.received = letGo + received_.size();
  result.tail = received_.size() > kTailShown ? received_.substr(received_.size() - kTailShown) : received_;
  return {};
}

Outcome Engine::sendFile(const std::string& path) {
  std::string name = path;
  const int sent = dispatchFileName(s_, name);
  // The send's own lines (its heading, its percentages) end before anything else is said.
  s_.console.flush();
  if (onPort() && !sent && s_.link.lineLost()) return lostPort();
  if (!sent) {
    if (stopped()) return stoppedOutcome();
    return Outcome::failed("sending " + path + " failed");
  }
  // Sent is when the module has it, not when a server in between took it.
  if (onPort() && !s_.link.drainOutput()) {
    if (s_.link.lineLost()) return lostPort();
    return Outcome::failed("sending " + path +
                           ": the bytes had not left the serial server within the transfer time-out");
  }
  return {};
}

Outcome Engine::identify(Identity& id) {
  id = {};
  TerminalState& st = s_.state;
  if (onPort()) {
    // Switches the frames on as SHIFT+F8 does (SHIFT+F7 where the short protocol was
    // asked for), but never off: identification is asked for, not toggled.
    const ProtocolMode mode = st.protocolMode == ProtocolMode::Short ? ProtocolMode::Short : ProtocolMode::Small;
    if (st.protocolMode != mode) {
      st.protocolMode = mode;
      st.packetSize = mode == ProtocolMode::Short ? kLargestPacket : 64;
    }
    s_.link.setHandshake(0);
    st.moduleKind = s_.protocol.readModuleIdentity(st.moduleName);
    if (mode == ProtocolMode::Short) st.codeTableOn = true;
    if (st.moduleKind == 0) {
      if (s_.link.portLost()) return lostPort();
      if (stopped()) return stoppedOutcome();
      return Outcome::failed("no module answered the identification");
    }
    id.text = st.moduleName;
  }
  hardcopy::HardcopyContext context{st, s_.link, s_.protocol, s_.bus, s_.clock, table_};
  if (hardcopy::identifyModule(context) >= 0) {
    const hardcopy::ModuleType& t = *table_.currentRow();
    id.typeKnown = true;
    id.type = std::string(t.name);
    id.width = t.width;
    id.height = t.height;
    id.colours = t.colours;
  } else if (!onPort()) {
    return Outcome::failed("the simulator gave no description of its screen");
  }
  return {};
}

Outcome Engine::setClock(const std::optional<std::tm>& time) {
  TerminalState& st = s_.state;
  if (!onPort()) return Outcome::failed("the clock is set through a port; a simulator window has none");
  if (st.moduleKind == 0 || st.protocolMode == ProtocolMode::Raw) {
    Identity id;
    if (Outcome o = identify(id); !o.ok()) return o;
  }
  if (st.moduleKind != 2) return Outcome::failed("the clock is set on omniLC modules only; this one is: " + st.moduleName);
  const bool taken = time ? setModuleClock(s_, [&time] { return time; }) : setModuleClock(s_);
  if (!taken) {
    if (s_.link.lineLost()) return lostPort();
    return Outcome::failed("the module did not take the clock (no acknowledgement)");
  }
  return {};
}

Outcome Engine::hardcopy(const std::string& path, HardcopyResult& result) {
  result = {};
  TerminalState& st = s_.state;
  // As long as the module may pause between two bytes of a write: the transfer
  // time-out (-T), and at least a second.
  const auto stallMs = static_cast<uint32_t>(std::max<int32_t>(st.transferTimeout, 100)) * 10u;
  EngineHardcopyUser user(*this, s_.clock, stallMs, stopRequested);
  hardcopy::HeadlessPreview preview(user);
  NullClipboard noClipboard;
  hardcopy::HardcopyContext context{st, s_.link, s_.protocol, s_.bus, s_.clock, table_};
  hardcopy::HardcopyOutcome outcome;
  outcome.exactPath = path;
  hardcopy::runHardcopy(context, preview, noClipboard, user, &outcome);
  if (!outcome.savedPath.empty()) {
    result.file = outcome.savedPath;
    if (const hardcopy::ModuleType* t = table_.currentRow()) {
      result.width = t->width;
      result.height = t->height;
    }
    return {};
  }
  if (onPort() && s_.link.portLost()) return lostPort();
  if (user.stoppedByRequest || stopped()) return stoppedOutcome();
  if (!outcome.identified) return Outcome::failed("no module answered the identification (ESC ?)");
  if (user.stalled)
    return Outcome::failed(formatText("the module's screen reply stopped after %llu bytes",
                                      static_cast<unsigned long long>(user.bytes())));
  if (!user.told.empty()) {
    // The message box's lines make one line.
    std::string told = user.told;
    for (size_t at; (at = told.find("\n ")) != std::string::npos;) told.replace(at, 2, " ");
    std::replace(told.begin(), told.end(), '\n', ' ');
    return Outcome::failed(told);
  }
  return Outcome::failed("the hardcopy could not be taken (no memory for the picture)");
}

ComparisonRecord Engine::compare(const std::string& picture, const std::string& reference,
                                 const CompareOptions& options) {
  return compareScreens(picture, reference, options);
}

Outcome Engine::capture(const std::string& path) {
  TerminalState& st = s_.state;
  if (path.empty()) {
    if (st.captureFile && std::fclose(st.captureFile.release()) != 0)
      return Outcome::failed("cannot write " + st.captureName + " (" + std::strerror(errno) + ")");
    return {};
  }
  if (st.traceRunning && sameFileName(s_, path, st.traceName))
    return Outcome::failed("cannot capture to " + path + ": it is the trace file");
  OwnedFile f(std::fopen(path.c_str(), "wb"));
  if (!f) return Outcome::failed("cannot write " + path + " (" + std::strerror(errno) + ")");
  // The capture before ends here, and what its file did not take is said.
  if (st.captureFile && std::fclose(st.captureFile.release()) != 0)
    return Outcome::failed("cannot write " + st.captureName + " (" + std::strerror(errno) + ")");
  st.captureFile = std::move(f);
  st.captureName = path;
  return {};
}

Outcome Engine::captureFor(const std::string& path, uint32_t ms, uint64_t& count) {
  count = 0;
  OwnedFile f(std::fopen(path.c_str(), "wb"));
  auto cannotWrite = [&path] { return Outcome::failed("cannot write " + path + " (" + std::strerror(errno) + ")"); };
  if (!f) return cannotWrite();
  const uint32_t start = s_.clock.milliseconds();
  const uint32_t seconds = (ms + 999) / 1000;
  uint32_t shownSecond = UINT32_MAX;
  for (;;) {
    size_t got = 0;
    const bool alive = receive(got);
    // Written as it comes, as the interactive capture does: nothing received is lost
    // to a kill or a lost port. The buffer's older bytes (what an expect left) first.
    if (!received_.empty() && (std::fwrite(received_.data(), 1, received_.size(), f.get()) != received_.size() ||
                               std::fflush(f.get()) != 0))
      return cannotWrite();
    count += received_.size();
    received_.clear();
    if (!alive) return lostPort();
    std::string why;
    if (!traceWritten(why)) return Outcome::failed(why);
    if (stopped()) return stoppedOutcome();
    const uint32_t gone = s_.clock.milliseconds() - start;
    if (gone >= ms) break;
    if (gone / 1000 != shownSecond) {
      shownSecond = gone / 1000;
      if (progress) progress("capture", shownSecond, seconds, "s");
    }
    // A port hands over at most its buffer a read (a few KiB on a pseudo-terminal):
    // waiting only once it is empty keeps up with a fast line.
    if (got == 0) waitMoment(std::min(ms - gone, kPollMs));
  }
  if (std::fclose(f.release()) != 0) return cannotWrite();
  return {};
}

Outcome Engine::protocol(const std::string& mode, int packetSize) {
  TerminalState& st = s_.state;
  if (mode == "off") {
    if (st.protocolMode != ProtocolMode::Raw) s_.link.note("protocol off");
    st.protocolMode = ProtocolMode::Raw;
    const PortEntry* e = s_.ports.at(st.portIndex);
    s_.link.setHandshake(e && e->handshake ? 1 : 0);
    st.moduleKind = 0;
    return {};
  }
  if (mode != "small" && mode != "short") return Outcome::failed("protocol: \"off\", \"small\" or \"short\", not \"" + mode + "\"");
  const ProtocolMode m = mode == "short" ? ProtocolMode::Short : ProtocolMode::Small;
  if (packetSize < 0 || (m == ProtocolMode::Small && packetSize > 255) || packetSize > kLargestPacket)
    return Outcome::failed(formatText("protocol: a packet size of %d does not fit the %s frames", packetSize, mode.c_str()));
  st.protocolMode = m;
  st.packetSize = packetSize > 0 ? packetSize : (m == ProtocolMode::Short ? kLargestPacket : 64);
  s_.link.note(m == ProtocolMode::Short ? "protocol on: short (16-bit frames)" : "protocol on: small (8-bit frames)");
  if (onPort()) s_.link.setHandshake(0);
  if (m == ProtocolMode::Short) st.codeTableOn = true;
  return {};
}

Outcome Engine::rs485(int address) {
  if (address < 0 || address > 255) return Outcome::failed(formatText("rs485: the address %d is not 0 to 255", address));
  if (!onPort()) return Outcome::failed("rs485: addresses are selected through a port");
  if (s_.state.protocolMode == ProtocolMode::Raw) return Outcome::failed("rs485: an address is selected with the protocol on");
  if (!s_.protocol.selectAddress(address)) {
    if (s_.link.portLost()) return lostPort();
    if (stopped()) return stoppedOutcome();
    return Outcome::failed(formatText("no module answered at the RS485 address %d", address));
  }
  return {};
}

Outcome Engine::baud(int32_t rate) {
  if (!onPort()) return Outcome::failed("baud: the rate is set on a port");
  if (rate < 1) return Outcome::failed(formatText("baud: %d is no rate", static_cast<int>(rate)));
  if (s_.link.setBaudRate(rate) == 0) {
    if (s_.link.lineLost()) return lostPort();
    return Outcome::failed(formatText("the port did not take %d baud", static_cast<int>(rate)));
  }
  s_.state.baudRate = rate;
  return {};
}

Outcome Engine::setLines(int rts, int dtr) {
  if (!onPort()) return Outcome::failed("lines: a simulator window has no modem lines");
  if (!s_.link.setModemLines(rts, dtr)) {
    if (s_.link.lineLost()) return lostPort();
    return Outcome::failed("lines: this port cannot set its modem lines");
  }
  return {};
}

Outcome Engine::lines(ModemLines& out) {
  out = {};
  if (!onPort()) return Outcome::failed("lines: a simulator window has no modem lines");
  uint32_t bits = 0;
  if (!s_.link.modemLines(bits)) {
    if (s_.link.lineLost()) return lostPort();
    return Outcome::failed("lines: this port does not tell its modem lines");
  }
  out.cts = (bits & kModemCtsOn) != 0;
  out.dsr = (bits & kModemDsrOn) != 0;
  out.ri = (bits & kModemRingOn) != 0;
  out.cd = (bits & kModemCdOn) != 0;
  return {};
}

Outcome Engine::sleep(uint32_t ms) {
  const uint32_t start = s_.clock.milliseconds();
  for (;;) {
    std::string why;
    if (!traceWritten(why)) return Outcome::failed(why);
    if (stopped()) return stoppedOutcome();
    const uint32_t gone = s_.clock.milliseconds() - start;
    if (gone >= ms) return {};
    s_.clock.sleep(std::min(ms - gone, kPollMs));
  }
}

void Engine::mark(std::string_view text) { s_.link.note(text); }

Outcome Engine::open(const std::string& target, int32_t baudRate) {
  TerminalState& st = s_.state;
  if (target.empty()) return Outcome::failed("open: no port named");
  if (baudRate < 1) return Outcome::failed(formatText("open: %d is no rate", static_cast<int>(baudRate)));
  int number = 0;
  std::string path;
  if (target.find_first_not_of("0123456789") == std::string::npos) {
    if (target.size() > 6 || (number = std::stoi(target)) < 1) return Outcome::failed("open: no port " + target);
  } else {
    // A device path or a network port's URL, as -C takes them.
    path = target;
    number = 9999;
  }
  s_.link.closePort();
  received_.clear();
  st.comPort = number;
  st.portPath = path;
  st.portIndex = s_.ports.findPortEntry(number);
  st.protocolMode = ProtocolMode::Raw;
  st.moduleKind = 0;
  if (s_.link.openPort(number, baudRate) != 1) {
    const std::string why = s_.link.lastError();
    st.comPort = 0;
    st.portPath.clear();
    return Outcome::failed("cannot open " + target + (why.empty() ? std::string() : " (" + why + ")"));
  }
  st.baudRate = baudRate;
  return {};
}

Outcome Engine::close() {
  Outcome o = drain();
  s_.link.closePort();
  received_.clear();
  s_.state.comPort = 0;
  s_.state.portPath.clear();
  s_.state.protocolMode = ProtocolMode::Raw;
  s_.state.moduleKind = 0;
  return o;
}

}  // namespace quillon
