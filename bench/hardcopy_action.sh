#!/usr/bin/env bash
# Whole-process timing of an unattended hardcopy: `quillon --hardcopy x.png` (and x.bmp
# beside it, A/B) of an 800x480 colour module that quillon-sim paces at 921600 baud with
# a run-length coded reply. The time counts the whole process: start-up, the port, the
# identification, the read and the file. Held against the line time of the reply's
# bytes (bytes x 10 / baud) plus the fixed waits of the run (300 ms identification,
# 100 ms before the first poll); prints the medians and their ratio.
# Usage: bench/hardcopy_action.sh path/to/quillon path/to/quillon-sim [runs]
set -euo pipefail
QUILLON=$(realpath "${1:?path of quillon}")
SIM=$(realpath "${2:?path of quillon-sim}")
RUNS=${3:-5}
BAUD=921600
FIXED_MS=400
dir=$(mktemp -d)
sim_pid=0
cleanup() { [ "$sim_pid" = 0 ] || kill "$sim_pid" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
export XDG_RUNTIME_DIR=$dir

"$SIM" --pty --link "$dir/tty" --module vPANTFT800x480 --pattern --coding rle \
  --baud "$BAUD" --log "$dir/sim.log" > "$dir/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 600); do grep -q '^/dev/' "$dir/sim.out" && break; sleep 0.1; done
grep -q '^/dev/' "$dir/sim.out" || { echo "quillon-sim did not start" >&2; exit 1; }

printf '%-5s %10s %12s %22s %10s %7s\n' file "reply B" "line+waits s" "wall s" "median s" ratio
for ext in png bmp; do
  times=()
  for _ in $(seq "$RUNS"); do
    : > "$dir/sim.log"
    start=$(date +%s.%N)
    setsid -w "$QUILLON" -C"$dir/tty" -B$BAUD --quiet --hardcopy "$dir/x.$ext" < /dev/null ||
      { echo "quillon ended with $?" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  bytes=$(sed -n 's/^screen reply \([0-9]*\) bytes$/\1/p' "$dir/sim.log" | tail -1)
  line=$(echo "scale=3; $bytes * 10 / $BAUD + $FIXED_MS / 1000" | bc)
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")
  printf '%-5s %10d %12.3f %22s %10.3f %7.2f\n' "$ext" "$bytes" "$line" \
    "$(printf '%.2f,' "${times[@]}" | sed 's/,$//')" "$median" "$(echo "scale=3; $median / $line" | bc)"
done
