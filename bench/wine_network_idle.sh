#!/usr/bin/env bash
# Idle wake-ups of quillon.exe under wine on a network port: the program reaches
# quillon-sim's pty through ser2net (rfc2217:// on the loopback), nobody types, Raw mode.
# Counts the voluntary context switches of the main thread (where the main loop runs)
# and of the whole process over SECONDS. A loop that polls its connection in 10 ms
# steps shows about a hundred a second and more; one that sleeps on the socket shows
# the one quiet wake-up a second and wine's own.
#
# Usage (after scripts/wine-tests.sh has built everything and made its prefix):
#   QUILLON_EXE=build/mingw/src/quillon.exe QUILLON_SIM=build/wine-native/sim/quillon-sim \
#   WINEPREFIX=$PWD/build/mingw/wineprefix bash bench/wine_network_idle.sh [seconds]
set -euo pipefail
export QUILLON_EXE=$(realpath "${QUILLON_EXE:?path of quillon.exe}")
export QUILLON_SIM=$(realpath "${QUILLON_SIM:?path of quillon-sim}")
export WINEPREFIX=$(realpath "${WINEPREFIX:?the wine prefix}")
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
seconds=${1:-20}
. "$(dirname "$0")/../tests/wine/lib.bash"
SERVER=ser2net
. "$(dirname "$0")/../tests/e2e/serial_server.bash"

. "$(dirname "$0")/wine_switches.bash"

start_sim port
start_server
wine_pane "-Crfc2217://127.0.0.1:$TCP_PORT" -B115200
wait_title '^Quillon - COM[0-9]+: 115200 baud' 60
pid=$(quillon_exe_pid -Crfc2217)
sleep 3
a=($(switches "$pid"))
sleep "$seconds"
b=($(switches "$pid"))
awk -v s="$seconds" -v m0="${a[0]}" -v m1="${b[0]}" -v t0="${a[1]}" -v t1="${b[1]}" \
  'BEGIN { printf "network port, Raw, idle: main thread %7.1f switches/s   whole process %7.1f/s\n", (m1 - m0) / s, (t1 - t0) / s }'
# ALT+F4 still ends the program.
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
