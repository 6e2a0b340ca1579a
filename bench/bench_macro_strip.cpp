// Rate of stripping macro source texts before they go to an omniLC module's SD card:
// an 8-bit source, and a UTF-16 source kept 16-bit or narrowed to 8-bit lines.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "transfer/macro_transfer.h"

namespace {

// About `bytes` of a typical source: indented commands, comments, blank and text lines.
std::vector<uint8_t> source(size_t bytes, bool wide) {
  static const std::string lines[] = {
      "  #YPD'%h:%m:%s'  /** show the clock\r\n",
      "\r\n",
      "/** a section of its own\r\n",
      "    #ODI0\r\n",
      "text that the module never sees\r\n",
      "#MRN</_temp/next.qmc>\r\n",
  };
  std::vector<uint8_t> b;
  if (wide) b = {0xFF, 0xFE};
  for (size_t i = 0; b.size() < bytes; ++i) {
    for (const char c : lines[i % 6]) {
      b.push_back(static_cast<uint8_t>(c));
      if (wide) b.push_back(0);
    }
  }
  return b;
}

void strip(benchmark::State& state, bool wide, int makeAsciiLine) {
  const std::vector<uint8_t> text = source(static_cast<size_t>(state.range(0)), wide);
  size_t kept = 0;
  for (auto _ : state) {
    std::vector<uint8_t> buffer = text;
    kept = quillon::stripMacroText(buffer, makeAsciiLine);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["kept%"] = 100.0 * static_cast<double>(kept) / static_cast<double>(text.size());
}

void BM_Strip8Bit(benchmark::State& s) { strip(s, false, 0); }
void BM_Strip16Bit(benchmark::State& s) { strip(s, true, 0); }
void BM_Strip16BitToAscii(benchmark::State& s) { strip(s, true, 1); }

BENCHMARK(BM_Strip8Bit)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Strip16Bit)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Strip16BitToAscii)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
