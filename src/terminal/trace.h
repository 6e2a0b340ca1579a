#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal_state.h"
#include "link/line_observer.h"
#include "platform/clock.h"
#include "protocol/trace_format.h"

namespace quillon {

struct Services;

// The time-stamped record of the line: what went to the module, what came back, and
// what happened to the link, one line each, in a text file. Bytes going one way are
// gathered into a piece until the other way speaks, a frame is whole, or something
// happens, so a frame shows as one line with what it is.
//
// The lines go through a buffer; endOfPass() writes it once a pass of the main loop, and
// every event does, so a crash loses at most what came since the last pass. (A writer
// thread was tried: on two busy cores its hand-overs cost more than the writes.)
//
// An idle session in a protocol polls the module many times a second, and each empty
// poll (request, ACK, answer without data) would be three lines. A run of them is one
// line with their count and span instead, written when anything else is traced and at
// least once a minute (a crash loses at most that line); a poll that carries anything is
// written whole.
class Trace final : public LineObserver {
 public:
  // Milliseconds since 1970 on the wall clock, and the local time of such an instant.
  using WallClock = std::function<int64_t()>;
  using LocalTime = std::function<WallTime(int64_t epochMs)>;
  static int64_t systemWallClock();
  static WallTime localTime(int64_t epochMs);

  // The stamps come from the wall clock once, at the start, and then follow `clock`,
  // so they never go backwards when the system time is set.
  Trace(TerminalState& state, Clock& clock, WallClock wall = systemWallClock, LocalTime local = localTime);
  ~Trace() override;

  // Opens the file (anything in it is replaced) and writes the first line; false
  // when it cannot be written, lastError() says why.
  bool start(const std::string& path);
  // Writes the last line and closes the file.
  void stop();
  bool running() const { return file_ != nullptr; }
  const std::string& lastError() const { return lastError_; }
  // Everything so far into the file, but for a run of empty polls that goes on. false
  // when the file could not take it: the trace has then ended.
  bool flush();
  // Once a pass of the main loop: what the pass traced into the file. false, once, when
  // the trace has ended since the last call because the file could not take its lines
  // (also when that happened inside a command), so that the loop reports it.
  bool endOfPass();

  void sent(const uint8_t* bytes, size_t n) override { take(TraceMark::Sent, bytes, n); }
  void received(const uint8_t* bytes, size_t n) override { take(TraceMark::Received, bytes, n); }
  void event(std::string_view text) override;

 private:
  void take(TraceMark mark, const uint8_t* bytes, size_t n);
  void closePiece();
  // The lines of bytes of the current piece into the buffer.
  void appendLines(const uint8_t* bytes, size_t n, std::string_view description);
  // Room for n more characters at the end of the buffer.
  char* room(size_t n);
  // The stamp of this moment.
  const std::string& stamp();
  bool protocolOn() const { return state_.protocolMode != ProtocolMode::Raw; }
  // The piece just closed, when it belongs to an empty poll: held back, true.
  bool holdPollPiece(const std::string& description);
  // The run of empty polls (its line, or the lines of a poll that stayed alone) and
  // the pieces of a poll under way into the buffer.
  void writePolls();
  // out_ into the file; false when the file could not take it.
  bool writeOut();
  void fail();

  TerminalState& state_;
  Clock& clock_;
  WallClock wall_;
  LocalTime local_;
  OwnedFile file_;
  // The lines not yet written are the first outUsed_ characters of out_.
  std::string out_;
  size_t outUsed_ = 0;
  std::string lastError_;
  // The trace ended because its file failed, and nobody has been told yet.
  bool failureUnreported_ = false;
  // errno of the write that failed.
  int writeErrno_ = 0;
  // The piece being gathered, its direction, and the stamp of its first byte. A piece
  // too long for any frame has its whole lines written early and is no frame then.
  std::vector<uint8_t> piece_;
  TraceMark pieceMark_ = TraceMark::Sent;
  std::string pieceStamp_;
  bool pieceSpilled_ = false;
  // The clock's milliseconds (counted as elapsedMs_) at the piece's first byte.
  int64_t pieceMs_ = 0;
  TraceContext context_;
  struct HeldPiece {
    TraceMark mark;
    std::string stamp;
    std::vector<uint8_t> bytes;
    std::string description;
  };
  // The pieces of the empty poll under way; the pieces of the run's first poll, written
  // whole when it stays alone; how many polls the run has, and its first and last stamp.
  std::vector<HeldPiece> pollHeld_;
  std::vector<HeldPiece> firstPoll_;
  size_t pollRun_ = 0;
  int64_t pollRunStartMs_ = 0;
  std::string pollRunLast_;
  // Something happened (a NAK's repeat, a time-out): the exchange sent next is written
  // whole, as part of what happened.
  bool afterEvent_ = false;
  // The wall clock at the start, and the clock's milliseconds counted from there.
  int64_t startEpochMs_ = 0;
  uint32_t lastMs_ = 0;
  int64_t elapsedMs_ = 0;
  int64_t stampSecond_ = INT64_MIN;
  std::string stamp_;
};

// Takes "--trace FILE" or "--trace=FILE" out of the command line. false (with a
// message) when the option names no file; file stays empty without the option.
bool takeTraceOption(std::vector<std::string>& args, std::string& file, std::string& error);

// CTRL+F3: trace on (asks for the file) or off.
void traceCommand(Services& s);

}  // namespace quillon
