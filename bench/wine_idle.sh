#!/usr/bin/env bash
# Idle wake-ups of quillon.exe under wine: the program on COM7 (a pty of quillon-sim),
# nobody typing, first in Raw, then in the small protocol (SHIFT+F8), then with no port
# open at all ("closed": an editor, quillon-sim.exe --editor, takes the port for a few
# seconds while COM7 is unmapped, so that the reopen attempts give up, and then goes
# away; wine does not keep a COM port to the program that opened it, so holding it
# would not do).
#
# Two figures per mode:
#  * voluntary context switches of the main thread (the Linux thread whose id is the
#    process id, where the main loop runs). Under wine nearly every Win32 call is a
#    round trip to wineserver and counts as one, so this is wine's cost per pass far
#    more than the loop's sleeps;
#  * with strace (the same seconds, traced): the loop's passes per second, counted as the
#    failing modem-status ioctls: a pty cannot report modem lines, and every idle pass
#    asks once whether the port is lost (in Small the CTS waits of the polls ask too;
#    with no port nobody asks: "-"). strace slows the process, so this is a rough figure.
#
# Usage (after scripts/wine-tests.sh has built everything and made its prefix):
#   QUILLON_EXE=build/mingw/src/quillon.exe QUILLON_SIM=build/wine-native/sim/quillon-sim \
#   QUILLON_SIM_EXE=build/mingw/sim/quillon-sim.exe WINEPREFIX=$PWD/build/mingw/wineprefix \
#   bash bench/wine_idle.sh [seconds]
set -euo pipefail
export QUILLON_EXE=$(realpath "${QUILLON_EXE:?path of quillon.exe}")
export QUILLON_SIM=$(realpath "${QUILLON_SIM:?path of quillon-sim}")
export QUILLON_SIM_EXE=$(realpath "${QUILLON_SIM_EXE:?path of quillon-sim.exe}")
export WINEPREFIX=$(realpath "${WINEPREFIX:?the wine prefix}")
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
seconds=${1:-20}
. "$(dirname "$0")/../tests/wine/lib.bash"

. "$(dirname "$0")/wine_switches.bash"
measure() {  # NAME PID
  local a b passes="-"
  a=($(switches "$2"))
  sleep "$seconds"
  b=($(switches "$2"))
  if command -v strace > /dev/null; then
    timeout -s INT "$seconds" strace -c -e trace=ioctl -p "$2" -o "$E2E_DIR/strace.txt" 2> /dev/null || true
    passes=$(awk -v s="$seconds" '$NF == "ioctl" && NF == 6 { p = $5 / s } END { if (p) printf "%.1f", p; else print "-" }' "$E2E_DIR/strace.txt")
  fi
  awk -v n="$1" -v s="$seconds" -v m0="${a[0]}" -v m1="${b[0]}" -v t0="${a[1]}" -v t1="${b[1]}" -v p="$passes" \
    'BEGIN { printf "%-6s main thread %7.1f switches/s   whole process %7.1f/s   loop passes (traced) %s/s\n", n, (m1 - m0) / s, (t1 - t0) / s, p }'
}

start_sim module
com_map 7 "$E2E_DIR/module"
wine_pane -C7 -B115200
wait_title '^Quillon - COM7: 115200 baud' 60
pid=$(quillon_exe_pid -C7)
sleep 2
echo "quillon.exe under wine, idle ${seconds} s per mode on COM7 (quillon-sim)"
measure Raw "$pid"
keys S-F8
wait_title 'smallprotocol' 30
sleep 1
measure Small "$pid"
keys S-F8
wait_title '115200 baud  \[ASCII\]$' 30
(cd "$E2E_DIR" && exec timeout 300 wine "$QUILLON_SIM_EXE" --editor 4 > "$E2E_DIR/editor.out" 2>&1) &
editor=$!
E2E_PIDS+=($editor)
wait_title 'closed for Compiler' 60
rm -f "$WINEPREFIX/dosdevices/com7"
# Twenty attempts half a second apart; then the port stays closed.
for _ in $(seq 60); do screen | grep -q 'Timeout' && break; keys x; sleep 1; done
kill "$editor"
wait "$editor" 2> /dev/null || true
sleep 3
measure Closed "$pid"
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
