#!/usr/bin/env bash
# Cross-builds Quillon for Windows (mingw-w64, static): quillon.exe, the portable unit
# tests and the tests of the Win32 backend, and the zip a Windows user downloads. Runs
# the tests under wine, then the whole-program tests (tests/wine/*.sh): quillon.exe in a
# tmux pane, its COM ports mapped to pseudo-terminals of quillon-sim. One wine prefix for
# the run, inside the build folder; every wine call is bounded by a time-out.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install g++-mingw-w64-x86-64-posix wine64 wine tmux socat cmake g++ make ser2net iproute2 python3 xvfb xdotool x11-utils dpkg-dev
start=$SECONDS
build=build/mingw
native=build/wine-native
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
jobs=${QUILLON_JOBS:-$(nproc)}

# Lua and pugixml for quillon.exe are compiled from Debian's source packages, fetched
# once into the build tree (apt-get source; a deb-src entry is added when apt has none).
sources=build/mingw-sources
bash scripts/cross-sources.sh "$sources"
cmake -S . -B "$build" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILLON_WERROR=ON -DQUILLON_CROSS_SOURCES="$PWD/$sources" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target quillon quillon-sim quillon_unit_tests quillon_win32_tests \
  quillon_test_dialog_probe
# The zip must come out under its own name: a missing one fails the run.
(cd "$build" && rm -f quillon-*-win64.zip && cpack -G ZIP >/dev/null &&
  zip=$(ls "$PWD"/quillon-*-win64.zip) && echo "== package: $zip")
# Every simulator the chooser offers must be in the zip, or picking it starts nothing.
listing=$(cd "$build" && cmake -E tar tf quillon-*-win64.zip)
for name in quillon quillon-sim $(sed -n 's/^\[\([^]]*\)\].*/\1/p' simulator.ini); do
  grep -q "/$name\.exe\$" <<<"$listing" || { echo "== the zip lacks $name.exe"; exit 1; }
done
# quillon-sim plays the module on the Linux side of the pseudo-terminals; the Linux
# quillon writes the hardcopies the Windows ones are compared with.
# QUILLON_NATIVE_BUILD names a Linux build folder configured before (the test run's
# plain build): only brought up to date, instead of a second build of the same code.
if [ -n "${QUILLON_NATIVE_BUILD:-}" ] && [ -f "$QUILLON_NATIVE_BUILD/CMakeCache.txt" ]; then
  native=$QUILLON_NATIVE_BUILD
else
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TESTS=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$native" -j "$jobs" --target quillon-sim quillon
echo "== builds took $((SECONDS - start)) s"

# Debian 12 ships no wine64 command; "wine" starts 64-bit programs in a 64-bit prefix.
export WINEPREFIX="$PWD/$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the wine prefix"
  timeout 300 wine wineboot -i >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
fi
# Windows without a display: wine's null display driver (windows, painting, clipboard).
timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
# One server for the whole run, so each program starts without its own set-up; what it
# prints (it dumps its state when a pseudo-terminal hangs up) goes to a log, not into
# the panes of the tests.
timeout 30 wineserver -k >/dev/null 2>&1 || true
wineserver -p 600 2>>"$build/wineserver.log" &

run=$SECONDS
status=0
# QUILLON_WINE_UNITS=0 skips the unit tests, e.g. while mending one whole-program test.
if [ "${QUILLON_WINE_UNITS:-1}" != 0 ]; then
  timeout 600 wine "$build/tests/quillon_unit_tests.exe" --gtest_brief=1 || status=$?
  echo "== portable unit tests under wine: exit $status"
  # The backend's tests need a console: "script" gives them a terminal for wine's console.
  s=0
  rm -f "$build/tests/win32.xml"
  (cd "$build/tests" && timeout 600 script -qec "wine ./quillon_win32_tests.exe --gtest_output=xml:win32.xml" \
    /dev/null </dev/null >win32.log 2>&1) || s=$?
  if [ ! -f "$build/tests/win32.xml" ] || grep -q -E '<failure|<skipped' "$build/tests/win32.xml"; then
    grep -o -E 'testcase name="[^"]*"[^>]*>[[:space:]]*<(failure|skipped)[^>]*' "$build/tests/win32.xml" || true
    [ $s -eq 0 ] && s=1
  fi
  echo "== Win32 backend tests under wine: $(grep -o -m1 'tests="[0-9]*" failures="[0-9]*"' "$build/tests/win32.xml" 2>/dev/null), exit $s"
  [ $s -ne 0 ] && status=$s
fi

export QUILLON_EXE="$PWD/$build/src/quillon.exe" QUILLON_SIM="$PWD/$native/sim/quillon-sim" \
  QUILLON_SIM_EXE="$PWD/$build/sim/quillon-sim.exe" QUILLON_WIN_TESTS="$PWD/$build/tests" \
  QUILLON_LINUX="$PWD/$native/src/quillon"
# QUILLON_WINE_SCRIPTS names a few of them to run alone, e.g. while mending one.
for t in ${QUILLON_WINE_SCRIPTS:-tests/wine/*.sh}; do
  s=0
  timeout 400 bash "$t" || s=$?
  [ $s -ne 0 ] && { echo "== FAILED: $t (exit $s)"; status=$s; }
done
echo "== tests under wine took $((SECONDS - run)) s (all: $((SECONDS - start)) s), exit $status"
exit $status
