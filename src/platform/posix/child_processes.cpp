#include "platform/child_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace quillon {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read ends; -1 once at end of file
  int err = -1;
  bool ended = false;
};

class PosixChildProcesses final : public ChildProcesses {
 public:
  ~PosixChildProcesses() override {
    // Children still running when the watcher goes would write into closed pipes and
    // linger: they are ended and reaped here.
    for (size_t i = 0; i < children_.size(); ++i) {
      Child& c = children_[i];
      if (c.ended) continue;
      ::kill(c.pid, SIGKILL);
      int status = 0;
      while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
      closeFd(c.out);
      closeFd(c.err);
    }
  }

  int start(const std::string& path, const std::vector<std::string>& arguments, std::string& why) override {
    int outPipe[2], errPipe[2];
    // Close-on-exec, so that a later child does not hold an earlier child's pipes open
    // (their ends would never come).
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
      why = std::strerror(errno);
      return -1;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      why = std::strerror(errno);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return -1;
    }
    std::vector<std::string> args{path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here on. A watcher that is killed leaves no
      // child behind holding its port: the child is ended with it (also when the watcher
      // was already gone before this line).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      if (nullIn >= 0) dup2(nullIn, 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      signal(SIGPIPE, SIG_DFL);
      execv(path.c_str(), argv.data());
      const char msg[] = "quillon: cannot start the program\n";
      ssize_t ignored = ::write(2, msg, sizeof msg - 1);
      (void)ignored;
      _exit(127);
    }
    const int forkErrno = errno;
    if (nullIn >= 0) ::close(nullIn);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
      why = std::strerror(forkErrno);
      ::close(outPipe[0]);
      ::close(errPipe[0]);
      return -1;
    }
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    children_.push_back({pid, outPipe[0], errPipe[0], false});
    return static_cast<int>(children_.size() - 1);
  }

  void wait(int timeoutMs, std::vector<ChildEvent>& events) override {
    std::vector<pollfd> fds;
    std::vector<std::pair<int, ChildEvent::Kind>> owners;
    bool pipesClosed = false;  // a child whose pipes are done but not yet reaped
    for (size_t i = 0; i < children_.size(); ++i) {
      const Child& c = children_[i];
      if (c.ended) continue;
      if (c.out >= 0) {
        fds.push_back({c.out, POLLIN, 0});
        owners.emplace_back(static_cast<int>(i), ChildEvent::Kind::Output);
      }
      if (c.err >= 0) {
        fds.push_back({c.err, POLLIN, 0});
        owners.emplace_back(static_cast<int>(i), ChildEvent::Kind::Error);
      }
      if (c.out < 0 && c.err < 0) pipesClosed = true;
    }
    // A child that closed its streams but runs on is looked at again soon.
    const int wait = pipesClosed ? std::min(timeoutMs, 20) : timeoutMs;
    const int n = poll(fds.data(), static_cast<nfds_t>(fds.size()), std::max(wait, 0));
    if (n > 0) {
      for (size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents == 0) continue;
        Child& c = children_[static_cast<size_t>(owners[k].first)];
        int& fd = owners[k].second == ChildEvent::Kind::Output ? c.out : c.err;
        char buf[4096];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
          events.push_back({owners[k].first, owners[k].second, std::string(buf, static_cast<size_t>(got)), 0});
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          closeFd(fd);
        }
      }
    }
    for (size_t i = 0; i < children_.size(); ++i) {
      Child& c = children_[i];
      if (c.ended || c.out >= 0 || c.err >= 0) continue;
      int status = 0;
      const pid_t r = waitpid(c.pid, &status, WNOHANG);
      if (r != c.pid) continue;
      c.ended = true;
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
      events.push_back({static_cast<int>(i), ChildEvent::Kind::Ended, {}, code});
    }
  }

  void kill(int child) override {
    if (child < 0 || static_cast<size_t>(child) >= children_.size()) return;
    const Child& c = children_[static_cast<size_t>(child)];
    if (!c.ended) ::kill(c.pid, SIGKILL);
  }

  int running() const override {
    int n = 0;
    for (const Child& c : children_) n += c.ended ? 0 : 1;
    return n;
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::vector<Child> children_;
};

}  // namespace

std::unique_ptr<ChildProcesses> makeChildProcesses() { return std::make_unique<PosixChildProcesses>(); }

std::string ownProgramPath() {
  // /proc/self/exe names the program file itself, whatever directory or symlink it was
  // started through.
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace quillon
