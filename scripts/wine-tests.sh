#!/usr/bin/env bash
# Cross-builds the portable core and its unit tests for Windows (mingw-w64, static) and
# runs them under wine. The wine prefix lives in the build folder, so nothing outside
# the tree is touched; every wine call is bounded by a time-out.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install g++-mingw-w64-x86-64-posix wine64 wine
start=$SECONDS
build=build/mingw

cmake -S . -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILLON_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillon_unit_tests
echo "== cross build took $((SECONDS - start)) s"

# Debian 12 ships no wine64 command; "wine" starts 64-bit programs in a 64-bit prefix.
export WINEPREFIX="$PWD/$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the wine prefix"
  timeout 300 wine wineboot -i >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
fi
run=$SECONDS
status=0
timeout 600 wine "$build/tests/quillon_unit_tests.exe" --gtest_brief=1 || status=$?
echo "== unit tests under wine took $((SECONDS - run)) s (all: $((SECONDS - start)) s), exit $status"
exit $status
