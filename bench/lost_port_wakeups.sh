#!/usr/bin/env bash
# What a lost local port costs and how soon it is back: Quillon on quillon-sim's pty, the
# pty unplugged (SIGUSR1), then, after a settling time in which the reopen attempts reach
# their longest spacing, Quillon's wake-ups (voluntary context switches in
# /proc/PID/status) counted for SECONDS; then the pty plugged in again (SIGUSR2) and the
# time until the title shows the port again.
# Usage: bench/lost_port_wakeups.sh path/to/quillon path/to/quillon-sim [SECONDS] [ROUNDS]
set -euo pipefail
QUILLON=$(realpath "${1:?path of quillon}")
SIM=$(realpath "${2:?path of quillon-sim}")
SECONDS_SAMPLED=${3:-20}
ROUNDS=${4:-3}
dir=$(mktemp -d)
T=(tmux -L "lostbench-$$" -f /dev/null)
sim=
cleanup() {
  "${T[@]}" kill-server 2>/dev/null || true
  [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$dir
until_true() { local end=$((SECONDS + $1)); shift; while ! "$@"; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.01; done; }
title_has() { "${T[@]}" display -pt b '#{pane_title}' | grep -q -- "$1"; }
switches() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/status"; }
now_ms() { date +%s%3N; }

"$SIM" --pty --link "$dir/port" --replug 86400000 > "$dir/sim.out" 2>&1 &
sim=$!
until_true 60 grep -q '^/dev/' "$dir/sim.out"
"${T[@]}" new-session -d -s b -x 100 -y 30 "cd $dir && exec env -u DISPLAY $QUILLON -C$dir/port -B115200"
until_true 60 title_has '115200 baud'
pid=$("${T[@]}" display -pt b '#{pane_pid}')
printf '%-6s %12s %14s\n' round "wake-ups/s" "back after ms"
for round in $(seq "$ROUNDS"); do
  kill -USR1 "$sim"
  until_true 60 title_has disconnected
  sleep 6
  a=$(switches "$pid")
  sleep "$SECONDS_SAMPLED"
  b=$(switches "$pid")
  start=$(now_ms)
  kill -USR2 "$sim"
  until_true 60 title_has '115200 baud'
  back=$(($(now_ms) - start))
  printf '%-6s %12.2f %14s\n' "$round" "$(echo "($b - $a) / $SECONDS_SAMPLED" | bc -l)" "$back"
done
