#!/usr/bin/env bash
# Cross-builds the portable core and its unit tests for Windows and runs them under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/mingw -j "$(nproc)" --target quillon_unit_tests
export WINEPREFIX="$PWD/build/mingw/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 300 wine wineboot -i >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
fi
status=0
timeout 600 wine build/mingw/tests/quillon_unit_tests.exe --gtest_brief=1 || status=$?
timeout 30 wineserver -k || true
exit $status
