#!/usr/bin/env bash
# Builds Quillon and runs every test: the plain build, the sanitizer build, the
# portable unit tests cross-built for Windows under wine, the fuzz targets, and the
# Debian package (built, installed on this machine, run and removed again; skipped
# without root or sudo). Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install "${quillon_packages_base[@]}" "${quillon_packages_test[@]}" \
  "${quillon_packages_package[@]}"
jobs=$(nproc)

echo "== plain build: configuring"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_BENCH=ON >/dev/null
echo "== plain build: compiling"
cmake --build build/test -j "$jobs"
echo "== plain build: running the tests"
(cd build/test && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build (ASan + UBSan): configuring"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON >/dev/null
echo "== sanitizer build: compiling"
cmake --build build/asan -j "$jobs"
echo "== sanitizer build: running the tests"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^e2e\.')

echo "== Windows build (mingw-w64) under wine"
bash scripts/wine-tests.sh

echo "== fuzz targets build (clang, libFuzzer): configuring"
CXX=clang++ cmake -S . -B build/fuzz -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF >/dev/null
echo "== fuzz targets build: compiling"
cmake --build build/fuzz -j "$jobs"

echo "== Debian package: building it, installing it here, running it, removing it"
bash scripts/deb-test.sh
echo "== all tests passed"
