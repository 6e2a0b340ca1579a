// The console on a POSIX terminal: raw input decoded into key records, output shown
// the way a Windows console shows it, the help line kept in row 1 by a scroll region.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/console_glyphs.h"
#include "platform/posix/console_posix.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/terminal_modes.h"
#include "platform/utf8.h"

namespace quillon {
namespace posix {
namespace {

// Events decoded ahead of the reader before reading pauses; keeps a file or pipe on
// standard input from being read into memory all at once.
constexpr size_t ReadAhead = 1024;
// How long a cursor position report may take before the row counts as unknown.
constexpr int CursorReportMs = 300;
// How long a full terminal may hold up our output before it is dropped.
constexpr int OutputStallMs = 2000;

// The console keeps its times in 32 bits, as the Clock does; differences survive the wrap.
uint32_t nowMs() { return static_cast<uint32_t>(monotonicMs()); }

// The SGR sequence of a Windows cell attribute. Windows counts colour bits blue,
// green, red from bit 0; ANSI counts red, green, blue.
std::string sgrOf(uint8_t a) {
  auto ansi = [](int w) { return ((w & 1) << 2) | (w & 2) | ((w & 4) >> 2); };
  const int fg = a & 0x0F, bg = (a >> 4) & 0x0F;
  const int fgCode = (fg & 8 ? 90 : 30) + ansi(fg);
  const int bgCode = (bg & 8 ? 100 : 40) + ansi(bg);
  return "\x1b[0;" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

// Appends one byte as the glyph a Windows console cell shows for it.
void appendGlyph(std::string& out, uint8_t b) {
  if (b >= 0x20 && b < 0x7F) out += static_cast<char>(b);
  else appendUtf8(out, cp437Glyph(b));
}

class PosixConsole final : public Console {
 public:
  explicit PosixConsole(const ConsoleOptions& o);
  ~PosixConsole() override;

  uint32_t waitingEvents() override;
  bool readEvent(InputEvent& ev) override;
  // For a wait on several descriptors: the input descriptor (-1 once input has
  // ended), and how long until a held key sequence must be decided (-1: none held).
  int inputFd() const { return ended_ ? -1 : inFd_; }
  int msUntilDecision() { return decoder_.msUntilDeadline(nowMs()); }
  void flushInput() override;
  bool inputEnded() override;
  bool waitInput(int timeoutMs) override;
  bool interactive() override { return interactive_; }

  void write(std::string_view text) override;
  void writeName(std::string_view name) override;
  size_t nameCharLength(std::string_view name) const override;
  std::string nameTextOf(const KeyRecord& key) const override;
  void setAttribute(uint8_t attribute) override;
  uint8_t attribute() const override { return attr_; }
  void setTitle(std::string_view title) override;
  void writeHelpRow(std::string_view text, uint8_t attribute) override;
  ScreenSize screenSize() override;
  int cursorRow() override;
  void moveCursor(int column, int row) override;
  void clearScreen() override;
  void flush() override { flushOut(); }
  bool openBottomLine() override;
  void closeBottomLine() override;

 private:
  void sequence(std::string_view s) {
    if (outTty_ && !outDead_) out_ += s;
  }
  void flushOut();
  // Reads what the terminal has sent, waiting up to timeoutMs (-1: until input).
  void pump(int timeoutMs);
  void tick() { decoder_.tick(nowMs()); }
  void setScrollRegion(int rows);
  std::string bottomRow() const;
  void queryKeyboardProtocol(int timeoutMs);
  std::string undoSequence() const;
  void restore();

  int inFd_, outFd_;
  bool inTty_ = false, outTty_ = false, interactive_ = false;
  bool rawSet_ = false, armed_ = false, kittyPushed_ = false;
  termios saved_{};
  bool ended_ = false, outDead_ = false;
  std::string out_;
  uint8_t attr_ = attr::White;
  ScreenSize size_{};
  int regionRows_ = 0;
  KeyDecoder decoder_;
};

PosixConsole::PosixConsole(const ConsoleOptions& o) : inFd_(o.inFd), outFd_(o.outFd) {
  inTty_ = ::isatty(inFd_) == 1;
  outTty_ = ::isatty(outFd_) == 1;
  interactive_ = inTty_ && outTty_;
  if (inTty_ && ::tcgetattr(inFd_, &saved_) == 0) {
    // What SetConsoleMode(0) gives on Windows: every key arrives at once, unechoed,
    // CTRL+C, CTRL+S and CTRL+Z included, and ENTER stays a carriage return.
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // Line ends are translated here (LF becomes CR LF), so the terminal must not.
    if (outTty_) raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    armed_ = terminal_restore::arm(inFd_, &saved_, outTty_ ? outFd_ : -1, undoSequence());
    rawSet_ = ::tcsetattr(inFd_, TCSANOW, &raw) == 0;
  } else {
    // Armed even with nothing to restore, so that buffered text is written at exit.
    armed_ = terminal_restore::arm(-1, nullptr, outTty_ ? outFd_ : -1, undoSequence());
  }
  if (armed_) terminal_restore::setExitFlush([](void* self) { static_cast<PosixConsole*>(self)->flushOut(); }, this);
  size_ = screenSize();
  if (interactive_) {
    // Bracketed paste; application keypad (keypad digits told from the digit row);
    // xterm's "meta sends escape" saved and switched on, since an ALT that sets the
    // eighth bit instead cannot be told from a typed accented letter.
    sequence("\x1b[?2004h\x1b=\x1b[?1036s\x1b[?1036h");
    queryKeyboardProtocol(o.queryTimeoutMs);
  }
  if (outTty_) {
    // The title we set replaces the user's: keep theirs on the terminal's title stack
    // (xterm, tmux, kitty, VTE) so the exit can put it back.
    sequence("\x1b[22;0t");
    setScrollRegion(size_.rows);
    sequence(sgrOf(attr_));
    if (armed_) terminal_restore::setUndo(undoSequence());
  }
  flushOut();
}

PosixConsole::~PosixConsole() { restore(); }

void PosixConsole::restore() {
  flushOut();
  if (armed_) {
    terminal_restore::disarm();
    armed_ = false;
    return;
  }
  // Another console held the process-wide record: put our own things back.
  if (outTty_ && !outDead_) {
    const std::string undo = undoSequence();
    [[maybe_unused]] const ssize_t n = ::write(outFd_, undo.data(), undo.size());
  }
  if (rawSet_) ::tcsetattr(inFd_, TCSANOW, &saved_);
}

std::string PosixConsole::undoSequence() const {
  std::string s;
  if (kittyPushed_) s += "\x1b[<u";
  if (interactive_) s += "\x1b[?1036r\x1b[?2004l\x1b>";
  if (outTty_) s += "\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?7h\x1b[?25h\x1b[23;0t";
  return s;
}

void PosixConsole::queryKeyboardProtocol(int timeoutMs) {
  // The device-attributes request behind the kitty query is answered by every
  // terminal, so its answer ends the wait on terminals that ignore the first one.
  sequence("\x1b[?u\x1b[c");
  flushOut();
  const uint32_t start = nowMs();
  while (!decoder_.deviceAttributesAnswered() && !ended_) {
    const uint32_t spent = nowMs() - start;
    if (spent >= static_cast<uint32_t>(timeoutMs)) break;
    pump(static_cast<int>(static_cast<uint32_t>(timeoutMs) - spent));
  }
  if (decoder_.kittyAnswered()) {
    // Disambiguate, report releases, report alternate keys, every key as a sequence,
    // with its text: lone modifiers and key-ups then arrive as on Windows.
    sequence("\x1b[>31u");
    kittyPushed_ = true;
    decoder_.setReleasesReported(true);
  }
}

// ---- output ----

void PosixConsole::flushOut() {
  if (out_.empty()) return;
  if (outDead_) {
    out_.clear();
    return;
  }
  size_t done = 0;
  uint32_t stalledSince = 0;
  bool stalled = false;
  while (done < out_.size()) {
    const ssize_t n =
        retryOnEintr([&] { return ::write(outFd_, out_.data() + done, out_.size() - done); });
    if (n > 0) {
      done += static_cast<size_t>(n);
      stalled = false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!stalled) {
        stalled = true;
        stalledSince = nowMs();
      } else if (nowMs() - stalledSince > static_cast<uint32_t>(OutputStallMs)) {
        break;  // nobody reads the terminal: drop the rest instead of hanging
      }
      pollfd pfd{outFd_, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    outDead_ = true;  // the terminal is gone; nothing written later can be seen
    break;
  }
  out_.clear();
}

void PosixConsole::write(std::string_view text) {
  if (outDead_) return;
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    switch (b) {
      case '\n':
        out_ += outTty_ ? "\r\n" : "\n";
        break;
      case '\r': case '\b': case '\t':
        out_ += c;
        break;
      default:
        appendGlyph(out_, b);
    }
  }
  if (out_.size() > 16384) flushOut();
}

void PosixConsole::writeName(std::string_view name) {
  if (outDead_) return;
  for (size_t i = 0; i < name.size();) {
    const size_t n = utf8SequenceLength(name.substr(i));
    const auto b = static_cast<uint8_t>(name[i]);
    // U+0080..U+009F are control characters some terminals act on: shown as glyphs,
    // as are ASCII and bytes that are no UTF-8 (which the name holds all the same).
    if (n > 1 && !(b == 0xC2 && static_cast<uint8_t>(name[i + 1]) < 0xA0)) {
      out_.append(name.substr(i, n));
      i += n;
    } else {
      appendGlyph(out_, b);
      ++i;
    }
  }
  if (out_.size() > 16384) flushOut();
}

size_t PosixConsole::nameCharLength(std::string_view name) const { return utf8NameCharLength(name); }

std::string PosixConsole::nameTextOf(const KeyRecord& key) const {
  return key.unicode ? utf8NameTextOf(key.unicode) : Console::nameTextOf(key);
}

void PosixConsole::setAttribute(uint8_t a) {
  attr_ = a;
  sequence(sgrOf(a));
}

void PosixConsole::setTitle(std::string_view title) {
  if (!outTty_) return;
  std::string s = "\x1b]0;";
  for (char c : title.substr(0, 255)) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) continue;  // would end or corrupt the sequence
    appendGlyph(s, b);
  }
  s += '\x07';
  sequence(s);
}

void PosixConsole::writeHelpRow(std::string_view text, uint8_t a) {
  if (!outTty_) return;
  // Autowrap is off while the row is written so that a line wider than the screen
  // can never run into row 2; DECSC/DECRC bring back the cursor and attribute.
  std::string s = "\x1b" "7\x1b[?7l\x1b[1;1H" + sgrOf(a);
  const size_t width = static_cast<size_t>(std::max(size_.columns, 1));
  for (char c : text.substr(0, width)) appendGlyph(s, static_cast<uint8_t>(c));
  s += "\x1b[?7h\x1b" "8" + sgrOf(attr_);
  sequence(s);
}

void PosixConsole::setScrollRegion(int rows) {
  regionRows_ = rows;
  if (rows < 3) return;
  // Setting the region homes the cursor; it is put back where it was.
  sequence("\x1b" "7\x1b[2;" + std::to_string(rows) + "r\x1b" "8");
}

ScreenSize PosixConsole::screenSize() {
  winsize ws{};
  ScreenSize s = size_;
  if ((outTty_ && ::ioctl(outFd_, TIOCGWINSZ, &ws) == 0) || (inTty_ && ::ioctl(inFd_, TIOCGWINSZ, &ws) == 0)) {
    if (ws.ws_col > 0 && ws.ws_row > 0) s = {ws.ws_col, ws.ws_row};
  }
  size_ = s;
  if (outTty_ && regionRows_ != 0 && s.rows != regionRows_) setScrollRegion(s.rows);
  return s;
}

int PosixConsole::cursorRow() {
  if (!interactive_ || outDead_) return 1;
  sequence("\x1b[6n");
  flushOut();
  decoder_.expectCursorReport(true);
  int row = 1, column = 1;
  bool got = false;
  const uint32_t start = nowMs();
  while (!ended_) {
    if (decoder_.takeCursorReport(row, column)) {
      got = true;
      break;
    }
    const uint32_t spent = nowMs() - start;
    if (spent >= static_cast<uint32_t>(CursorReportMs)) break;
    pump(static_cast<int>(CursorReportMs - spent));
  }
  decoder_.expectCursorReport(false);
  return got && row >= 1 ? row : 1;
}

void PosixConsole::moveCursor(int column, int row) {
  sequence("\x1b[" + std::to_string(std::max(row, 1)) + ";" + std::to_string(std::max(column, 1)) + "H");
}

void PosixConsole::clearScreen() {
  // Erasing fills with the current background, as FillConsoleOutputAttribute does.
  sequence(sgrOf(attr_) + "\x1b[2J\x1b[1;1H");
}

// ---- input ----

void PosixConsole::pump(int timeoutMs) {
  if (ended_) return;
  pollfd pfd{inFd_, POLLIN, 0};
  const int r = ::poll(&pfd, 1, timeoutMs);
  if (r < 0) {
    if (errno != EINTR && errno != EAGAIN) ended_ = true;
  } else if (r > 0) {
    if (pfd.revents & POLLIN) {
      char buf[4096];
      const ssize_t n = ::read(inFd_, buf, sizeof buf);
      if (n > 0) decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), nowMs());
      else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
    } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      ended_ = true;
    }
  }
  if (ended_) decoder_.finish();
  tick();
}

uint32_t PosixConsole::waitingEvents() {
  flushOut();
  if (terminal_restore::takeResized()) screenSize();
  if (decoder_.ready() < ReadAhead) pump(0);
  else tick();
  return static_cast<uint32_t>(decoder_.ready());
}

bool PosixConsole::readEvent(InputEvent& ev) {
  if (decoder_.ready() == 0) pump(0);
  return decoder_.pop(ev);
}

void PosixConsole::flushInput() {
  // Scripted input from a file or pipe is not a console buffer; like
  // FlushConsoleInputBuffer on such a handle, this leaves it alone.
  if (!inTty_) return;
  // Sequences already under way are read to their end first, so that their tails
  // are not taken for keys of their own.
  for (int i = 0; i < 64 && !ended_; ++i) {
    pollfd pfd{inFd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) break;
    pump(0);
  }
  decoder_.clear();
}

bool PosixConsole::inputEnded() {
  if (!ended_ && decoder_.ready() == 0) pump(0);
  return ended_ && decoder_.ready() == 0;
}

bool PosixConsole::waitInput(int timeoutMs) {
  flushOut();
  const uint32_t start = nowMs();
  for (;;) {
    if (decoder_.ready() == 0) pump(0);
    if (decoder_.ready() > 0) return true;
    if (ended_) return false;
    const uint32_t spent = nowMs() - start;
    if (timeoutMs <= 0 || spent >= static_cast<uint32_t>(timeoutMs)) return false;
    int wait = static_cast<int>(static_cast<uint32_t>(timeoutMs) - spent);
    // A sequence held back (a lone ESC, say) is resolved when its time is up.
    const int held = decoder_.msUntilDeadline(nowMs());
    if (held >= 0 && held < wait) wait = held;
    pump(wait);
  }
}

// ---- the bottom-row question ----

std::string PosixConsole::bottomRow() const { return "\x1b[" + std::to_string(std::max(size_.rows, 1)) + ";1H"; }

bool PosixConsole::openBottomLine() {
  if (!outTty_ || outDead_) return false;
  screenSize();
  // The newline on the bottom row scrolls the text above up by one; DECSC/DECRC keep
  // the cursor with its text.
  sequence("\x1b" "7" + bottomRow() + "\n\x1b" "8\x1b[A\x1b" "7");
  return true;
}

void PosixConsole::closeBottomLine() {
  sequence(bottomRow() + sgrOf(attr_) + "\x1b[2K\x1b" "8" + sgrOf(attr_));
  flushOut();
}

}  // namespace

int consoleInputFd(Console& console) {
  auto* c = dynamic_cast<PosixConsole*>(&console);
  return c ? c->inputFd() : -1;
}

int consoleDecisionMs(Console& console) {
  auto* c = dynamic_cast<PosixConsole*>(&console);
  return c ? c->msUntilDecision() : -1;
}

std::unique_ptr<Console> makeConsole(const ConsoleOptions& options) {
  return std::make_unique<PosixConsole>(options);
}

}  // namespace posix

std::unique_ptr<Console> makeConsole() { return posix::makeConsole(posix::ConsoleOptions{}); }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void holdClosedStandardStreams() {
  // In order, so that open() (the lowest free number) lands on the closed one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened the other way round: a write to it fails, as to the closed stream.
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace quillon
