#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_module.h"
#include "fakes/temp_folder.h"
#include "fakes/terminal_rig.h"
#include "terminal/trace.h"

namespace quillon {
namespace {

using test::FakeModule;
using test::ModuleRig;
using Bytes = std::vector<uint8_t>;

// 2023-11-14 22:13:20.000 UTC: whole minutes in every time zone, so the seconds and
// milliseconds of a stamp do not depend on where the test runs.
constexpr int64_t kStartEpochMs = 1700000000000;

class TraceTest : public test::TempFolderTest {
 protected:
  std::string path() const { return (dir_ / "trace.txt").string(); }
  std::vector<std::string> lines() const {
    std::ifstream in(path(), std::ios::binary);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Everything after the stamp of each line.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) out.push_back(l.size() > 24 ? l.substr(24) : l);
    return out;
  }
};

// A frame the module refuses: the trace shows the frame, the NAK, the repeat and the
// frame again with its ACK, in order; the answer to a poll follows its ACK as a piece
// of its own although no byte went out between them.
TEST_F(TraceTest, RefusedFrameShowsFrameNakRepeatAndFrameAgain) {
  ModuleRig rig(ProtocolMode::Small);
  Trace trace(rig.state, rig.clock, [] { return kStartEpochMs; });
  rig.link.setObserver(&trace);
  ASSERT_TRUE(trace.start(path()));
  rig.module.nakNext = 1;
  const uint8_t a = 'A';
  ASSERT_EQ(rig.protocol.sendData(1, &a), 1);
  rig.module.sendBuffer = {'o', 'k'};
  uint8_t buffer[kFrameDataMax];
  ASSERT_EQ(rig.protocol.requestSendBuffer(buffer), 2);
  trace.stop();

  const std::vector<std::string> b = bodies();
  ASSERT_EQ(b.size(), 10u) << ::testing::PrintToString(lines());
  EXPECT_EQ(b[0].substr(0, 17), "* trace started: ");
  EXPECT_EQ(b[1], "> 11 01 41 53  DC1 data, 1 byte \"A\", sum right");
  EXPECT_EQ(b[2], "< 15  NAK");
  EXPECT_EQ(b[3], "* repeat 2 of 3");
  EXPECT_EQ(b[4], b[1]);
  EXPECT_EQ(b[5], "< 06  ACK");
  EXPECT_EQ(b[6], "> 12 01 53 66  DC2 request S (send buffer), sum right");
  EXPECT_EQ(b[7], "< 06  ACK");
  EXPECT_EQ(b[8], "< 11 02 6F 6B ED  DC1 answer to S, 2 bytes \"ok\", sum right");
  EXPECT_EQ(b[9], "* trace stopped");
  // The fake clock moves on with every reading: the stamps follow it and never go back.
  const std::vector<std::string> l = lines();
  for (size_t i = 1; i < l.size(); ++i) EXPECT_LE(l[i - 1].substr(0, 23), l[i].substr(0, 23)) << i;
}

// An idle session in a protocol: polls that carry nothing fold into one line with
// their count and span, written when anything else is traced; a poll that carries data,
// a NAK or a time-out is written whole, and a poll alone is written whole too.
TEST_F(TraceTest, EmptyPollsFoldIntoOneLineAndEveryOtherPollIsWrittenWhole) {
  ModuleRig rig(ProtocolMode::Small);
  Trace trace(rig.state, rig.clock, [] { return kStartEpochMs; });
  rig.link.setObserver(&trace);
  ASSERT_TRUE(trace.start(path()));
  uint8_t buffer[kFrameDataMax];
  auto emptyPolls = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(rig.protocol.requestSendBuffer(buffer), 0);
      ASSERT_TRUE(trace.endOfPass());
      rig.clock.advance(60);
    }
  };
  emptyPolls(57);
  rig.module.sendBuffer = {'o', 'k'};
  ASSERT_EQ(rig.protocol.requestSendBuffer(buffer), 2);
  emptyPolls(1);
  rig.module.nakNext = 1;
  emptyPolls(3);
  rig.module.dropNext = 1;
  rig.state.retryCount = 1;
  rig.state.transferTimeout = 20;
  EXPECT_EQ(rig.protocol.requestSendBuffer(buffer), 0);
  emptyPolls(2);
  trace.stop();

  const std::vector<std::string> l = lines();
  const std::regex run(R"(^\* (\d+) empty polls, (\d\d:\d\d:\d\d\.\d{3}) to (\d\d:\d\d:\d\d\.\d{3})$)");
  const std::string request = "> 12 01 53 66  DC2 request S (send buffer), sum right";
  const std::string ack = "< 06  ACK";
  const std::string empty = "< 11 00 11  DC1 answer to S, 0 bytes \"\", sum right";
  // "R<n>" stands for a run of n empty polls, "T" for the time-out.
  const std::vector<std::string> expected = {
      "S",
      // What follows an event is written whole, as part of it: here the trace's start.
      request, ack, empty,
      "R56",
      request, ack, "< 11 02 6F 6B ED  DC1 answer to S, 2 bytes \"ok\", sum right",
      // The one empty poll before the refused one stays whole.
      request, ack, empty,
      request, "< 15  NAK", "* repeat 2 of 3", request, ack, empty,
      "R2",
      // The request that found no answer, and the one sent again after it.
      request, ack, "T", request, ack, empty,
      "R2",
      "* trace stopped",
  };
  const std::vector<std::string> b = bodies();
  ASSERT_EQ(b.size(), expected.size()) << ::testing::PrintToString(l);
  for (size_t i = 0; i < b.size(); ++i) {
    std::smatch m;
    const std::string& e = expected[i];
    if (e == "S") {
      EXPECT_EQ(b[i].substr(0, 17), "* trace started: ");
    } else if (e == "T") {
      EXPECT_EQ(b[i].substr(0, 12), "* time-out: ") << b[i];
    } else if (e[0] == 'R') {
      ASSERT_TRUE(std::regex_match(b[i], m, run)) << i << ": " << b[i];
      EXPECT_EQ(m[1].str(), e.substr(1)) << i;
      // Stamped as its first poll, spanning to the answer of its last, before what follows.
      EXPECT_EQ(m[2].str(), l[i].substr(11, 12)) << i;
      EXPECT_GT(m[3].str(), m[2].str()) << i;
      EXPECT_LT(m[3].str(), l[i + 1].substr(11, 12)) << i;
    } else {
      EXPECT_EQ(b[i], e) << i;
    }
  }
  for (size_t i = 1; i < l.size(); ++i) EXPECT_LE(l[i - 1].substr(0, 23), l[i].substr(0, 23)) << i;
}

// A session that only polls still shows its trace within the minute, without an event.
TEST_F(TraceTest, RunOfEmptyPollsIsWrittenAtLeastOnceAMinute) {
  ModuleRig rig(ProtocolMode::Small);
  Trace trace(rig.state, rig.clock, [] { return kStartEpochMs; });
  rig.link.setObserver(&trace);
  ASSERT_TRUE(trace.start(path()));
  uint8_t buffer[kFrameDataMax];
  // The first poll follows the trace's start and is written whole.
  ASSERT_EQ(rig.protocol.requestSendBuffer(buffer), 0);
  ASSERT_TRUE(trace.endOfPass());
  ASSERT_EQ(lines().size(), 4u);
  int polls = 0;
  for (; polls < 3000 && lines().size() < 5; ++polls) {
    rig.clock.advance(60);
    ASSERT_EQ(rig.protocol.requestSendBuffer(buffer), 0);
    ASSERT_TRUE(trace.endOfPass());
  }
  const std::vector<std::string> b = bodies();
  ASSERT_EQ(b.size(), 5u) << ::testing::PrintToString(b);
  EXPECT_EQ(b[4].substr(0, 2 + std::to_string(polls).size() + 13), "* " + std::to_string(polls) + " empty polls,")
      << b[4];
  // A minute from the first poll's request to the last one's answer, and not a poll more.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(b[4], m, std::regex(R"((\d\d):(\d\d)\.(\d{3}) to \d\d:\d\d:(\d\d)\.(\d{3})$)")))
      << b[4];
  const int first = std::stoi(m[2]) * 1000 + std::stoi(m[3]);
  const int last = std::stoi(m[4]) * 1000 + std::stoi(m[5]);
  // The seconds wrap once within the minute.
  const int span = last + 60000 - first;
  EXPECT_GE(span, 60000);
  EXPECT_LT(span, 60100);
}

TEST_F(TraceTest, StampsFollowTheClockFromTheWallClockAtTheStart) {
  TerminalState state;
  // Close to the end of the 32-bit millisecond counter, which wraps during the trace.
  test::FakeClock clock(0xFFFFFF00u, 0);
  Trace trace(state, clock, [] { return kStartEpochMs + 250; });
  ASSERT_TRUE(trace.start(path()));
  clock.advance(1234);
  trace.event("one");
  clock.advance(60000);
  trace.event("two");
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 3u);
  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \* )");
  for (const std::string& line : l) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  EXPECT_EQ(l[0].substr(17, 6), "20.250");
  EXPECT_EQ(l[1].substr(17, 12), "21.484 * one");
  EXPECT_EQ(l[2].substr(17, 12), "21.484 * two");
  // A minute later, whatever the time zone's offset.
  EXPECT_EQ((std::stoi(l[1].substr(14, 2)) + 1) % 60, std::stoi(l[2].substr(14, 2)));
}

// A flood in raw mode: every byte in the trace, 32 a line under the stamp of its
// arrival, written before the piece ends, and nothing taken for a frame.
TEST_F(TraceTest, FloodIsWrittenWholeInLinesOf32) {
  TerminalState state;
  test::FakeClock clock;
  Trace trace(state, clock, [] { return kStartEpochMs; });
  ASSERT_TRUE(trace.start(path()));
  Bytes flood(20000);
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>(i * 31 + i / 256);
  flood[0] = 0x11;  // as a frame's lead byte, which it is not
  trace.received(flood.data(), 7000);
  trace.received(flood.data() + 7000, flood.size() - 7000);
  ASSERT_TRUE(trace.flush());
  const std::vector<std::string> l = lines();
  ASSERT_GT(l.size(), 2u);
  Bytes back;
  for (size_t i = 1; i < l.size(); ++i) {
    ASSERT_EQ(l[i].substr(0, 23), l[1].substr(0, 23));
    ASSERT_EQ(l[i].substr(23, 2), " <");
    std::istringstream hex(l[i].substr(25));
    size_t count = 0;
    for (unsigned v = 0; hex >> std::hex >> v; ++count) back.push_back(static_cast<uint8_t>(v));
    ASSERT_TRUE(count == 32 || i + 1 == l.size()) << l[i];
  }
  EXPECT_EQ(back, flood);
}

// The bytes of every hex line after the first, in order.
Bytes hexBack(const std::vector<std::string>& lines) {
  Bytes back;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].size() < 25 || lines[i][24] != '<') continue;
    std::istringstream hex(lines[i].substr(25));
    for (unsigned v = 0; hex >> std::hex >> v;) back.push_back(static_cast<uint8_t>(v));
  }
  return back;
}

// However the reads cut a flood, the trace holds the same lines: cut every 32 bytes from
// the start of the piece, whether the bytes were gathered first or went out as they came.
TEST_F(TraceTest, FloodInAnyPiecesGivesTheSameLines) {
  Bytes flood(30000);
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>(i * 37 + i / 251);
  auto traced = [&](const std::vector<size_t>& reads) {
    TerminalState state;
    test::FakeClock clock;
    Trace trace(state, clock, [] { return kStartEpochMs; });
    EXPECT_TRUE(trace.start(path()));
    size_t at = 0;
    for (size_t n : reads) {
      n = std::min(n, flood.size() - at);
      trace.received(flood.data() + at, n);
      at += n;
    }
    trace.received(flood.data() + at, flood.size() - at);
    trace.stop();
    return bodies();
  };
  const std::vector<std::string> whole = traced({});
  EXPECT_EQ(hexBack(lines()), flood);
  const std::vector<std::vector<size_t>> cuts = {
      {1, 31, 33, 4000, 95, 5, 64, 7, 4128, 3},  // short of a line, across the point of no frame
      {4127, 1, 1, 30, 2},                       // up to that point and on byte by byte
      {32, 32, 32, 5000, 32},                    // whole lines
  };
  for (const auto& c : cuts) {
    // Compared whole, without printing a megabyte of difference.
    EXPECT_TRUE(traced(c) == whole) << ::testing::PrintToString(c);
    const std::vector<std::string> l = lines();
    for (size_t i = 1; i < l.size(); ++i) ASSERT_LE(l[i - 1].substr(0, 23), l[i].substr(0, 23)) << i;
  }
}

TEST_F(TraceTest, LinkEventsAndTimeOutsAreOnDiskAtOnce) {
  ModuleRig rig(ProtocolMode::Small);
  Trace trace(rig.state, rig.clock, [] { return kStartEpochMs; });
  rig.link.setObserver(&trace);
  ASSERT_TRUE(trace.start(path()));
  rig.module.present = false;
  rig.state.retryCount = 1;
  rig.state.transferTimeout = 20;
  const uint8_t a = 'A';
  EXPECT_EQ(rig.protocol.sendData(1, &a), 0);
  rig.link.setBaudRate(9600);
  // Read while the trace is still open: events do not wait for a flush.
  const std::vector<std::string> b = bodies();
  ASSERT_EQ(b.size(), 4u) << ::testing::PrintToString(b);
  EXPECT_EQ(b[1], "> 11 01 41 53  DC1 data, 1 byte \"A\", sum right");
  EXPECT_EQ(b[2], "* time-out: no byte came within 20 ticks (200 ms)");
  EXPECT_EQ(b[3], "* rate changed to 9600 baud");
}

TEST_F(TraceTest, FileThatCannotBeWrittenIsReported) {
  TerminalState state;
  test::FakeClock clock;
  Trace trace(state, clock);
  EXPECT_FALSE(trace.start((dir_ / "no such folder" / "trace.txt").string()));
  EXPECT_FALSE(trace.running());
  EXPECT_FALSE(state.traceRunning);
  EXPECT_NE(trace.lastError().find("trace.txt"), std::string::npos);

  // A full disk ends the trace with a reason instead of losing lines silently.
  std::FILE* probe = std::fopen("/dev/full", "wb");
  if (!probe) GTEST_SKIP() << "no /dev/full here";
  std::fclose(probe);
  // Its first line cannot be written, so it does not start.
  EXPECT_FALSE(trace.start("/dev/full"));
  EXPECT_FALSE(trace.running());
  EXPECT_FALSE(state.traceRunning);
  EXPECT_NE(trace.lastError().find("/dev/full"), std::string::npos);
}

// CTRL+F3 in the terminal: asks for the file, shows the trace in the title, writes
// what arrives by the end of the pass, and leaves the capture beside it raw.
TEST_F(TraceTest, CtrlF3StartsAndStopsBesideAnUnchangedCapture) {
  test::TerminalRig rig;
  ASSERT_EQ(rig.openCom3(), 1);
  Trace trace(rig.state, rig.clock, [] { return kStartEpochMs; });
  rig.link.setObserver(&trace);
  rig.services.trace = &trace;
  auto settle = [&rig] {
    for (int guard = 0; guard < 100 && !rig.console.events.empty(); ++guard) rig.loop.pass();
    rig.passes(2);
  };
  const std::string capture = (dir_ / "capture.bin").string();
  rig.console.keyDown(vk::F10, 0, ks::LeftCtrl);
  rig.dialogs.answers.push_back(capture);
  rig.console.keyDown(vk::fn(3), 0, ks::LeftCtrl);
  rig.dialogs.answers.push_back(path());
  settle();
  ASSERT_EQ(rig.dialogs.asked.size(), 2u);
  EXPECT_EQ(rig.dialogs.asked[1], FileDialogs::Kind::TraceFile);
  EXPECT_TRUE(trace.running());
  EXPECT_NE(rig.console.title.find("Capture to File: capture.bin  Trace to File: trace.txt"), std::string::npos)
      << rig.console.title;

  const Bytes data = {'o', 'k', 0x06, 0x11, '\r', '\n'};
  rig.device.deliver(data);
  settle();
  // On disk after the pass, without stopping the trace.
  std::vector<std::string> b = bodies();
  ASSERT_EQ(b.size(), 2u) << ::testing::PrintToString(b);
  EXPECT_EQ(b[1], "< 6F 6B 06 11 0D 0A");

  rig.console.keyDown(vk::fn(3), 0, ks::LeftCtrl);
  settle();
  EXPECT_FALSE(trace.running());
  EXPECT_EQ(rig.console.title.find("Trace to File"), std::string::npos);
  EXPECT_NE(rig.console.out.find("Trace ended in File '" + path() + "'"), std::string::npos);
  b = bodies();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2], "* trace stopped");
  rig.state.captureFile.reset();
  std::ifstream in(capture, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), data);
}

// A trace and a capture in one file would write into each other: whichever comes
// second is refused with a word, under any name of that file, and the first goes on
// untouched.
TEST_F(TraceTest, CtrlF3AndCtrlF10RefuseTheFileTheOtherWrites) {
  test::TerminalRig rig;
  ASSERT_EQ(rig.openCom3(), 1);
  Trace trace(rig.state, rig.clock, [] { return kStartEpochMs; });
  rig.link.setObserver(&trace);
  rig.services.trace = &trace;
  std::vector<std::string> looked;
  rig.services.identifyFile = [&looked](const std::string& name) {
    looked.push_back(name);
    FileIdentity id;
    id.path = std::filesystem::absolute(name).lexically_normal().string();
    return id;
  };
  auto settle = [&rig] {
    for (int guard = 0; guard < 100 && !rig.console.events.empty(); ++guard) rig.loop.pass();
    rig.passes(2);
  };
  const std::string capture = (dir_ / "capture.bin").string();
  const std::string traceOther = (dir_ / "sub" / ".." / "capture.bin").string();
  const Bytes data = {'o', 'k', '\r', '\n'};

  // The capture first: a trace into its file is refused.
  rig.console.keyDown(vk::F10, 0, ks::LeftCtrl);
  rig.dialogs.answers.push_back(capture);
  settle();
  ASSERT_TRUE(rig.state.captureFile);
  rig.device.deliver(data);
  settle();
  rig.console.keyDown(vk::fn(3), 0, ks::LeftCtrl);
  rig.dialogs.answers.push_back(traceOther);
  settle();
  EXPECT_FALSE(trace.running());
  EXPECT_FALSE(looked.empty());
  EXPECT_NE(rig.console.out.find("Cannot write the trace file " + traceOther + ": it is the capture file"),
            std::string::npos)
      << rig.console.out;
  rig.device.deliver(data);
  settle();
  rig.console.keyDown(vk::F10, 0, ks::LeftCtrl);
  settle();
  {
    std::ifstream in(capture, std::ios::binary);
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), twice);
  }

  // The trace first: a capture into its file is refused.
  rig.console.keyDown(vk::fn(3), 0, ks::LeftCtrl);
  rig.dialogs.answers.push_back(path());
  settle();
  ASSERT_TRUE(trace.running());
  rig.console.keyDown(vk::F10, 0, ks::LeftCtrl);
  rig.dialogs.answers.push_back((dir_ / "." / "trace.txt").string());
  settle();
  EXPECT_FALSE(rig.state.captureFile);
  EXPECT_NE(rig.console.out.find("Cannot capture to File '" + (dir_ / "." / "trace.txt").string() +
                                 "': it is the trace file"),
            std::string::npos)
      << rig.console.out;
  rig.device.deliver(data);
  settle();
  trace.stop();
  const std::vector<std::string> b = bodies();
  ASSERT_EQ(b.size(), 3u) << ::testing::PrintToString(b);
  EXPECT_EQ(b[0].substr(0, 17), "* trace started: ");
  EXPECT_EQ(b[1], "< 6F 6B 0D 0A");
  EXPECT_EQ(b[2], "* trace stopped");
}

TEST(TraceOption, TakenOffTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string file;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {{"-C3", "--trace", "t.txt", "-B9600"}, true, "t.txt", {"-C3", "-B9600"}},
      {{"--trace=t.txt", "-C3"}, true, "t.txt", {"-C3"}},
      {{"-C3"}, true, "", {"-C3"}},
      {{"-C3", "--trace"}, false, "", {"-C3", "--trace"}},
      {{"--trace="}, false, "", {"--trace="}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    std::string file, error;
    EXPECT_EQ(takeTraceOption(args, file, error), c.ok) << c.args.size();
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(args, c.left);
    EXPECT_EQ(error.empty(), c.ok);
  }
}

}  // namespace
}  // namespace quillon
