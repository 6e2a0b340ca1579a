#!/usr/bin/env bash
# Builds Quillon and runs every test: the plain build, the sanitizer build, the Windows
# build (quillon.exe, its tests and its zip) under wine, and a short run of every fuzz
# target. Every build treats warnings as errors. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install "${quillon_packages_base[@]}" "${quillon_packages_test[@]}"
jobs=$(nproc)

echo "== plain build"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_BENCH=ON -DQUILLON_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
(cd build/test && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_WERROR=ON >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^e2e\.')

echo "== Windows build (mingw-w64) under wine"
bash scripts/wine-tests.sh

echo "== fuzz targets (clang, libFuzzer): build, then a short run of each"
CXX=clang++ cmake -S . -B build/fuzz -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF -DQUILLON_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
# A smoke run, not a campaign: it catches a target that crashes or leaks on what it
# finds in a few seconds. The corpus grows between runs in build/fuzz/corpus.
fuzz_seconds=${QUILLON_FUZZ_SECONDS:-15}
for target in build/fuzz/fuzz/fuzz_* build/fuzz/sim/fuzz_*; do
  [ -x "$target" ] && [ -f "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "build/fuzz/corpus/$name"
  echo "-- $name, ${fuzz_seconds} s"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "build/fuzz/corpus/$name" \
    > "build/fuzz/$name.log" 2>&1 || { tail -40 "build/fuzz/$name.log"; exit 1; }
done
echo "== all tests passed"
