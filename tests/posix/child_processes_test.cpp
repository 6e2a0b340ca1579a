#include "platform/child_processes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

struct Seen {
  std::string out, err;
  int code = -1;
};

// Collects the children's events until every one has ended (a generous bound keeps a
// broken watcher from hanging the suite).
std::vector<Seen> collect(ChildProcesses& children, size_t count) {
  std::vector<Seen> seen(count);
  for (int round = 0; round < 6000 && children.running() > 0; ++round) {
    std::vector<ChildEvent> events;
    children.wait(100, events);
    for (const ChildEvent& e : events) {
      Seen& s = seen.at(static_cast<size_t>(e.child));
      if (e.kind == ChildEvent::Kind::Output) s.out += e.bytes;
      if (e.kind == ChildEvent::Kind::Error) s.err += e.bytes;
      if (e.kind == ChildEvent::Kind::Ended) {
        EXPECT_EQ(s.code, -1) << "ended twice";
        s.code = e.exitCode;
      }
    }
  }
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
  std::string early;
  for (int round = 0; round < 600 && early.find("started") == std::string::npos; ++round) {
    std::vector<ChildEvent> events;
    children->wait(100, events);
    for (const ChildEvent& e : events)
      if (e.child == hung) early += e.bytes;
  }
  children->kill(hung);
  const std::vector<Seen> seen = collect(*children, 2);
  EXPECT_EQ(seen[static_cast<size_t>(hung)].code, 128 + 9);
  EXPECT_EQ(seen[static_cast<size_t>(good)].out, "fine\n");
  EXPECT_EQ(seen[static_cast<size_t>(good)].code, 0);
}

TEST(ChildProcesses, AProgramThatCannotStartEndsWith127) {
  std::unique_ptr<ChildProcesses> children = makeChildProcesses();
  std::string why;
  ASSERT_GE(children->start("/nonexistent/program", {}, why), 0);
  const std::vector<Seen> seen = collect(*children, 1);
  EXPECT_EQ(seen[0].code, 127);
  EXPECT_NE(seen[0].err.find("cannot start"), std::string::npos);
  EXPECT_FALSE(ownProgramPath().empty());
}

}  // namespace
}  // namespace quillon
