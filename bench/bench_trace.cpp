// What the trace of the line costs a flood: raw bytes received in the main loop's
// 32000-byte reads, formatted into lines and written to a file, against formatting
// only (the file /dev/null). Bytes per second of line traffic.
//
//   bench_trace [--benchmark_filter=...]   (writes $TMPDIR/bench_trace.txt)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/terminal_state.h"
#include "platform/platform.h"
#include "terminal/trace.h"

namespace {

using namespace quillon;

class NoClock final : public Clock {
 public:
  uint32_t milliseconds() override { return ++now_; }
  void sleep(uint32_t) override {}

 private:
  uint32_t now_ = 0;
};

void floodInto(benchmark::State& bench, const std::string& path) {
  TerminalState state;
  NoClock clock;
  Trace trace(state, clock);
  if (!trace.start(path)) {
    bench.SkipWithError(("cannot write " + path).c_str());
    return;
  }
  std::vector<uint8_t> chunk(32000);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131 + i / 97);
  constexpr int kChunksPerPass = 8;
  for (auto _ : bench) {
    for (int i = 0; i < kChunksPerPass; ++i) trace.received(chunk.data(), chunk.size());
    trace.flush();
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) * kChunksPerPass *
                          static_cast<int64_t>(chunk.size()));
  trace.stop();
}

void BM_TraceFloodToFile(benchmark::State& bench) {
  const std::string path = (std::filesystem::temp_directory_path() / "bench_trace.txt").string();
  floodInto(bench, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_TraceFloodToFile);

void BM_TraceFloodFormatOnly(benchmark::State& bench) { floodInto(bench, "/dev/null"); }
BENCHMARK(BM_TraceFloodFormatOnly);

}  // namespace

BENCHMARK_MAIN();
