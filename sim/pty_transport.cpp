// quillon-sim on a pseudo-terminal: a module on a serial line.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/platform.h"
#include "platform/posix/posix_io.h"
#include "transports.h"

namespace quillon::sim {

namespace {

struct Pty {
  posix::UniqueFd master;
  std::string path;
};

bool openPty(Pty& p, std::string& error) {
  p.master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  const int master = p.master.get();
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    p.master.reset();
    return false;
  }
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + std::strerror(errno);
    p.master.reset();
    return false;
  }
  p.path = name;
  // Raw from the start, for a terminal program that does not set the modes itself.
  // The slave is not kept open: a terminal that makes its line exclusive (TIOCEXCL)
  // must find that cleared when it opens the line again after closing it, and the
  // flag only goes with the last close.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return true;
}

void closePty(Pty& p) { p.master.reset(); }

void makeLink(const std::string& link, const std::string& target, const EventLog& log) {
  if (link.empty()) return;
  struct stat st{};
  // Only ever replace a link of ours, never a real file.
  if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) {
    const std::string why = "cannot make the link " + link + ": " + std::strerror(errno);
    std::fprintf(stderr, "quillon-sim: %s\n", why.c_str());
    log(why);
  }
}

void removeLink(const std::string& link) {
  struct stat st{};
  if (!link.empty() && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
}

}  // namespace

int runPty(const Options& o, Line& line, Signals& sig, const EventLog& log) {
  Pty pty;
  std::string error;
  if (!openPty(pty, error)) {
    std::fprintf(stderr, "quillon-sim: %s\n", error.c_str());
    return 1;
  }
  // The link is in place before the path is announced, so whoever reads the path
  // can use either.
  makeLink(o.link, pty.path, log);
  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);
  log("pty " + pty.path);

  ScreenFile screenFile(o.screenFile);
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  // Pacing: a byte takes ten bit-times each way; the budgets refill with time and
  // allow a burst of about 10 ms.
  double inBudget = 0, outBudget = 0;
  uint64_t last = monotonicMs();
  uint64_t replugAt = UINT64_MAX;
  int rate = o.baud;

  while (!sig.stop) {
    const uint64_t now = monotonicMs();
    const int sel = line.selected() >= 0 ? line.selected() : 0;
    const Module& listening = line.module(static_cast<size_t>(sel));
    if (o.baud > 0 && listening.baud() > 0) rate = listening.baud();  // follows the baud command
    const double perMs = rate / 10.0 / 1000.0;
    const double burst = std::max(16.0, perMs * 10);
    if (rate > 0) {
      inBudget = std::min(burst, inBudget + perMs * static_cast<double>(now - last));
      outBudget = std::min(burst, outBudget + perMs * static_cast<double>(now - last));
    }
    last = now;
    screenFile.update(line.module(static_cast<size_t>(sel)).screen(), now);

    if ((sig.unplug || line.unplugRequested()) && pty.master.valid()) {
      sig.unplug = 0;
      closePty(pty);
      removeLink(o.link);
      out.clear();
      log("unplugged");
      if (o.replugMs >= 0) replugAt = now + static_cast<uint64_t>(o.replugMs);
    }
    if (!pty.master.valid()) {
      if (sig.replug || now >= replugAt) {
        sig.replug = 0;
        replugAt = UINT64_MAX;
        line.clearUnplug();
        if (!openPty(pty, error)) {
          std::fprintf(stderr, "quillon-sim: %s\n", error.c_str());
          return 1;
        }
        makeLink(o.link, pty.path, log);
        std::printf("%s\n", pty.path.c_str());
        std::fflush(stdout);
        log("pty " + pty.path);
      } else {
        usleep(10000);
        continue;
      }
    }
    sig.replug = 0;

    line.tick(now);
    line.takeOutput(now, out);
    pollfd p{pty.master.get(), 0, 0};
    const bool mayRead = rate <= 0 || inBudget >= 1;
    const bool mayWrite = !out.empty() && (rate <= 0 || outBudget >= 1);
    if (mayRead) p.events |= POLLIN;
    if (mayWrite) p.events |= POLLOUT;
    int timeout = 50;
    const uint64_t due = line.nextDue();
    if (due != UINT64_MAX) timeout = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(timeout), due > now ? due - now : 0));
    if (rate > 0 && (!mayRead || (!out.empty() && !mayWrite))) timeout = std::min(timeout, 1);
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) {
      // No terminal has the line open; what the module says meanwhile is lost, as
      // on a cable with nobody at the other end.
      out.clear();
      usleep(20000);
      continue;
    }
    if (p.revents & POLLIN) {
      size_t want = sizeof buf;
      if (rate > 0) want = std::min(want, static_cast<size_t>(inBudget));
      const ssize_t n = read(pty.master.get(), buf, want);
      if (n > 0) {
        if (rate > 0) inBudget -= static_cast<double>(n);
        line.receive(buf, static_cast<size_t>(n), monotonicMs());
        line.takeOutput(monotonicMs(), out);
      }
    }
    if ((p.revents & POLLOUT) && !out.empty()) {
      size_t want = out.size();
      if (rate > 0) want = std::min(want, static_cast<size_t>(outBudget));
      const ssize_t n = write(pty.master.get(), out.data(), want);
      if (n > 0) {
        if (rate > 0) outBudget -= static_cast<double>(n);
        out.erase(out.begin(), out.begin() + n);
      }
    }
  }
  screenFile.update(line.module(0).screen(), monotonicMs(), true);
  closePty(pty);
  removeLink(o.link);
  return 0;
}

}  // namespace quillon::sim
