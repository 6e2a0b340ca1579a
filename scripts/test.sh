#!/usr/bin/env bash
# Builds Quillon and runs every test: the plain build, the sanitizer build, the
# Windows build (quillon.exe, its tests and its zip) under wine, a short run of every
# fuzz target, and the Debian package (built, installed on this machine, run and removed
# again; skipped without root or sudo). Every build treats warnings as errors. Installs
# what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install "${quillon_packages_base[@]}" "${quillon_packages_test[@]}" \
  "${quillon_packages_package[@]}"
jobs=$(nproc)

echo "== plain build: configuring"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_BENCH=ON -DQUILLON_WERROR=ON >/dev/null
echo "== plain build: compiling"
cmake --build build/test -j "$jobs"
echo "== plain build: running the tests"
(cd build/test && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build (ASan + UBSan): configuring"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_WERROR=ON >/dev/null
echo "== sanitizer build: compiling"
cmake --build build/asan -j "$jobs"
echo "== sanitizer build: running the tests"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^e2e\.')

echo "== Windows build (mingw-w64) under wine"
bash scripts/wine-tests.sh

echo "== fuzz targets (clang, libFuzzer): configuring"
CXX=clang++ cmake -S . -B build/fuzz -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF -DQUILLON_WERROR=ON >/dev/null
echo "== fuzz targets: compiling"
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

echo "== Debian package: building it, installing it here, running it, removing it"
bash scripts/deb-test.sh
echo "== all tests passed"
