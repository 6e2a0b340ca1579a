// Rate of decoding a colour module's screen reply (800 x 480, RGB565) into the picture,
// plain and run-length coded, in the pieces a 10 ms tick takes from a 921600-baud line.
// The counter x_line_rate (shown per second of CPU time) says how many times faster than that line the decoding is
// (the line moves 92160 bytes a second: 10 bit times a byte).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hardcopy/screen_read.h"

namespace {

using namespace quillon::hardcopy;

constexpr int kRow = 17;
constexpr int kWidth = 800, kHeight = 480;
constexpr double kLineBytesPerSecond = 921600.0 / 10;
constexpr size_t kTickPiece = 922;

// A screen of text-like content: long runs of paper with short strokes of ink.
uint16_t pixelAt(int x, int y) {
  const bool ink = ((x / 3 + y / 5) % 11 == 0) && (y % 16 < 12);
  return ink ? 0x001F : static_cast<uint16_t>(0xFFFF - (y / 60) * 0x0841);
}

std::vector<uint8_t> reply(bool runLength) {
  std::vector<uint8_t> r(30, 0);
  r[29] = runLength ? 1 : 0;
  for (int y = 0; y < kHeight; ++y) {
    int x = 0;
    while (x < kWidth) {
      const uint16_t p = pixelAt(x, y);
      if (!runLength) {
        r.push_back(static_cast<uint8_t>(p));
        r.push_back(static_cast<uint8_t>(p >> 8));
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < kWidth && run < 128 && pixelAt(x + run, y) == p) ++run;
      if (run >= 2) {
        r.insert(r.end(), {static_cast<uint8_t>(0x80 | (run - 1)), static_cast<uint8_t>(p),
                           static_cast<uint8_t>(p >> 8)});
      } else {
        r.insert(r.end(), {0x00, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)});
      }
      x += run;
    }
  }
  return r;
}

void decodeColourScreen(benchmark::State& state, bool runLength) {
  const std::vector<uint8_t> bytes = reply(runLength);
  HardcopyState s;
  DibImage picture;
  allocateScreenRead(s, kRow, kWidth, kHeight);
  createDib(picture, kWidth, kHeight, pictureDepth(kRow));
  for (auto _ : state) {
    startScreenRead(s);
    for (size_t at = 0; at < bytes.size(); at += kTickPiece) {
      const size_t n = std::min(kTickPiece, bytes.size() - at);
      std::memcpy(receiveRoom(s), bytes.data() + at, n);
      benchmark::DoNotOptimize(decodeReceived(s, picture, n));
    }
    if (!screenComplete(s)) state.SkipWithError("reply not complete");
  }
  const double perSecond = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["reply_bytes"] = perSecond;
  state.counters["x_line_rate"] = benchmark::Counter(
      perSecond / kLineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeColourPlain(benchmark::State& state) { decodeColourScreen(state, false); }
void BM_DecodeColourRunLength(benchmark::State& state) { decodeColourScreen(state, true); }

BENCHMARK(BM_DecodeColourPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeColourRunLength)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
