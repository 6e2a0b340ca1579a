#!/usr/bin/env bash
# Whole-process comparison: a flood written at full speed into one end of a pty pair
# while the terminal on the other end captures to a file. Runs Quillon (capture with
# CTRL+F10) and picocom (--logfile) on the same data in one run and prints the times,
# whether every byte arrived in order, and the ratio.
# Usage: bench/flood_capture.sh path/to/quillon [megabytes]
set -euo pipefail
QUILLON=${1:?path of quillon}
MB=${2:-20}
command -v picocom >/dev/null && command -v socat >/dev/null && command -v tmux >/dev/null ||
  { echo "needs picocom, socat and tmux" >&2; exit 1; }
dir=$(mktemp -d)
T=(tmux -L "flood-$$" -f /dev/null)
cleanup() { "${T[@]}" kill-server 2>/dev/null || true; kill "${socat_pid:-0}" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
head -c $((MB * 1000000)) /dev/urandom > "$dir/flood"
size=$(stat -c %s "$dir/flood")

run() {  # name, command line, key sequence that starts capture
  local name=$1 cmd=$2 out=$3
  socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" 2>/dev/null & socat_pid=$!
  for _ in $(seq 50); do [ -e "$dir/b" ] && break; sleep 0.1; done
  "${T[@]}" new-session -d -s f -x 100 -y 30 "$cmd; sleep 60"
  sleep 1.5
  if [ "$name" = quillon ]; then
    "${T[@]}" send-keys -t f C-F10; sleep 0.5
    "${T[@]}" send-keys -t f "$out" Enter; sleep 0.5
  fi
  local start end got
  start=$(date +%s.%N)
  cat "$dir/flood" > "$dir/b"
  for _ in $(seq 3000); do
    got=$(stat -c %s "$out" 2>/dev/null || echo 0)
    [ "$got" -ge "$size" ] && break
    sleep 0.02
  done
  end=$(date +%s.%N)
  local same=no; cmp -s "$dir/flood" "$out" && same=yes
  printf '%-8s %6.2f s  %9d of %d bytes  identical=%s\n' "$name" "$(echo "$end - $start" | bc)" "$got" "$size" "$same"
  echo "$end - $start" | bc > "$dir/$name.time"
  "${T[@]}" kill-server 2>/dev/null || true
  kill $socat_pid 2>/dev/null || true; wait $socat_pid 2>/dev/null || true
  rm -f "$dir/a" "$dir/b"
}
run quillon "$QUILLON -C$dir/a -B921600" "$dir/quillon.cap"
run picocom "picocom -q -b 921600 --logfile $dir/picocom.cap $dir/a" "$dir/picocom.cap"
echo "ratio quillon/picocom: $(echo "scale=2; $(cat "$dir/quillon.time") / $(cat "$dir/picocom.time")" | bc)"
