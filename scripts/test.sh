#!/usr/bin/env bash
# Builds Quillon and runs every test: the plain build, the sanitizer build, and the
# Windows build (quillon.exe, its tests and its zip) under wine. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install "${quillon_packages_base[@]}" "${quillon_packages_test[@]}"
jobs=$(nproc)

echo "== plain build"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_BENCH=ON >/dev/null
cmake --build build/test -j "$jobs"
(cd build/test && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^e2e\.')

echo "== Windows build (mingw-w64) under wine"
bash scripts/wine-tests.sh

echo "== fuzz targets build (clang, libFuzzer)"
CXX=clang++ cmake -S . -B build/fuzz -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
echo "== all tests passed"
