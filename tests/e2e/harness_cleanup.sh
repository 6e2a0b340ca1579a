#!/usr/bin/env bash
# A whole-program test stopped from outside leaves nothing behind: a test with a tmux
# pane (a daemon, outside the test's process tree), a program in that pane and one in
# the background is ended by SIGTERM and SIGINT to its process group (as CTRL+C and a
# killed ctest do) and by SIGKILL (as ctest's time-out does). Afterwards no process of
# its run is left and its folder is gone.
. "$(dirname "$0")/lib.bash"
need tmux
lib="$(cd "$(dirname "$0")" && pwd)/lib.bash"
cat > "$E2E_DIR/stopped.sh" <<EOF
. "$lib"
start_pane "sleep 600 & sleep 600"
sleep 600 &
E2E_PIDS+=(\$!)
echo "\$E2E_DIR" > "$E2E_DIR/run.\$1"
while :; do sleep 0.1; done
EOF
# run_of DIR: the processes marked as belonging to the run in DIR.
run_of() { { grep -lsxz "QUILLON_E2E_RUN=$1" /proc/[0-9]*/environ || true; } | sed 's|/proc/\([0-9]*\)/environ|\1|'; }

# Job control: each background job gets a process group of its own, as ctest gives each
# test, and keeps CTRL+C's signal (a shell without it starts background jobs with SIGINT
# ignored, which no trap could take back).
set -m
for signal in TERM INT KILL; do
  bash "$E2E_DIR/stopped.sh" "$signal" < /dev/null > "$E2E_DIR/stopped.$signal.out" 2>&1 &
  group=$!
  wait_file "$E2E_DIR/run.$signal" '^/tmp/' 60
  run=$(cat "$E2E_DIR/run.$signal")
  # The pane's programs are up before the stop.
  for _ in $(seq 300); do [ "$(run_of "$run" | wc -l)" -ge 5 ] && break; sleep 0.1; done
  [ "$(run_of "$run" | wc -l)" -ge 5 ] || fail "the stopped test's processes did not all start: $(run_of "$run")"
  kill "-$signal" -- "-$group"
  for _ in $(seq 300); do [ -z "$(run_of "$run")" ] && [ ! -e "$run" ] && break; sleep 0.1; done
  left=$(run_of "$run" | xargs -r ps -o pid=,args= -p)
  [ -z "$left" ] || fail "SIG$signal left processes of the run: $left"
  [ ! -e "$run" ] || fail "SIG$signal left the run's folder $run"
  wait "$group" 2>/dev/null || true
done
echo "PASS harness_cleanup"
