// What a screen-test run's results cost beyond its hardcopies: 50 comparisons of
// 800x480 screens kept in the report folder (the picture, the reference and the diff of
// each), the JUnit file and the page. The hardcopies as PNG files are kept as they are;
// as .bmp files they are written anew as PNG, the dearer case.
//
//   bench_results [--benchmark_filter=...]   (works in $TMPDIR/bench_results)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "automation/results.h"
#include "hardcopy/dib_image.h"
#include "hardcopy/picture_file.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

constexpr int kScreens = 50;

// A screen with text-like detail in every row, so that PNG compression has work to do.
hardcopy::RgbPicture screen(int seed) {
  hardcopy::RgbPicture p;
  p.width = 800;
  p.height = 480;
  p.rgb.resize(size_t{800} * 480 * 3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * 800 + static_cast<size_t>(x)) * 3];
      const bool ink = ((x / 3 + y / 5 + seed) % 7) < 2 && (y % 16) < 12;
      px[0] = ink ? 0 : static_cast<uint8_t>(x / 4);
      px[1] = ink ? 0 : static_cast<uint8_t>(y / 2);
      px[2] = ink ? 0 : 160;
    }
  return p;
}

struct Suite {
  fs::path dir;
  std::vector<ComparisonRecord> records;
};

Suite makeSuite(bool bitmaps) {
  Suite s;
  s.dir = fs::temp_directory_path() / (bitmaps ? "bench_results_bmp" : "bench_results_png");
  fs::remove_all(s.dir);
  fs::create_directories(s.dir);
  for (int i = 0; i < kScreens; ++i) {
    const std::string stem = (s.dir / ("screen" + std::to_string(i))).string();
    const hardcopy::RgbPicture now = screen(i);
    hardcopy::RgbPicture ref = now;
    for (size_t k = 0; k < 300; ++k) ref.rgb[k * 3] = 255;  // a clock's worth of change
    hardcopy::writePngFile(ref, stem + "-ref.png");
    std::string picture = stem + ".png";
    if (bitmaps) {
      picture = stem + ".bmp";
      hardcopy::DibImage image;
      hardcopy::createDib(image, now.width, now.height, 24);
      for (int y = 0; y < now.height; ++y)
        for (int x = 0; x < now.width; ++x)
          for (int c = 0; c < 3; ++c) {
            const size_t at = (static_cast<size_t>(y) * 800 + static_cast<size_t>(x)) * 3;
            image.row(y)[x * 3 + c] = now.rgb[at + 2 - static_cast<size_t>(c)];  // stored blue first
          }
      hardcopy::writeBmpFile(image, picture);
    } else {
      hardcopy::writePngFile(now, picture);
    }
    s.records.push_back(compareScreens(picture, stem + "-ref.png", CompareOptions{{{0, 0, 300, 1}}, 1, 0}));
  }
  return s;
}

void writeResults(benchmark::State& bench, bool bitmaps) {
  const Suite suite = makeSuite(bitmaps);
  const std::string report = (suite.dir / "report").string();
  const std::string junit = (suite.dir / "results.xml").string();
  for (auto _ : bench) {
    RunResults results(report);
    results.run.started = localTimestamp();
    for (const ComparisonRecord& c : suite.records) {
      TestRecord t;
      t.name = c.name;
      t.kind = "compare";
      t.outcome = c.passed() ? TestRecord::Outcome::Passed : TestRecord::Outcome::Failed;
      t.message = c.message;
      t.comparison = c;
      results.add(std::move(t));
    }
    std::string why;
    if (!writeJunitFile(results, junit, why) || !writeReportPage(results, report, why)) {
      bench.SkipWithError(why.c_str());
      break;
    }
  }
  fs::remove_all(suite.dir);
}

void BM_Results50ScreensPng(benchmark::State& bench) { writeResults(bench, false); }
BENCHMARK(BM_Results50ScreensPng)->Unit(benchmark::kMillisecond);
void BM_Results50ScreensBmp(benchmark::State& bench) { writeResults(bench, true); }
BENCHMARK(BM_Results50ScreensBmp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
