// What a screen test's comparison costs: two 800 x 480 colour pictures, three rectangles
// left out (a clock, a counter, a status line) and a tolerance of 2 levels, with a few
// hundred pixels that differ. The pixel loop alone (PixelLoop), and the whole comparison
// of two PNG files as --compare makes it: both read, compared, the marked differences
// written (Files).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "automation/screen_test.h"
#include "hardcopy/picture_file.h"

namespace {

using namespace quillon;

constexpr int kWidth = 800, kHeight = 480;

// A screen of text-like content on a shaded paper; the reference one level off here and
// there (dithering) and with a block of other text.
hardcopy::RgbPicture screen(bool reference) {
  hardcopy::RgbPicture p{kWidth, kHeight, std::vector<uint8_t>(static_cast<size_t>(kWidth * kHeight * 3))};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool ink = ((x / 3 + y / 5) % 11 == 0) && (y % 16 < 12);
      uint8_t* px = &p.rgb[3 * static_cast<size_t>(y * kWidth + x)];
      px[0] = ink ? 0 : static_cast<uint8_t>(255 - y / 4);
      px[1] = ink ? 0 : static_cast<uint8_t>(250 - y / 4);
      px[2] = ink ? 160 : 240;
      if (reference && (x + y) % 7 == 0) px[1] = static_cast<uint8_t>(px[1] ^ 1);
      if (reference && x >= 400 && x < 420 && y >= 200 && y < 220) px[0] = static_cast<uint8_t>(~px[0]);
    }
  }
  return p;
}

const std::vector<ScreenRect> kMasks = {{700, 0, 100, 24}, {0, 456, 800, 24}, {380, 190, 30, 20}};

void PixelLoop(benchmark::State& state) {
  const hardcopy::RgbPicture now = screen(false), ref = screen(true);
  std::vector<hardcopy::PictureRect> masks;
  for (const ScreenRect& m : kMasks) masks.push_back({m.x, m.y, m.width, m.height});
  long differing = 0;
  for (auto _ : state) {
    const hardcopy::PictureDifference d = hardcopy::comparePictures(now, ref, 2, masks);
    differing = d.differing;
    benchmark::DoNotOptimize(d.marked.rgb.data());
  }
  state.counters["differing"] = static_cast<double>(differing);
}
BENCHMARK(PixelLoop)->Unit(benchmark::kMillisecond);

void Files(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("quillon_bench_compare_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string now = (dir / "now.png").string(), ref = (dir / "ref.png").string();
  hardcopy::writePngFile(screen(false), now);
  hardcopy::writePngFile(screen(true), ref);
  CompareOptions options;
  options.masks = kMasks;
  options.tolerance = 2;
  long differing = 0;
  for (auto _ : state) {
    const ComparisonRecord r = compareScreens(now, ref, options);
    differing = r.differing;
    if (r.diff.empty()) state.SkipWithError("no marked differences written");
  }
  state.counters["differing"] = static_cast<double>(differing);
  std::filesystem::remove_all(dir);
}
BENCHMARK(Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
