#include "terminal/trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "console/file_dialogs.h"
#include "platform/text_format.h"
#include "protocol/protocol.h"
#include "terminal/services.h"

namespace quillon {

namespace {
// Lines are written to the file in pieces of about this size between flushes.
constexpr size_t kWriteAt = 64 * 1024;
// Past this a piece is no frame (the frame buffer holds the largest), and its whole
// lines are written without waiting for its end.
constexpr size_t kSpillAt = 2 * kFrameBufferSize;
// A run of empty polls is written at least this often, so that a trace read while the
// session idles is no more than this behind.
constexpr int64_t kPollRunMaxMs = 60 * 1000;
// errno of a write that failed, 0 when the file took everything.
int writeAll(std::FILE* file, const char* bytes, size_t n) {
  errno = 0;
  if ((n != 0 && std::fwrite(bytes, 1, n, file) != n) ||
      std::fflush(file) != 0)
    return errno != 0 ? errno : EIO;
  return 0;
}

const char* modeName(ProtocolMode m) {
  switch (m) {
    case ProtocolMode::Raw: return "raw";
    case ProtocolMode::Small: return "small protocol";
    case ProtocolMode::Short: return "short protocol";
  }
  return "?";
}
}  // namespace

int64_t Trace::systemWallClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

WallTime Trace::localTime(int64_t epochMs) {
  const auto seconds = static_cast<std::time_t>(epochMs / 1000);
  WallTime w;
  w.millisecond = static_cast<int>(epochMs % 1000);
  // Only the main loop's thread writes the trace, so the shared result is safe here.
  if (const std::tm* t = std::localtime(&seconds)) {
    w.year = t->tm_year + 1900;
    w.month = t->tm_mon + 1;
    w.day = t->tm_mday;
    w.hour = t->tm_hour;
    w.minute = t->tm_min;
    w.second = t->tm_sec;
  }
  return w;
}

Trace::Trace(TerminalState& state, Clock& clock, WallClock wall, LocalTime local)
    : state_(state), clock_(clock), wall_(std::move(wall)), local_(std::move(local)) {}

Trace::~Trace() { stop(); }

bool Trace::start(const std::string& path) {
  if (running()) stop();
  OwnedFile f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    lastError_ = path + ": " + std::strerror(errno);
    return false;
  }
  // The trace writes whole batches; a buffer of the file's own would only copy them.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  file_ = std::move(f);
  lastError_.clear();
  failureUnreported_ = false;
  outUsed_ = 0;
  piece_.clear();
  pollHeld_.clear();
  pollRun_ = 0;
  afterEvent_ = false;
  context_ = TraceContext{};
  startEpochMs_ = wall_();
  lastMs_ = clock_.milliseconds();
  elapsedMs_ = 0;
  stampSecond_ = INT64_MIN;
  state_.traceRunning = true;
  state_.traceName = path;
  std::string first = "trace started: " + path + ", ";
  if (state_.comPort >= 1)
    first += formatText("COM%d at %d baud, %s", state_.comPort, state_.baudRate, modeName(state_.protocolMode));
  else if (state_.simulatorIndex >= 0)
    first += "simulator " + state_.selectedSimulator();
  else
    first += "no port";
  writeErrno_ = 0;
  event(first);
  // The caller reports a trace that does not start.
  if (!running()) failureUnreported_ = false;
  return running();
}

void Trace::stop() {
  if (!running()) return;
  event("trace stopped");
  if (!running()) return;  // the file failed and is closed already
  // The event wrote everything; the file is closed whether or not the disk took it.
  file_.reset();
  state_.traceRunning = false;
}

const std::string& Trace::stamp() {
  const uint32_t now = clock_.milliseconds();
  // Differences of the wrapping counter, so the stamps go on past its 49 days.
  elapsedMs_ += static_cast<uint32_t>(now - lastMs_);
  lastMs_ = now;
  const int64_t epochMs = startEpochMs_ + elapsedMs_;
  const int64_t second = epochMs / 1000;
  if (second != stampSecond_) {
    stampSecond_ = second;
    stamp_ = formatStamp(local_(second * 1000));
  }
  // Only the milliseconds change within a second.
  const auto ms = static_cast<int>(epochMs % 1000);
  char* p = stamp_.data() + stamp_.size() - 3;
  p[0] = static_cast<char>('0' + ms / 100);
  p[1] = static_cast<char>('0' + ms / 10 % 10);
  p[2] = static_cast<char>('0' + ms % 10);
  return stamp_;
}

void Trace::take(TraceMark mark, const uint8_t* bytes, size_t n) {
  if (!running() || n == 0) return;
  // The other way speaking, or a whole ACK or frame before, ends the piece: in the
  // protocol an answer often follows its acknowledgement without a byte sent between.
  if (!piece_.empty() &&
      (mark != pieceMark_ || (protocolOn() && !pieceSpilled_ && pieceComplete(piece_.data(), piece_.size()))))
    closePiece();
  if (piece_.empty()) {
    pieceMark_ = mark;
    pieceStamp_ = stamp();
    pieceMs_ = elapsedMs_;
    pieceSpilled_ = false;
  }
  if (!pieceSpilled_ && piece_.size() + n < kSpillAt) {
    piece_.insert(piece_.end(), bytes, bytes + n);
    return;
  }
  // Too long for a frame: whole lines go out as they come, straight from the bytes, and
  // only the start of the next line waits. The gathered bytes first make up their line.
  const size_t fill = std::min(n, (kTraceBytesPerLine - piece_.size() % kTraceBytesPerLine) % kTraceBytesPerLine);
  piece_.insert(piece_.end(), bytes, bytes + fill);
  bytes += fill;
  n -= fill;
  // What was held back comes before the lines written early.
  if (!pieceSpilled_) writePolls();
  pieceSpilled_ = true;
  context_.afterFrame = false;
  if (piece_.size() % kTraceBytesPerLine != 0) return;
  if (!piece_.empty()) appendLines(piece_.data(), piece_.size(), "");
  const size_t whole = n - n % kTraceBytesPerLine;
  if (whole > 0) appendLines(bytes, whole, "");
  piece_.assign(bytes + whole, bytes + n);
  if (outUsed_ >= kWriteAt && !writeOut()) fail();
}

char* Trace::room(size_t n) {
  const size_t need = outUsed_ + n;
  // Grown, never shrunk or cleared: a string's resize would fill what the lines overwrite.
  if (out_.size() < need) out_.resize(std::max(need, 2 * out_.size()));
  return out_.data() + outUsed_;
}

void Trace::appendLines(const uint8_t* bytes, size_t n, std::string_view description) {
  char* p = room(pieceLinesSize(pieceStamp_.size(), n, description.size()));
  const char* end = writePieceLines(p, pieceStamp_, pieceMark_, bytes, n, description);
  outUsed_ = static_cast<size_t>(end - out_.data());
}

void Trace::closePiece() {
  if (piece_.empty()) return;
  const std::string what =
      pieceSpilled_ ? std::string()
                    : describePiece(pieceMark_, piece_.data(), piece_.size(), protocolOn(), context_);
  const bool followsEvent = afterEvent_ && pieceMark_ == TraceMark::Sent;
  if (followsEvent) afterEvent_ = false;
  if (!pieceSpilled_ && !followsEvent && holdPollPiece(what)) {
    piece_.clear();
    return;
  }
  writePolls();
  appendLines(piece_.data(), piece_.size(), what);
  piece_.clear();
  pieceSpilled_ = false;
  if (outUsed_ >= kWriteAt && !writeOut()) fail();
}

bool Trace::holdPollPiece(const std::string& description) {
  const PollPart part = protocolOn() ? emptyPollPart(pieceMark_, piece_.data(), piece_.size()) : PollPart::None;
  if (part == PollPart::None) return false;
  static constexpr PollPart kOrder[] = {PollPart::Request, PollPart::Ack, PollPart::EmptyAnswer};
  if (part != kOrder[pollHeld_.size()]) {
    // A request that starts anew ends the poll before it (which then carried something).
    if (part != PollPart::Request) return false;
    writePolls();
  }
  pollHeld_.push_back({pieceMark_, pieceStamp_, piece_, description});
  if (pollHeld_.size() == 1 && pollRun_ == 0) pollRunStartMs_ = pieceMs_;
  if (pollHeld_.size() < 3) return true;
  if (pollRun_ == 0) firstPoll_ = std::move(pollHeld_);
  pollHeld_.clear();
  ++pollRun_;
  pollRunLast_ = pieceStamp_;
  if (pieceMs_ - pollRunStartMs_ >= kPollRunMaxMs) writePolls();
  return true;
}

void Trace::writePolls() {
  auto writeWhole = [this](const std::vector<HeldPiece>& pieces) {
    for (const HeldPiece& p : pieces) {
      char* at = room(pieceLinesSize(p.stamp.size(), p.bytes.size(), p.description.size()));
      outUsed_ = static_cast<size_t>(writePieceLines(at, p.stamp, p.mark, p.bytes.data(), p.bytes.size(), p.description) -
                                     out_.data());
    }
  };
  if (pollRun_ == 1) {
    writeWhole(firstPoll_);
  } else if (pollRun_ > 1) {
    // Stamped as its first poll, so the lines stay in the order of time.
    const std::string& first = firstPoll_.front().stamp;
    // The times without the date: a run spans a minute at most.
    constexpr size_t kDate = 11;
    std::string line;
    appendEventLine(line, first,
                    formatText("%zu empty polls, %s to %s", pollRun_, first.substr(kDate).c_str(),
                               pollRunLast_.substr(std::min(kDate, pollRunLast_.size())).c_str()));
    std::memcpy(room(line.size()), line.data(), line.size());
    outUsed_ += line.size();
  }
  pollRun_ = 0;
  writeWhole(pollHeld_);
  pollHeld_.clear();
}

void Trace::event(std::string_view text) {
  if (!running()) return;
  closePiece();
  if (!running()) return;
  writePolls();
  afterEvent_ = true;
  std::string line;
  appendEventLine(line, stamp(), text);
  std::memcpy(room(line.size()), line.data(), line.size());
  outUsed_ += line.size();
  // Events are rare and often end a command: in the file at once.
  if (!writeOut()) fail();
}

bool Trace::flush() {
  if (!running()) return true;
  closePiece();
  if (running() && !writeOut()) fail();
  if (running()) return true;
  failureUnreported_ = false;  // told now
  return false;
}

bool Trace::endOfPass() {
  if (!running()) {
    const bool failed = failureUnreported_;
    failureUnreported_ = false;
    return !failed;
  }
  // The polls may have stopped without a word (the module keeps silent, the protocol
  // was switched off): a run still goes into the file within the minute.
  // The piece first, so that a poll whose answer came in this pass is part of the run.
  closePiece();
  if (running() && pollRun_ > 0) {
    stamp();
    if (elapsedMs_ - pollRunStartMs_ >= kPollRunMaxMs) writePolls();
  }
  return flush();
}

bool Trace::writeOut() {
  const int error = writeAll(file_.get(), out_.data(), outUsed_);
  outUsed_ = 0;
  if (error != 0) writeErrno_ = error;
  return error == 0;
}

void Trace::fail() {
  lastError_ = state_.traceName + ": " + std::strerror(writeErrno_ != 0 ? writeErrno_ : EIO);
  // A trace that cannot be written ends; the line goes on as before.
  file_.reset();
  outUsed_ = 0;
  piece_.clear();
  pollHeld_.clear();
  pollRun_ = 0;
  state_.traceRunning = false;
  failureUnreported_ = true;
}

bool takeTraceOption(std::vector<std::string>& args, std::string& file, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    size_t taken = 0;
    if (a == "--trace") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = "--trace needs the name of the trace file";
        return false;
      }
      file = args[i + 1];
      taken = 2;
    } else if (a.rfind("--trace=", 0) == 0) {
      file = a.substr(8);
      if (file.empty()) {
        error = "--trace needs the name of the trace file";
        return false;
      }
      taken = 1;
    } else {
      continue;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + taken));
    --i;
  }
  return true;
}

void traceCommand(Services& s) {
  TerminalState& st = s.state;
  if (!s.trace) return;
  Trace& trace = *s.trace;
  if (!trace.running()) {
    std::string buffer = st.traceName;
    if (s.dialogs.choose(FileDialogs::Kind::TraceFile, buffer, st.traceName)) {
      s.console.write("\n");
      s.console.setAttribute(attr::White);
      s.view.lineRemaining = 0;
      // Starting it would empty the capture, and both would write into one file.
      if (st.captureFile && sameFileName(s, buffer, st.captureName))
        s.console.write("Cannot write the trace file " + buffer + ": it is the capture file");
      else if (!trace.start(buffer))
        s.console.write("Cannot write the trace file " + trace.lastError());
      else
        s.console.write(formatText("Trace of the line to File '%s'\n", buffer.c_str()));
    }
  } else {
    s.console.write("\n");
    s.console.setAttribute(attr::White);
    trace.stop();
    s.console.write(formatText("Trace ended in File '%s'", st.traceName.c_str()));
  }
  s.view.showTitle(st.comPort);
  s.view.lineRemaining = 0;
  s.view.showHelpLine(HelpLine::FunctionKeys);
}

}  // namespace quillon
