#!/usr/bin/env bash
# The size of the trace of an idle session in the small protocol: Quillon on quillon-sim's
# pty with --trace, the protocol switched on (SHIFT+F8), nothing typed for SECONDS, then
# the trace stopped (CTRL+F3); prints the trace's lines and bytes.
# Usage: bench/idle_trace.sh path/to/quillon path/to/build [SECONDS] [COPY_OF_THE_TRACE]
# (the build folder holds sim/quillon-sim)
QUILLON=$(realpath "${1:?path of quillon}")
QUILLON_BUILD=$(realpath "${2:?build folder}")
IDLE=${3:-60}
KEEP=${4:-}
. "$(dirname "$0")/../tests/e2e/lib.bash"
"$QUILLON_BUILD/sim/quillon-sim" --pty --link "$E2E_DIR/module" > "$E2E_DIR/sim.out" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 50); do [ -e "$E2E_DIR/module" ] && break; sleep 0.1; done
start_pane "cd $E2E_DIR && $QUILLON --trace $E2E_DIR/line.trace -C$E2E_DIR/module -B115200; sleep 60"
wait_screen 'F1=\$01'
wait_file "$E2E_DIR/line.trace" '\* port opened: '
keys S-F8
wait_title '\[smallprotocol\] .*quillon-sim'
start=$(date +%s%N)
sleep "$IDLE"
keys C-F3
wait_file "$E2E_DIR/line.trace" '\* trace stopped$'
end=$(date +%s%N)
keys M-F4
echo "idle: $(( (end - start) / 1000000 )) ms from the protocol on to the trace stopped"
echo "trace: $(wc -l < "$E2E_DIR/line.trace") lines, $(wc -c < "$E2E_DIR/line.trace") bytes"
[ -z "$KEEP" ] || cp "$E2E_DIR/line.trace" "$KEEP"
