#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/temp_folder.h"
#include "fakes/terminal_rig.h"
#include "hardcopy/module_table.h"
#include "automation/actions.h"
#include "terminal/trace.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that stops growing part way, as on a disk that fills up: the process's limit
// on file size, with the signal it raises ignored so that the write fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = std::min(bytes, old_.rlim_max);
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

class TraceFileFull : public test::TempFolderTest {
 protected:
  std::string path() const { return (dir_ / "trace.txt").string(); }
  // The bytes of the whole hex lines in the file, in order.
  Bytes hexBack() const {
    std::ifstream in(path(), std::ios::binary);
    Bytes back;
    for (std::string l; std::getline(in, l);) {
      if (in.eof() || l.size() < 25 || l[24] != '<') continue;  // a cut-off last line
      std::istringstream hex(l.substr(25));
      for (unsigned v = 0; hex >> std::hex >> v;) back.push_back(static_cast<uint8_t>(v));
    }
    return back;
  }
  TerminalState state;
  test::FakeClock clock;
  Trace trace{state, clock};
};

// A flood into a file that fills up: the main loop hears of it once, with the reason, the
// trace ends, and what reached the file is the start of the flood in order.
TEST_F(TraceFileFull, FloodIntoAFullFileEndsTheTraceWithTheReasonOnce) {
  const FileSizeLimit limit(256 * 1024);
  ASSERT_TRUE(trace.start(path()));
  Bytes flood(32000);
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>(i * 7 + i / 253);
  int failures = 0;
  for (int pass = 0; pass < 200 && trace.running(); ++pass) {
    trace.received(flood.data(), flood.size());
    if (!trace.endOfPass()) ++failures;
  }
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(trace.running());
  EXPECT_FALSE(state.traceRunning);
  EXPECT_NE(trace.lastError().find(path()), std::string::npos) << trace.lastError();
  EXPECT_NE(trace.lastError().find(std::strerror(EFBIG)), std::string::npos) << trace.lastError();
  EXPECT_TRUE(trace.endOfPass());  // told once
  const Bytes back = hexBack();
  ASSERT_GT(back.size(), flood.size());
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], flood[i % flood.size()]) << i;
}

// An event inside a command cannot be written: the command goes on, and the next pass
// of the main loop reports the ended trace instead of it ending unnoticed.
TEST_F(TraceFileFull, FailureInsideACommandIsReportedByTheNextPass) {
  ASSERT_TRUE(trace.start(path()));
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(path()));
  const FileSizeLimit limit(size + 10);
  trace.event("rate changed to 9600 baud");
  EXPECT_FALSE(trace.running());
  EXPECT_FALSE(state.traceRunning);
  EXPECT_FALSE(trace.endOfPass());
  EXPECT_NE(trace.lastError().find(std::strerror(EFBIG)), std::string::npos) << trace.lastError();
  EXPECT_TRUE(trace.endOfPass());
  // A new trace starts afresh, with nothing left to report.
  ASSERT_TRUE(trace.start((dir_ / "second.txt").string()));
  EXPECT_TRUE(trace.endOfPass());
  trace.stop();
}

class RecordingReport final : public ActionReport {
 public:
  void result(std::string_view) override {}
  void info(std::string_view) override {}
  void error(std::string_view l) override { errors.emplace_back(l); }
  void progress(std::string_view, uint64_t, uint64_t, std::string_view) override {}
  std::vector<std::string> errors;
};

struct UnattendedTraceFull : test::TempFolderTest, test::TerminalRig {};

// A run of actions whose trace file fills up stops with a failure and says why, rather
// than going on untraced and ending as if all was well.
TEST_F(UnattendedTraceFull, AFullTraceFileEndsTheRunWithAFailure) {
  ASSERT_EQ(openCom3(), 1);
  Trace trace(state, clock);
  link.setObserver(&trace);
  services.trace = &trace;
  const std::string file = (dir_ / "run.trace").string();
  ASSERT_TRUE(trace.start(file));
  const FileSizeLimit limit(static_cast<rlim_t>(std::filesystem::file_size(file)) + 200);
  int polls = 0;
  clock.onSleep = [&](uint32_t) {
    if (++polls < 50) device.deliver(std::string(64, 'z'));
  };
  std::vector<std::string> args = {"--expect", "never", "--within", "5000"};
  RecordingReport report;
  hardcopy::ModuleTable table;
  EXPECT_EQ(runActions(services, takeActionOptions(args), report, table), action_exit::Failure);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("Trace ended: cannot write " + file), std::string::npos) << report.errors[0];
  EXPECT_NE(report.errors[0].find(std::strerror(EFBIG)), std::string::npos) << report.errors[0];
  EXPECT_LT(polls, 50) << "the run went on after the trace had ended";
  link.setObserver(nullptr);
}

}  // namespace
}  // namespace quillon
