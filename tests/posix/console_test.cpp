// The console on real pseudo-terminals: the test holds the master side and plays the
// terminal, the console runs on the slave side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "console/line_editor.h"
#include "platform/platform.h"
#include "platform/posix/console_posix.h"
#include "posix/key_text.h"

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
  EXPECT_NE(entered.find("\x1b[?1036h"), std::string::npos);  // ALT as an ESC prefix
  EXPECT_NE(entered.find("\x1b[2;24r"), std::string::npos);   // help row kept out of scrolling
  EXPECT_EQ(entered.find("\x1b[>"), std::string::npos);       // no kitty answer, no push

  console_.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(sameModes(after, original_));
  const std::string left = screenBytes();
  for (const char* undo : {"\x1b[?2004l", "\x1b>", "\x1b[?1036r", "\x1b[r", "\x1b[0m", "\x1b[?25h"})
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

// A child forked to start another program inherits the restore record; if it ends
// with exit() (the program could not be started) the parent's terminal stays raw.
TEST_F(PtyConsole, AForkedChildThatExitsLeavesTheParentsModesAlone) {
  start();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(3);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  termios modes{};
  ASSERT_EQ(tcgetattr(slave_, &modes), 0);
  EXPECT_EQ(modes.c_lflag & ICANON, 0u);
  EXPECT_EQ(screenBytes().find("\x1b[?2004l"), std::string::npos);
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

// A file name goes out as the UTF-8 it is spelt in, where write() would show each byte
// as a module character ("MÃ¼ller"); what is no letter still only shows.
TEST_F(PtyConsole, NamesShowAsTheyAreSpelt) {
  start();
  screenBytes();
  console_->writeName("M\xc3\xbcller \xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(screenBytes(), "M\xc3\xbcller \xe2\x82\xac\xf0\x9f\x98\x80");
  // A control byte, U+009B (a CSI to some terminals), a stray byte, a cut sequence.
  console_->writeName(std::string("a\x1b[2J\n\xc2\x9b\xff\xe2\x82", 11));
  EXPECT_EQ(screenBytes(), "a\xe2\x86\x90[2J\xe2\x97\x99\xe2\x94\xac\xc2\xa2\xc2\xa0\xce\x93\xc3\xa9");
  // The same name through write(): byte by byte, as the module's characters.
  console_->write("M\xc3\xbc");
  EXPECT_EQ(screenBytes(), "M\xe2\x94\x9c\xe2\x95\x9d");

  struct Length {
    const char* name;
    size_t bytes;
  };
  for (const Length& l : {Length{"\xc3\xbcx", 2}, Length{"\xe2\x82\xac", 3}, Length{"\xf0\x9f\x98\x80", 4},
                          Length{"x\xc3", 1}, Length{"\xc3x", 1}, Length{"\xed\xa0\x80", 1}, Length{"", 0}})
    EXPECT_EQ(console_->nameCharLength(l.name), l.bytes) << l.name;
}

TEST_F(PtyConsole, AFileNameIsTypedAsItIsSpelt) {
  start();
  std::string value = "M\xc3\xbcller.bmp";
  // END, BACKSPACE x4 (".bmp"), LEFT over the letters "ller", BACKSPACE (the ü), then a
  // typed ö (UTF-8 from the terminal) and ENTER.
  type("\x1b[F\x7f\x7f\x7f\x7f\x1b[D\x1b[D\x1b[D\x1b[D\x7f\xc3\xb6\r");
  ASSERT_TRUE(promptLine(*console_, "File: ", value));
  EXPECT_EQ(value, "M\xc3\xb6ller");
  EXPECT_NE(screenBytes().find("File: M\xc3\xb6ller"), std::string::npos);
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

  // A resize the terminal announces moves the scroll region on the next poll, without
  // anyone asking for the size.
  ws.ws_row = 40;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  raise(SIGWINCH);
  console_->waitingEvents();
  EXPECT_NE(screenBytes().find("\x1b[2;40r"), std::string::npos);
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
  EXPECT_TRUE(waitKey(*console_));
  close(master_);
  master_ = -1;
  EXPECT_FALSE(waitKey(*console_));
  EXPECT_TRUE(console_->inputEnded());
}

TEST_F(PtyConsole, ReadLineEchoesAndEdits) {
  start();
  screenBytes();
  type("ab\x7f" "c\x1b" "Oq" "\r");  // keypad 1 types a 1
  std::string line;
  ASSERT_TRUE(readLine(*console_, line, 10));
  EXPECT_EQ(line, "ac1");
  EXPECT_EQ(screenBytes(), "ab\b \bc1\r\n");

  type("123456789\r");
  ASSERT_TRUE(readLine(*console_, line, 4));
  EXPECT_EQ(line, "1234");
}

TEST_F(PtyConsole, PromptLineEditsConfirmsAndCancels) {
  start();
  std::string value = "name.bmp";
  // Left twice, insert X, Home, Delete, End, Backspace, ENTER.
  type("\x1b[D\x1b[DX\x1b[H\x1b[3~\x1b[F\x7f\r");
  ASSERT_TRUE(promptLine(*console_, "File: ", value));
  EXPECT_EQ(value, "ame.bXm");
  const std::string s = screenBytes();
  EXPECT_NE(s.find("\x1b[24;1H"), std::string::npos);
  EXPECT_NE(s.find("File: ame.bXm"), std::string::npos);
  // The cursor goes back where it was.
  EXPECT_EQ(s.substr(s.size() - std::string("\x1b" "8\x1b[0;37;40m").size()), "\x1b" "8\x1b[0;37;40m");

  type("zzz\x1b");  // ESC cancels: the value stays
  EXPECT_FALSE(promptLine(*console_, "File: ", value));
  EXPECT_EQ(value, "ame.bXm");

  type("yy");
  close(master_);  // end of input cancels as well
  master_ = -1;
  EXPECT_FALSE(promptLine(*console_, "File: ", value));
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
    EXPECT_TRUE(readLine(*console, line, 10));
    EXPECT_EQ(line, "ok");
    EXPECT_FALSE(waitKey(*console));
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

// A program that ends with exit() while the console is alive (ALT+F4 in the
// disconnected wait does) still shows what it wrote last.
TEST(PipeConsole, TextWrittenBeforeExitIsNotLost) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    ConsoleOptions o;
    o.inFd = open("/dev/null", O_RDONLY);
    o.outFd = out[1];
    auto* console = makeConsole(o).release();  // never destroyed, as with exit()
    console->write("last words");
    std::exit(0);
  }
  close(out[1]);
  std::string all;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(all, "last words");
}

// ---- in a real terminal emulator (tmux) ----

constexpr const char* ChildLogVariable = "QUILLON_CONSOLE_TEST_LOG";
// The test's process id: the child in tmux ends when the test has gone, so that a test
// killed outright does not leave the tmux server (a daemon) running with the child in it.
constexpr const char* TestPidVariable = "QUILLON_CONSOLE_TEST_PID";

// The program side of TmuxConsole: started by that test inside tmux, it draws a
// screen the way the terminal does and logs every key record it reads.
void runTmuxChild(const char* logPath) {
  std::FILE* log = std::fopen(logPath, "w");
  if (!log) std::_Exit(2);
  {
    auto console = quillon::makeConsole();
    const ScreenSize size = console->screenSize();
    console->setAttribute(attr::White);
    console->clearScreen();
    std::string help = "HELP LINE";
    help.resize(static_cast<size_t>(size.columns), ' ');
    console->writeHelpRow(help, attr::HelpLine);
    for (int i = 1; i <= 40; ++i) console->write("\nline " + std::to_string(i));
    console->writeHelpRow(help, attr::HelpLine);
    console->write(" end");
    console->moveCursor(5, 10);
    console->write("X");
    std::fprintf(log, "row=%d\nready\n", console->cursorRow());
    std::fflush(log);
    const char* testPid = std::getenv(TestPidVariable);
    const pid_t test = testPid ? static_cast<pid_t>(std::atoi(testPid)) : 0;
    for (;;) {
      if (console->inputEnded()) break;
      if (test > 0 && kill(test, 0) != 0) break;
      if (console->waitingEvents() == 0) {
        usleep(5000);
        continue;
      }
      InputEvent ev;
      if (!console->readEvent(ev)) continue;
      std::fprintf(log, "%s\n", describe(ev).c_str());
      std::fflush(log);
      if (ev.key.keyDown && ev.key.character == 'q') break;
    }
  }
  std::fprintf(log, "done\n");
  std::fclose(log);
  std::_Exit(0);
}

// Runs before main when the binary was started as the tmux child.
const bool tmuxChildRan = [] {
  if (const char* path = std::getenv(ChildLogVariable)) runTmuxChild(path);
  return false;
}();

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Tmux {
 public:
  Tmux() : socket_("quillon-console-test-" + std::to_string(getpid())) {}
  ~Tmux() { run("kill-server 2>/dev/null"); }
  int run(const std::string& args) const {
    return std::system(("tmux -L " + socket_ + " -f /dev/null " + args).c_str());
  }
  std::string capture(const std::string& args) const {
    std::string out;
    if (std::FILE* p = popen(("tmux -L " + socket_ + " -f /dev/null " + args).c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

 private:
  std::string socket_;
};

bool waitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The byte forms tmux really sends for each key, decoded end to end, and the screen
// it really shows.
TEST(TmuxConsole, RealTerminalKeysAndScreen) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string log = "/tmp/quillon-console-test-" + std::to_string(getpid()) + ".log";
  std::remove(log.c_str());
  Tmux tmux;
  ASSERT_EQ(tmux.run("new-session -d -x 80 -y 24 \"env " + std::string(ChildLogVariable) + "=" + log + " " +
                     TestPidVariable + "=" + std::to_string(getpid()) + " " + self + "\""), 0);
  ASSERT_TRUE(waitForText(log, "ready")) << readFile(log);
  EXPECT_NE(readFile(log).find("row=10"), std::string::npos) << readFile(log);

  // Row 1 kept the help line while 40 lines scrolled below it, and the text went on
  // where it was after the help line was redrawn.
  std::istringstream screen(tmux.capture("capture-pane -p"));
  std::vector<std::string> rows;
  for (std::string line; std::getline(screen, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0].rfind("HELP LINE", 0), 0u);
  EXPECT_EQ(rows[23], "line 40 end");
  EXPECT_EQ(rows[22], "line 39");
  EXPECT_EQ(rows[9], "lineX26");  // moveCursor(5, 10) then "X"

  struct Step {
    const char* keys;
    const char* events;
  };
  const Step steps[] = {
      {"F1", "+F1 -F1"},
      {"S-F1", "+Shift/S +F1/S -F1/S -Shift"},
      {"C-F1", "+Control/C +F1/C -F1/C -Control"},
      {"M-F4", "+Menu/A +F4/A -F4/A -Menu"},
      {"F10", "+F10 -F10"},
      {"M-1", "+Menu/A +1=49/A -1=49/A -Menu"},
      {"KP2", "+KP2=50 -KP2=50"},
      {"M-KP2 M-KP5 M-KP5", "+Menu/A +KP2/A -KP2/A +KP5/A -KP5/A +KP5/A -KP5/A -Menu"},
      {"C-a", "+Control/C +A=1/C -A=1/C -Control"},
      {"Enter", "+Return=13 -Return=13"},
      {"BSpace", "+Back=8 -Back=8"},
      {"Escape", "+Escape=27 -Escape=27"},
      {"\u00e4", "+_=132 -_=132"},
  };
  size_t seen = readFile(log).size();
  for (const Step& step : steps) {
    ASSERT_EQ(tmux.run(std::string("send-keys ") + step.keys), 0) << step.keys;
    const std::string want = std::string(step.events);
    const std::string last = want.substr(want.rfind(' ') + 1);
    std::string got;
    for (int i = 0; i < 300; ++i) {
      got = readFile(log).substr(seen);
      // Every expected event has arrived once the count of lines matches.
      if (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) >=
          static_cast<size_t>(std::count(want.begin(), want.end(), ' ') + 1))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    seen += got.size();
    std::replace(got.begin(), got.end(), '\n', ' ');
    if (!got.empty()) got.pop_back();
    EXPECT_EQ(got, want) << step.keys;
  }

  tmux.run("send-keys q");
  EXPECT_TRUE(waitForText(log, "done"));
  std::remove(log.c_str());
}

}  // namespace
}  // namespace quillon::posix
