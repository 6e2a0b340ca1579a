// quillon-sim as a module on a serial line: a real pseudo-terminal, bytes on the wire.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sim_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Opens the pseudo-terminal without making it the controlling terminal of the test, then switches
// it to raw mode. This way every byte, CR and LF included, passes unchanged, with no echo or line
// buffering on this side. Returns -1 only when the open fails.
int openRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Writes, then collects what comes back until `want` bytes arrived or a quiet spell.
Bytes exchange(int fd, const Bytes& in, size_t want) {
  // A short write returns an empty result, which then fails the caller's comparison. An empty `in`
  // only collects.
  if (!in.empty() && write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) return {};
  Bytes out;
  // Ends after `want` bytes or after 2 s without data. One read can bring more than `want`, and
  // all of it is returned, so stray extra bytes fail an equality check.
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    uint8_t b[512];
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) break;
    out.insert(out.end(), b, b + n);
  }
  return out;
}

class SimPty : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so the template has to be a writable array, not a string
  // literal. Each test gets its own folder, and TearDown removes it with all its contents.
  void SetUp() override {
    char t[] = "/tmp/quillon-sim-pty-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(SimPty, AnswersOnTheWireAsAModuleWould) {
  SimProcess sim({"--pty", "--link", dir + "/ttySIM", "--module", "vPANTFT480x272", "--family",
                  "omniLC", "--echo", "--screen-file", dir + "/screen.txt"});
  // The simulator's first line of output is the path of its pseudo-terminal, and the link is
  // checked to point there.
  const std::string path = sim.readLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_EQ(fs::read_symlink(dir + "/ttySIM"), path);
  const int fd = openRaw(dir + "/ttySIM");
  ASSERT_GE(fd, 0);

  EXPECT_EQ(exchange(fd, {0x12, 0x02, 0x47, 0x00, 0x5B}, 5), (Bytes{0x06, 0x12, 0x01, 0x01, 0x14}));
  EXPECT_EQ(exchange(fd, {0x11, 0x03, 0x61, 0x62, 0x63, 0x3A}, 1), (Bytes{0x06}));
  EXPECT_EQ(exchange(fd, {0x12, 0x01, 0x53, 0x66}, 7), (Bytes{0x06, 0x11, 0x03, 0x61, 0x62, 0x63, 0x3A}));
  EXPECT_EQ(exchange(fd, {0x14, 0x01, 0x00, 0x49, 0x4B, 0xBB}, 10).size(), 10u);
  // Raw text comes back raw and lands on the screen.
  EXPECT_EQ(exchange(fd, {'h', 'e', 'y', '\r', '\n'}, 5), (Bytes{'h', 'e', 'y', '\r', '\n'}));
  std::string screen;
  // The screen file is written asynchronously, so it is polled up to 100 times at 20 ms each,
  // about 2 s in all. The test then compares the whole first line, so trailing extra text still
  // fails.
  for (int i = 0; i < 100 && screen.rfind("abchey", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(dir + "/screen.txt");
    std::getline(in, screen);
  }
  EXPECT_EQ(screen, "abchey");
  close(fd);
}

TEST_F(SimPty, UnplugClosesTheLineAndReplugOffersANewOne) {
  // Writing five bytes below reaches the unplug-after=5 fault, and "--replug 100" brings a new
  // line afterwards.
  SimProcess sim({"--pty", "--link", dir + "/ttySIM", "--replug", "100", "--fault", "unplug-after=5"});
  const std::string first = sim.readLine();
  const int fd = openRaw(first);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abcde", 5), 5);
  // The terminal sees the line go: a hang-up, then reads fail.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
  close(fd);
  // After the replug the simulator prints a second path, and the link is moved to point to it, so
  // reopening the link reaches the new line.
  const std::string second = sim.readLine();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(fs::read_symlink(dir + "/ttySIM"), second);
  // Plugged in again, it answers as before; SIGUSR1 pulls it out at once.
  const int again = openRaw(dir + "/ttySIM");
  ASSERT_GE(again, 0);
  EXPECT_EQ(exchange(again, {0x11, 0x00, 0x11}, 1), (Bytes{0x06}));
  sim.signal(SIGUSR1);
  pollfd q{again, POLLIN, 0};
  ASSERT_EQ(poll(&q, 1, 3000), 1);
  EXPECT_TRUE(q.revents & (POLLHUP | POLLERR));
  close(again);
}

TEST_F(SimPty, RefusesUnknownOptionsAndAnswersHelp) {
  SimProcess help({"--help"});
  EXPECT_EQ(help.readLine().rfind("usage: quillon-sim", 0), 0u);
  SimProcess version({"--version"});
  EXPECT_EQ(version.readLine().rfind("quillon-sim ", 0), 0u);
  // An unknown module is refused before any line is opened. `wait` gives the raw status, which is
  // checked to be a normal exit with code 2.
  SimProcess bad({"--module", "NoSuchModule"});
  const int status = bad.wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace quillon::test
