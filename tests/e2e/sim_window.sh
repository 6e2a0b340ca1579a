#!/usr/bin/env bash
# Quillon in tmux with quillon-sim as a simulator window on the message bus: typed
# keys reach the simulated screen (CR followed by LF), the module's echo comes back
# through the receive messages, and the simulator's input codes are sent on; the trace
# shows the bytes both ways as a port's.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim sim.out --window e2eSIM --module BRD240x128 --echo --input z --screen-file "$E2E_DIR/screen.txt" \
  --log "$E2E_DIR/sim.log"

start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON --trace $E2E_DIR/sim.trace e2eSIM; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title 'Quillon - ZR e2eSIM simulator'
# The simulator's input code z is sent on like a typed key, so it reaches the screen too.
wait_file "$E2E_DIR/screen.txt" '^z$'
keys 'Hi' Enter  # few keys at once: 13 events or more count as a pasted file name
wait_file "$E2E_DIR/screen.txt" '^zHi$'
# Each key shows twice: typed, and echoed back by the simulated module.
echoed() { [ "$(screen | grep -o '[zHi]' | wc -l)" -ge 6 ]; }
for _ in $(seq 50); do echoed && break; sleep 0.1; done
echoed || fail "the simulator's echo did not show"

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
grep -q '\* trace started: .*, simulator e2eSIM$' "$E2E_DIR/sim.trace" || fail "trace: $(head -c 2000 "$E2E_DIR/sim.trace")"
# What went to the simulator and what came back, in the order of the trace.
traced() { sed -nE "s/^[0-9-]+ [0-9:.]+ $1 ([0-9A-F ]+).*/\1/p" "$E2E_DIR/sim.trace" | tr -d '\n '; }
[ "$(traced '>')" = 7A48690D0A ] || fail "sent in the trace: $(traced '>') in $(head -c 2000 "$E2E_DIR/sim.trace")"
[ "$(traced '<')" = 7A48690D0A ] || fail "received in the trace: $(traced '<') in $(head -c 2000 "$E2E_DIR/sim.trace")"
echo "PASS sim_window"
