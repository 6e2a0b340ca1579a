// The console on real pseudo-terminals: the test holds the master side and plays the
// terminal, the console runs on the slave side.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/console_posix.h"

namespace quillon::posix {
namespace {

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class PtyConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    console_.reset();
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // terminalAnswer is what the "terminal" has already typed back when the console
  // starts (answers to its queries).
  void start(std::string_view terminalAnswer = "") {
    if (!terminalAnswer.empty()) type(terminalAnswer);
    ConsoleOptions o;
    o.inFd = slave_;
    o.outFd = slave_;
    o.queryTimeoutMs = 30;
    console_ = makeConsole(o);
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the console has written to the terminal so far.
  std::string screenBytes() {
    if (console_) console_->flush();
    std::string all;
    char buf[4096];
    pollfd pfd{master_, POLLIN, 0};
    while (poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }
  // Polls the console as the main loop does until n events wait (or a second passed).
  uint32_t waitFor(uint32_t n) {
    uint32_t got = 0;
    for (int i = 0; i < 100 && (got = console_->waitingEvents()) < n; ++i) usleep(10'000);
    return got;
  }

  int master_ = -1, slave_ = -1;
  termios original_{};
  std::unique_ptr<Console> console_;
};

TEST_F(PtyConsole, RawModeIsSetAndEverythingIsPutBack) {
  start();
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  const std::string entered = screenBytes();
  EXPECT_NE(entered.find("\x1b[?2004h"), std::string::npos);  // bracketed paste
  EXPECT_NE(entered.find("\x1b="), std::string::npos);        // application keypad
  EXPECT_NE(entered.find("\x1b[2;24r"), std::string::npos);   // help row kept out of scrolling
  EXPECT_EQ(entered.find("\x1b[>"), std::string::npos);       // no kitty answer, no push

  console_.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameModes(after, original_));
  const std::string left = screenBytes();
  for (const char* undo : {"\x1b[?2004l", "\x1b>", "\x1b[r", "\x1b[0m", "\x1b[?25h"})
    EXPECT_NE(left.find(undo), std::string::npos) << undo;
}

TEST_F(PtyConsole, KittyTerminalGetsItsFlagsPushedAndPopped) {
  start("\x1b[?0u\x1b[?62;22c");
  EXPECT_NE(screenBytes().find("\x1b[>31u"), std::string::npos);
  type("\x1b[57443;3u\x1b[57400;3u\x1b[57400;3:3u\x1b[57443;1:3u");
  ASSERT_EQ(waitFor(4), 4u);
  InputEvent ev;
  ASSERT_TRUE(console_->readEvent(ev));
  EXPECT_TRUE(ev.key.keyDown);
  EXPECT_EQ(ev.key.virtualKey, vk::Menu);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(console_->readEvent(ev));
  EXPECT_FALSE(ev.key.keyDown);
  EXPECT_EQ(ev.key.virtualKey, vk::Menu);
  console_.reset();
  EXPECT_NE(screenBytes().find("\x1b[<u"), std::string::npos);
}

// A process that dies of a signal while the console is in raw mode leaves the
// terminal as it found it.
TEST_F(PtyConsole, ModesAreRestoredWhenTheProcessDiesOfASignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGABRT}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      ConsoleOptions o;
      o.inFd = slave_;
      o.outFd = slave_;
      o.queryTimeoutMs = 0;
      auto console = makeConsole(o);
      (void)!::write(ready[1], "r", 1);
      if (sig == SIGABRT) {
        usleep(100'000);
        abort();
      }
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    close(ready[0]);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & ICANON, 0u) << sig;
    if (sig != SIGABRT) kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(sameModes(after, original_)) << "signal " << sig;
    EXPECT_NE(screenBytes().find("\x1b[?2004l"), std::string::npos) << sig;
  }
}

TEST_F(PtyConsole, OutputShowsEveryByteAndNeverCommandsTheTerminal) {
  start();
  screenBytes();
  console_->write(std::string("A\x1b[31mB\x07\x00\x7f\x80\xe4\xff\tC\bD\rE\nF", 21));
  EXPECT_EQ(screenBytes(),
            "A\xe2\x86\x90[31mB\xe2\x80\xa2 \xe2\x8c\x82\xc3\x87\xce\xa3\xc2\xa0\tC\bD\rE\r\nF");

  const struct {
    uint8_t attribute;
    const char* sgr;
  } colours[] = {{7, "\x1b[0;37;40m"}, {15, "\x1b[0;97;40m"}, {244, "\x1b[0;31;107m"}, {0x1E, "\x1b[0;93;44m"}};
  for (const auto& c : colours) {
    console_->setAttribute(c.attribute);
    EXPECT_EQ(screenBytes(), c.sgr);
    EXPECT_EQ(console_->attribute(), c.attribute);
  }

  console_->setTitle("Quillon - COM3\x1b]0;x\x07y \x84");
  EXPECT_EQ(screenBytes(), "\x1b]0;Quillon - COM3]0;xy \xc3\xa4\x07");
}

TEST_F(PtyConsole, HelpRowIsWrittenInRowOneAndTheCursorComesBack) {
  start();
  console_->setAttribute(15);
  screenBytes();
  console_->writeHelpRow(std::string(70, 'h') + "\n\r" + std::string(30, 'h'), 244);
  const std::string s = screenBytes();
  // Saved before anything moves, restored after the text with the attribute in use.
  EXPECT_EQ(s.rfind("\x1b" "7", 0), 0u) << s;
  const std::string tail = "\x1b" "8\x1b[0;97;40m";
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  // Cut at the width; line ends are shown, not obeyed.
  EXPECT_NE(s.find("\x1b[1;1H\x1b[0;31;107m" + std::string(70, 'h') + "\xe2\x97\x99\xe2\x99\xaa" +
                   std::string(8, 'h') + "\x1b[?7h"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(console_->attribute(), 15);
}

TEST_F(PtyConsole, ScreenSizeFollowsTheTerminal) {
  start();
  EXPECT_EQ(console_->screenSize().columns, 80);
  screenBytes();
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  const ScreenSize s = console_->screenSize();
  EXPECT_EQ(s.columns, 100);
  EXPECT_EQ(s.rows, 30);
  EXPECT_NE(screenBytes().find("\x1b[2;30r"), std::string::npos);
}

TEST_F(PtyConsole, CursorRowAsksTheTerminalAndKeepsKeysTypedMeanwhile) {
  start();
  screenBytes();
  type("x\x1b[7;3R");
  EXPECT_EQ(console_->cursorRow(), 7);
  EXPECT_NE(screenBytes().find("\x1b[6n"), std::string::npos);
  InputEvent ev;
  ASSERT_TRUE(console_->readEvent(ev));
  EXPECT_EQ(ev.key.character, 'x');
  // A terminal that does not answer: row 1.
  EXPECT_EQ(console_->cursorRow(), 1);
}

TEST_F(PtyConsole, KeysArriveAsRecordsAndInputEndsWithTheTerminal) {
  start();
  type("a\x1b[1;5P");
  ASSERT_EQ(waitFor(6), 6u);
  InputEvent ev;
  ASSERT_TRUE(console_->readEvent(ev));
  EXPECT_EQ(ev.key.character, 'a');
  console_->flushInput();
  EXPECT_EQ(console_->waitingEvents(), 0u);
  EXPECT_FALSE(console_->inputEnded());

  type("\x1b[200~/tmp/file.txt\x1b[201~");
  ASSERT_EQ(waitFor(26), 26u);
  ASSERT_TRUE(console_->readEvent(ev));
  EXPECT_TRUE(ev.pasted);
  console_->flushInput();

  type("q");
  EXPECT_TRUE(console_->waitKey());
  close(master_);
  master_ = -1;
  EXPECT_FALSE(console_->waitKey());
  EXPECT_TRUE(console_->inputEnded());
}

TEST_F(PtyConsole, ReadLineEchoesAndEdits) {
  start();
  screenBytes();
  type("ab\x7f" "c\x1b" "Oq" "\r");  // keypad 1 types a 1
  std::string line;
  ASSERT_TRUE(console_->readLine(line, 10));
  EXPECT_EQ(line, "ac1");
  EXPECT_EQ(screenBytes(), "ab\b \bc1\r\n");

  type("123456789\r");
  ASSERT_TRUE(console_->readLine(line, 4));
  EXPECT_EQ(line, "1234");
}

TEST_F(PtyConsole, PromptLineEditsConfirmsAndCancels) {
  start();
  std::string value = "name.bmp";
  // Left twice, insert X, Home, Delete, End, Backspace, ENTER.
  type("\x1b[D\x1b[DX\x1b[H\x1b[3~\x1b[F\x7f\r");
  ASSERT_TRUE(console_->promptLine("File: ", value));
  EXPECT_EQ(value, "ame.bXm");
  const std::string s = screenBytes();
  EXPECT_NE(s.find("\x1b[24;1H"), std::string::npos);
  EXPECT_NE(s.find("File: ame.bXm"), std::string::npos);
  // The cursor goes back where it was.
  EXPECT_EQ(s.substr(s.size() - std::string("\x1b" "8\x1b[0;37;40m").size()), "\x1b" "8\x1b[0;37;40m");

  type("zzz\x1b");  // ESC cancels: the value stays
  EXPECT_FALSE(console_->promptLine("File: ", value));
  EXPECT_EQ(value, "ame.bXm");

  type("yy");
  close(master_);  // end of input cancels as well
  master_ = -1;
  EXPECT_FALSE(console_->promptLine("File: ", value));
  EXPECT_EQ(value, "ame.bXm");
}

TEST(PipeConsole, PlainTextWithoutControlSequences) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(::write(in[1], "ok\r", 3), 3);
  close(in[1]);
  {
    ConsoleOptions o;
    o.inFd = in[0];
    o.outFd = out[1];
    auto console = makeConsole(o);
    console->setAttribute(15);
    console->setTitle("title");
    console->writeHelpRow("help", 244);
    console->clearScreen();
    console->write("a\nb\x1b");
    std::string line;
    EXPECT_TRUE(console->readLine(line, 10));
    EXPECT_EQ(line, "ok");
    EXPECT_FALSE(console->waitKey());
    EXPECT_TRUE(console->inputEnded());
    EXPECT_EQ(console->cursorRow(), 1);
  }
  close(out[1]);
  std::string all;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  close(in[0]);
  close(out[0]);
  EXPECT_EQ(all, "a\nb\xe2\x86\x90");
}

}  // namespace
}  // namespace quillon::posix
