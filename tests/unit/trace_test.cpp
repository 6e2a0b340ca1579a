#include <gtest/gtest.h>

#include <algorithm>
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
