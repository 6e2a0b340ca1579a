// The local message bus between processes: real sockets in a private folder, peers
// in forked processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/posix/window_bus_posix.h"

namespace quillon::posix {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kQuit = 2000;

size_t filesIn(const std::string& folder) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(folder)) (void)e, ++n;
  return n;
}

size_t openDescriptors() { return filesIn("/proc/self/fd"); }

class WindowBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillon-bus-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    folder = root + "/bus";
  }
  void TearDown() override {
    for (pid_t p : children) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    fs::remove_all(root);
  }

  // Runs body in a child process that has joined the bus with the given class and
  // title; the child then answers messages until it is posted kQuit.
  pid_t spawnWindow(const std::string& cls, const std::string& title,
                    std::function<int64_t(uint32_t, uint64_t, int64_t)> handler) {
    const pid_t pid = fork();
    if (pid == 0) {
      PosixWindowBus bus(folder, cls, title);
      bool quit = false;
      bus.setHandler([&](uint32_t m, uint64_t w, int64_t l) -> int64_t {
        if (m == kQuit) quit = true;
        return handler ? handler(m, w, l) : 0;
      });
      while (!quit && getppid() != 1) bus.poll(50);
      _exit(0);
    }
    children.push_back(pid);
    return pid;
  }

  // Waits until a window of this class shows up.
  WindowHandle waitFor(WindowBus& bus, const std::string& cls) {
    for (int i = 0; i < 200; ++i) {
      if (WindowHandle h = bus.findWindowByClass(cls)) return h;
      usleep(10000);
    }
    return 0;
  }

  std::string root, folder;
  std::vector<pid_t> children;
};

TEST_F(WindowBusTest, WindowsAreFoundByClassAndByTitleInCreationOrder) {
  PosixWindowBus a(folder, "QuillonConsole", "Quillon - COM3");
  PosixWindowBus b(folder, "omnSIM", "ZR omniLC simulator");
  PosixWindowBus c(folder, "omnSIM", "ZR omniLC simulator 2");
  ASSERT_EQ(a.error(), "");
  ASSERT_NE(a.receiverWindow(), 0u);

  const auto all = a.enumWindows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].handle, a.receiverWindow());
  EXPECT_EQ(all[1].className, "omnSIM");
  EXPECT_EQ(all[1].title, "ZR omniLC simulator");
  EXPECT_EQ(all[2].handle, c.receiverWindow());

  EXPECT_EQ(a.findWindowByClass("omnSIM"), b.receiverWindow());  // the first of two
  EXPECT_EQ(a.findWindowByTitle("ZR omniLC simulator 2"), c.receiverWindow());
  EXPECT_EQ(a.findWindowByTitle("ZR omniLC"), 0u);  // titles match exactly
  EXPECT_EQ(a.findWindowByClass("nosuch"), 0u);
  EXPECT_EQ(a.bringToForeground(b.receiverWindow()), 1);
}

TEST_F(WindowBusTest, PostsArriveInOrderAndSendsAreAnswered) {
  // The peer checks that the posts 1..n arrive as 1, 2, 3, ...; the send asks for its
  // verdict: the count seen in order, or minus the first position out of order.
  int64_t expected = 1;
  int64_t verdict = 0;
  spawnWindow("omnSIM", "ZR omniLC simulator", [&](uint32_t m, uint64_t w, int64_t l) -> int64_t {
    if (m == 1025) {
      if (verdict >= 0 && static_cast<int64_t>(w) == expected && l == -expected) {
        ++expected;
        verdict = expected - 1;
      } else if (verdict >= 0) {
        verdict = -expected;
      }
      return 0;
    }
    if (m == 1044) return verdict;
    return 0;
  });
  PosixWindowBus bus(folder, "QuillonConsole", "Quillon");
  const WindowHandle sim = waitFor(bus, "omnSIM");
  ASSERT_NE(sim, 0u);
  // Far more posts than a socket queue holds: the sender must wait for room, not lose.
  constexpr int n = 5000;
  for (int i = 1; i <= n; ++i) ASSERT_TRUE(bus.postMessage(sim, 1025, i, -i)) << i;
  EXPECT_EQ(bus.sendMessage(sim, 1044, 0, static_cast<int64_t>(bus.announcedWindow())), n);
  bus.postMessage(sim, kQuit, 0, 0);
}

TEST_F(WindowBusTest, SilentAndDeadWindowsAnswerZeroWithinTheBound) {
  // A window that joined and then stopped reading its mail.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t silent = fork();
  if (silent == 0) {
    PosixWindowBus bus(folder, "silent", "ZR silent simulator");
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  children.push_back(silent);
  // A window whose process ended without tidying up.
  const pid_t dead = fork();
  if (dead == 0) {
    auto* bus = new PosixWindowBus(folder, "dead", "ZR dead simulator");
    (void)bus;
    _exit(0);
  }
  waitpid(dead, nullptr, 0);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  // Both have joined; the dead window's socket and info stay until someone looks.
  EXPECT_EQ(filesIn(folder), 4u);

  PosixWindowBus bus(folder, "QuillonConsole", "Quillon");
  const WindowHandle s = waitFor(bus, "silent");
  ASSERT_NE(s, 0u);
  const auto t0 = std::chrono::steady_clock::now();
  // No answer, which the callers must not take for an answer of 0.
  EXPECT_EQ(bus.trySendMessage(s, 1044, 0, 0), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(kSendTimeoutMs - 50));
  EXPECT_LT(waited, std::chrono::seconds(5));  // bounded, not hung

  // Looking for windows removed the dead window's socket and info.
  EXPECT_EQ(bus.findWindowByClass("dead"), 0u);
  EXPECT_EQ(filesIn(folder), 4u);  // the silent window and ours, socket and info each
}

TEST_F(WindowBusTest, SocketOfAGoneProcessIsRemovedWhenASendIsRefused) {
  PosixWindowBus bus(folder, "QuillonConsole", "Quillon");
  WindowHandle gone = 0;
  std::string info, sock;
  {
    PosixWindowBus other(folder, "x", "y");
    gone = other.receiverWindow();
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(gone));
    info = folder + "/" + b + ".info";
    sock = folder + "/" + b + ".sock";
    fs::copy_file(info, root + "/keep.info");
  }
  // Put back what a crash leaves: the info file (naming our own, live pid, so the
  // owner looks alive) and a socket file nobody listens on.
  fs::copy_file(root + "/keep.info", info);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);

  EXPECT_EQ(bus.findWindowByClass("x"), gone);
  EXPECT_FALSE(bus.postMessage(gone, 1025, 65, 0));
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_FALSE(fs::exists(info));
  EXPECT_EQ(bus.sendMessage(gone, 1044, 0, 0), 0);
  EXPECT_EQ(bus.findWindowByClass("x"), 0u);
}

TEST_F(WindowBusTest, TwoProcessesSendingToEachOtherAtOnceBothGetAnswers) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    PosixWindowBus bus(folder, "second", "Quillon 2");
    bus.setHandler([](uint32_t m, uint64_t, int64_t) -> int64_t { return m == 1044 ? 22 : 0; });
    char c;
    if (read(go[0], &c, 1) != 1) _exit(3);
    const WindowHandle first = bus.findWindowByClass("first");
    const int64_t r = bus.sendMessage(first, 1044, 0, 0);
    // Stay reachable until the parent has its answer too.
    for (int i = 0; i < 40; ++i) bus.poll(25);
    _exit(r == 11 ? 0 : 1);
  }
  children.push_back(child);
  PosixWindowBus bus(folder, "first", "Quillon 1");
  bus.setHandler([](uint32_t m, uint64_t, int64_t) -> int64_t { return m == 1044 ? 11 : 0; });
  const WindowHandle second = waitFor(bus, "second");
  ASSERT_NE(second, 0u);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  EXPECT_EQ(bus.sendMessage(second, 1044, 0, 0), 22);
  for (int i = 0; i < 40; ++i) bus.poll(25);
  int status = -1;
  waitpid(child, &status, 0);
  children.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(go[0]);
  close(go[1]);
}

TEST_F(WindowBusTest, SendsNestedInsideHandlersAreAnsweredInTurn) {
  // We send 10 to the peer; its handler sends 1 back to us; ours sends 2 to the peer
  // while the peer still waits for our answer. Every answer finds its sender.
  const pid_t child = fork();
  if (child == 0) {
    PosixWindowBus bus(folder, "peer", "peer");
    bool quit = false;
    bus.setHandler([&](uint32_t m, uint64_t, int64_t) -> int64_t {
      if (m == kQuit) quit = true;
      if (m == 2) return 7;
      if (m == 10) return bus.sendMessage(bus.findWindowByClass("us"), 1, 0, 0) + 1000;
      return 0;
    });
    while (!quit && getppid() != 1) bus.poll(50);
    _exit(0);
  }
  children.push_back(child);
  PosixWindowBus bus(folder, "us", "us");
  const WindowHandle peer = waitFor(bus, "peer");
  ASSERT_NE(peer, 0u);
  bus.setHandler([&](uint32_t m, uint64_t, int64_t) -> int64_t {
    return m == 1 ? bus.sendMessage(peer, 2, 0, 0) + 100 : 0;
  });
  EXPECT_EQ(bus.sendMessage(peer, 10, 0, 0), 1107);
  bus.postMessage(peer, kQuit, 0, 0);
}

TEST_F(WindowBusTest, AnAnswerReadByANestedSendReachesTheOuterOne) {
  // We send 10 to A. A wakes B and answers 55 a little later. B meanwhile sends 30
  // to us; our handler sends 40 to B, which takes longer to answer than A. A's answer
  // arrives while we wait for B's, and must still reach our first send.
  const pid_t b = fork();
  if (b == 0) {
    PosixWindowBus bus(folder, "B", "B");
    bool quit = false;
    bus.setHandler([&](uint32_t m, uint64_t, int64_t) -> int64_t {
      if (m == kQuit) quit = true;
      if (m == 20) bus.sendMessage(bus.findWindowByClass("us"), 30, 0, 0);
      if (m == 40) {
        usleep(150000);
        return 4;
      }
      return 0;
    });
    while (!quit && getppid() != 1) bus.poll(50);
    _exit(0);
  }
  children.push_back(b);
  const pid_t a = fork();
  if (a == 0) {
    PosixWindowBus bus(folder, "A", "A");
    bool quit = false;
    bus.setHandler([&](uint32_t m, uint64_t, int64_t) -> int64_t {
      if (m == kQuit) quit = true;
      if (m != 10) return 0;
      bus.postMessage(bus.findWindowByClass("B"), 20, 0, 0);
      usleep(50000);
      return 55;
    });
    while (!quit && getppid() != 1) bus.poll(50);
    _exit(0);
  }
  children.push_back(a);
  PosixWindowBus bus(folder, "us", "us");
  const WindowHandle wa = waitFor(bus, "A"), wb = waitFor(bus, "B");
  ASSERT_NE(wa, 0u);
  ASSERT_NE(wb, 0u);
  int64_t nested = -1;
  bus.setHandler([&](uint32_t m, uint64_t, int64_t) -> int64_t {
    if (m == 30) nested = bus.sendMessage(wb, 40, 0, 0);
    return 0;
  });
  EXPECT_EQ(bus.sendMessage(wa, 10, 0, 0), 55);
  EXPECT_EQ(nested, 4);
  bus.postMessage(wa, kQuit, 0, 0);
  bus.postMessage(wb, kQuit, 0, 0);
}

TEST_F(WindowBusTest, MessagesToOurOwnWindowGoToOurHandler) {
  PosixWindowBus bus(folder, "QuillonConsole", "Quillon");
  std::vector<uint64_t> got;
  bus.setHandler([&](uint32_t m, uint64_t w, int64_t) -> int64_t {
    got.push_back(w);
    return m == 1044 ? 5 : 0;
  });
  EXPECT_EQ(bus.sendMessage(bus.receiverWindow(), 1044, 1, 0), 5);
  EXPECT_TRUE(bus.postMessage(bus.receiverWindow(), 1025, 2, 0));
  EXPECT_TRUE(bus.postMessage(bus.receiverWindow(), 1025, 3, 0));
  EXPECT_EQ(bus.poll(0), 2);
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 2, 3}));
}

// The bus owns its sockets: a window that joins, talks and leaves, and a peer's
// connection that hangs up when that peer goes, give back every descriptor taken.
TEST_F(WindowBusTest, EveryDescriptorIsGivenBackWhenWindowsAndPeersGo) {
  const size_t before = openDescriptors();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    PosixWindowBus a(folder, "A", "a");
    ASSERT_TRUE(a.error().empty()) << a.error();
    WindowHandle gone = 0;
    {
      PosixWindowBus b(folder, "B", "b");
      int got = 0;
      b.setHandler([&](uint32_t, uint64_t, int64_t) -> int64_t { return ++got; });
      gone = b.receiverWindow();
      ASSERT_TRUE(a.postMessage(gone, 1, 0, 0));
      for (int i = 0; i < 250 && got == 0; ++i) b.poll(20);
      EXPECT_EQ(got, 1);
    }
    // a still holds its connection to b, whose socket has closed: the post finds it
    // dead and lets go of it.
    a.poll(0);
    EXPECT_FALSE(a.postMessage(gone, 1, 0, 0));
    EXPECT_GT(openDescriptors(), before);  // a's own socket is still open
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(WindowBusTest, TheFolderMustBeAPrivateFolderOfThisUser) {
  // Missing: created with mode 0700.
  EXPECT_EQ(checkBusFolder(folder), "");
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string open = root + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  EXPECT_EQ(checkBusFolder(open), "is open to other users (mode 0755)");

  const std::string link = root + "/link";
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_EQ(checkBusFolder(link), "is a symbolic link");

  const std::string file = root + "/file";
  fclose(fopen(file.c_str(), "w"));
  EXPECT_EQ(checkBusFolder(file), "is not a folder");

  // A refused folder leaves a bus that says why and reaches nobody.
  PosixWindowBus bus(link, "QuillonConsole", "Quillon");
  EXPECT_EQ(bus.error(), "message bus folder " + link + " is a symbolic link");
  EXPECT_EQ(bus.receiverWindow(), 0u);
  EXPECT_TRUE(bus.enumWindows().empty());
  EXPECT_EQ(bus.sendMessage(1, 1044, 0, 0), 0);

  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const std::string foreign = root + "/foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(checkBusFolder(foreign), "belongs to another user (uid 65534)");
}

TEST_F(WindowBusTest, RuntimeFolderFollowsXdgRuntimeDir) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  EXPECT_EQ(busFolder(), root + "/quillon");
  setenv("XDG_RUNTIME_DIR", (root + "/missing").c_str(), 1);
  EXPECT_EQ(busFolder(), "/tmp/quillon-" + std::to_string(geteuid()));
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace quillon::posix
