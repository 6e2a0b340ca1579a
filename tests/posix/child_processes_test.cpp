/*
 * Runs real /bin/sh children through the platform's child-process watcher and checks that each
 * child's output, error output and exit code arrive under the index start returned, that one child
 * can be killed while another finishes, that a missing program ends with 127, and that children
 * die with a watcher killed by SIGKILL. collectInto is the shared loop: it waits in steps of 100
 * ms and sorts the events by child index into Seen records.
 */
#include "platform/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

// code stays -1 until an Ended event arrives, which is how a second end is caught.
struct Seen {
  std::string out, err;
  int code = -1;
};

// Takes the children's events into seen until done says so or every child has ended (a
// generous bound keeps a broken watcher from hanging the suite).
void collectInto(ChildProcesses& children, std::vector<Seen>& seen, const std::function<bool()>& done) {
  // At most 6000 waits of up to 100 ms each; the loop also stops once no child runs.
  for (int round = 0; round < 6000 && children.running() > 0 && !done(); ++round) {
    std::vector<ChildEvent> events;
    children.wait(100, events);
    for (const ChildEvent& e : events) {
      // at() throws if an event carries an index beyond the count given, so the children must be
      // numbered from 0 in start order.
      Seen& s = seen.at(static_cast<size_t>(e.child));
      if (e.kind == ChildEvent::Kind::Output) s.out += e.bytes;
      if (e.kind == ChildEvent::Kind::Error) s.err += e.bytes;
      if (e.kind == ChildEvent::Kind::Ended) {
        EXPECT_EQ(s.code, -1) << "ended twice";
        s.code = e.exitCode;
      }
    }
  }
}

std::vector<Seen> collect(ChildProcesses& children, size_t count) {
  std::vector<Seen> seen(count);
  collectInto(children, seen, [] { return false; });
  return seen;
}

TEST(ChildProcesses, EachChildsStreamsAndExitCodeComeBackApart) {
  std::unique_ptr<ChildProcesses> children = makeChildProcesses();
  std::string why;
  const std::vector<std::vector<std::string>> scripts = {
      {"-c", "printf 'one\\ntwo'; printf 'oops\\n' >&2; exit 3"},
      {"-c", "head -c 100000 /dev/zero | tr '\\0' x; cat; exit 0"},  // much output; stdin is empty
      // Closes its streams and goes on a little: its end is still seen.
      {"-c", "exec >&- 2>&-; sleep 0.2; exit 5"},
  };
  for (const auto& s : scripts) ASSERT_GE(children->start("/bin/sh", s, why), 0) << why;
  const std::vector<Seen> seen = collect(*children, scripts.size());
  EXPECT_EQ(seen[0].out, "one\ntwo");
  EXPECT_EQ(seen[0].err, "oops\n");
  EXPECT_EQ(seen[0].code, 3);
  // All 100000 bytes must arrive, however many Output events they come in.
  EXPECT_EQ(seen[1].out, std::string(100000, 'x'));
  EXPECT_EQ(seen[1].code, 0);
  EXPECT_EQ(seen[2].code, 5);
  EXPECT_EQ(children->running(), 0);
}

TEST(ChildProcesses, OneChildIsEndedAndTheOthersRunOn) {
  std::unique_ptr<ChildProcesses> children = makeChildProcesses();
  std::string why;
  const int hung = children->start("/bin/sh", {"-c", "echo started; exec sleep 600"}, why);
  const int good = children->start("/bin/sh", {"-c", "read line < /dev/null; echo fine"}, why);
  ASSERT_GE(hung, 0);
  ASSERT_GE(good, 0);
  // The hung child is ended once it has said it started.
  std::vector<Seen> seen(2);
  collectInto(*children, seen, [&] { return seen[static_cast<size_t>(hung)].out == "started\n"; });
  children->kill(hung);
  collectInto(*children, seen, [] { return false; });
  // A child ended by a signal reports 128 plus the signal number: SIGKILL is 9, giving 137.
  EXPECT_EQ(seen[static_cast<size_t>(hung)].code, 128 + 9);
  EXPECT_EQ(seen[static_cast<size_t>(good)].out, "fine\n");
  EXPECT_EQ(seen[static_cast<size_t>(good)].code, 0);
}

TEST(ChildProcesses, AProgramThatCannotStartEndsWith127) {
  std::unique_ptr<ChildProcesses> children = makeChildProcesses();
  std::string why;
  // start still hands out an index; the failure shows only as exit code 127 and a "cannot start"
  // message on the error stream.
  ASSERT_GE(children->start("/nonexistent/program", {}, why), 0);
  const std::vector<Seen> seen = collect(*children, 1);
  EXPECT_EQ(seen[0].code, 127);
  EXPECT_NE(seen[0].err.find("cannot start"), std::string::npos);
  EXPECT_FALSE(ownProgramPath().empty());
}

// Whether the process is gone (or only a zombie waiting to be reaped).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the last ')' and a space, and rfind is used because the command name
  // in parentheses may itself hold ')': in "1234 (sleep) Z ..." the 'Z' sits at close + 2.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ChildProcesses, ChildrenDoNotOutliveAKilledWatcher) {
  // The file name carries this process's pid so that concurrent runs use different files.
  const std::string pidFile = ::testing::TempDir() + "quillon_child_pid_" + std::to_string(getpid());
  std::remove(pidFile.c_str());
  const pid_t watcher = fork();
  ASSERT_GE(watcher, 0);
  // The forked process plays the watcher: it starts a child that writes its pid, then sleeps until
  // it is killed.
  if (watcher == 0) {
    std::unique_ptr<ChildProcesses> children = makeChildProcesses();
    std::string why;
    // The pid goes to a .tmp file and is renamed into place, so the reader never sees a
    // half-written number.
    children->start("/bin/sh", {"-c", "echo $$ > " + pidFile + ".tmp && mv " + pidFile + ".tmp " + pidFile +
                                          "; exec sleep 600"}, why);
    for (;;) pause();
  }
  pid_t child = 0;
  for (int i = 0; i < 600 && child == 0; ++i) {
    std::ifstream in(pidFile);
    if (!(in >> child)) child = 0;
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // SIGKILL leaves the watcher no chance to end its children itself; waitpid reaps it.
  kill(watcher, SIGKILL);
  waitpid(watcher, nullptr, 0);
  ASSERT_GT(child, 0) << "the child never started";
  // Up to 60 seconds for the child to go; if it is still there it is killed so it does not linger
  // after the test.
  for (int i = 0; i < 600 && !gone(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool ended = gone(child);
  if (!ended) kill(child, SIGKILL);
  std::remove(pidFile.c_str());
  EXPECT_TRUE(ended) << "the child outlived its watcher";
}

}  // namespace
}  // namespace quillon
