#pragma once
// The one engine under every run without a person: the command-line actions and the
// scripts call the same operations on the terminal's services. An operation prints
// nothing of its own outcome; it returns it (done, or a failure with its one-line reason,
// and its values) for the caller to report in its own way.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/screen_test.h"
#include "hardcopy/module_table.h"
#include "platform/text_format.h"
#include "terminal/services.h"

namespace quillon {

struct Outcome {
  enum class Status {
    Done,
    Failed,   // refused, a time-out of the link, a file, no module
    Lost,     // the port went away
    Stopped,  // the stop request (ESC) ended a wait
  };
  Status status = Status::Done;
  std::string reason;  // one line, "" when done
  bool ok() const { return status == Status::Done; }
  static Outcome failed(std::string why) { return {Status::Failed, std::move(why)}; }
};

// What identify found: the module's own text and, when the hardcopy's table knows the
// module, its type and screen.
struct Identity {
  std::string text;  // "" on a simulator window, which has no identification
  bool typeKnown = false;
  std::string type;
  int width = 0, height = 0, colours = 0;
};

struct HardcopyResult {
  std::string file;
  int width = 0, height = 0;
};

struct ExpectResult {
  size_t index = 0;   // 1-based index of the text that came first; 0: none in time
  std::string taken;  // everything up to and including it
  uint64_t received = 0;  // none in time: how many bytes came in the wait and before
  std::string tail;       // ... and the last of them
};

struct ModemLines {
  bool cts = false, dsr = false, ri = false, cd = false;
};

class Engine {
 public:
  Engine(Services& s, hardcopy::ModuleTable& table);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Asked in every wait; true ends the wait with Status::Stopped (ESC in the terminal).
  std::function<bool()> stopRequested;
  // How far a long step is (hardcopy rows, capture seconds), and the hardcopy's notes.
  std::function<void(std::string_view what, uint64_t done, uint64_t total, std::string_view unit)> progress;
  std::function<void(std::string_view line)> note;

  // The bytes typed as keys are (code table, CR followed by LF, framed when the
  // protocol is on).
  Outcome type(const std::string& bytes);
  // The bytes as they are: no framing, no code table.
  Outcome write(const std::string& bytes);
  // What the module has sent that nothing has taken yet; when that is nothing, waits up
  // to ms for bytes and then no longer than a short quiet gap. "" when nothing came.
  Outcome read(uint32_t ms, std::string& out);
  // Waits until one of the texts has come (in what nothing has taken yet), at most ms.
  // None in time is no failure: result.index stays 0.
  Outcome expect(const std::vector<std::string>& texts, uint32_t ms, ExpectResult& result);
  Outcome sendFile(const std::string& path);
  // Switches the frames on (the short ones when the protocol runs short) and asks the
  // module who it is; then looks it up in the hardcopy's table.
  Outcome identify(Identity& id);
  // The module's clock to the PC's local time, or to the given time.
  Outcome setClock(const std::optional<std::tm>& time = std::nullopt);
  Outcome hardcopy(const std::string& path, HardcopyResult& result);
  // The picture held against the reference (see compareScreens).
  ComparisonRecord compare(const std::string& picture, const std::string& reference, const CompareOptions& options);
  // Every byte received from now on also goes into path, as CTRL+F10 captures; "" ends it.
  Outcome capture(const std::string& path);
  // Everything received for the time into path (what waits in the buffer first); count:
  // the bytes written.
  Outcome captureFor(const std::string& path, uint32_t ms, uint64_t& count);
  // "off", "small" or "short"; packetSize 0 keeps the mode's own.
  Outcome protocol(const std::string& mode, int packetSize = 0);
  Outcome rs485(int address);
  Outcome baud(int32_t rate);
  // Sets the lines asked for (-1: left as it is).
  Outcome setLines(int rts, int dtr);
  Outcome lines(ModemLines& out);
  Outcome sleep(uint32_t ms);
  void mark(std::string_view text);
  // Another port in turn (the forms of -C), at a rate; the open one is closed first.
  Outcome open(const std::string& target, int32_t baud);
  Outcome close();

  // What the trace has gathered into its file, as the main loop writes it once a pass.
  // false once, with the reason, when the trace file could not take it.
  bool traceWritten(std::string& why);
  // Waits until the module has what was written (not a server in between).
  Outcome drain();
  Outcome lostPort() const;

  // The bytes kept for the next read or expect (tests look at it).
  const std::string& pending() const { return received_; }

 private:
  bool onPort() const { return s_.state.comPort >= 1; }
  bool stopped() { return (stopRequested && stopRequested()) || s_.link.stopRequested(); }
  // What came since the last look, without waiting, onto the buffer (and the capture).
  bool receive(size_t& got);
  bool receiveInto(std::string& into);
  // Waits a moment for more input: on the port's readiness where it can, else a poll step.
  void waitMoment(uint32_t ms);
  Outcome waitStep(uint32_t start, uint32_t ms, bool& timeUp);

  Services& s_;
  hardcopy::ModuleTable& table_;
  Link::StrayBytesSink outerSink_;
  std::string received_;
};

// Bytes shown as text: \r \n \\ and \xHH for the rest that is not printable.
std::string printableBytes(const std::string& bytes);

}  // namespace quillon
