#!/usr/bin/env bash
# Whole-process hardcopy timing: quillon-sim plays an 800x480 colour module (768000
# bytes of screen data) paced at 921600 baud; Quillon, at the same rate, takes the
# hardcopy with CTRL+F1. Measured: wall time from the key to the complete Hardcopy.bmp,
# against the line time of the reply (bytes x 10 / baud) plus the fixed waits of the
# run (300 ms identification, 100 ms before the first poll), for a plain and a
# run-length coded reply. Prints both and their ratio.
# Usage: bench/hardcopy_whole.sh path/to/quillon path/to/quillon-sim [runs]
set -euo pipefail
QUILLON=$(realpath "${1:?path of quillon}")
SIM=$(realpath "${2:?path of quillon-sim}")
RUNS=${3:-3}
BAUD=921600
FIXED_MS=400
command -v tmux >/dev/null || { echo "needs tmux" >&2; exit 1; }
dir=$(mktemp -d)
run=0
T=(tmux -L "hcbench-$$-$run" -f /dev/null)
sim_pid=0
cleanup() { "${T[@]}" kill-server 2>/dev/null || true; [ "$sim_pid" = 0 ] || kill "$sim_pid" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
export XDG_RUNTIME_DIR=$dir
want=$((14 + 40 + 2400 * 480))  # the 24-bit file of an 800x480 screen

until_true() {  # seconds, command...: polls every 10 ms
  local end=$((SECONDS + $1))
  shift
  while ! "$@"; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.01; done
}
pane_has() { "${T[@]}" capture-pane -pt b | grep -q -- "$1"; }
file_complete() { [ "$(stat -c %s "$dir/Hardcopy.bmp" 2>/dev/null || echo 0)" -ge "$want" ]; }

printf '%-6s %10s %12s %10s %10s %7s\n' coding "reply B" "line+waits s" "wall s" "median s" ratio
for coding in plain rle; do
  "$SIM" --pty --link "$dir/tty" --module vPANTFT800x480 --pattern --coding "$coding" \
    --baud "$BAUD" --log "$dir/sim.log" > "$dir/sim.out" 2>&1 &
  sim_pid=$!
  until_true 60 grep -q '^/dev/' "$dir/sim.out" || { echo "quillon-sim did not start: $(cat "$dir/sim.out")" >&2; exit 1; }
  times=()
  for _ in $(seq "$RUNS"); do
    # A fresh terminal (and tmux server) for each run: it starts without a message
    # waiting for a key.
    run=$((run + 1))
    T=(tmux -L "hcbench-$$-$run" -f /dev/null)
    rm -f "$dir"/Hardcopy*.bmp
    "${T[@]}" new-session -d -s b -x 100 -y 30 \
      "cd $dir && env -u DISPLAY -u WAYLAND_DISPLAY $QUILLON -C$dir/tty -B$BAUD; sleep 600"
    until_true 60 pane_has 'F1=\$01' || { echo "quillon did not start: $("${T[@]}" capture-pane -pt b)" >&2; exit 1; }
    sleep 1  # settled: its start-up traffic is over
    : > "$dir/sim.log"
    start=$(date +%s.%N)
    "${T[@]}" send-keys -t b C-F1
    until_true 120 file_complete || { echo "no complete Hardcopy.bmp" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
    "${T[@]}" kill-server 2>/dev/null || true
  done
  bytes=$(sed -n 's/^screen reply \([0-9]*\) bytes$/\1/p' "$dir/sim.log" | tail -1)
  line=$(echo "scale=3; $bytes * 10 / $BAUD + $FIXED_MS / 1000" | bc)
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")
  printf '%-6s %10d %12.3f %10s %10.3f %7.2f\n' "$coding" "$bytes" "$line" \
    "$(printf '%.2f,' "${times[@]}" | sed 's/,$//')" "$median" "$(echo "scale=3; $median / $line" | bc)"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=0
done
