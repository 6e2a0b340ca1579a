#!/usr/bin/env bash
# Quillon in tmux against quillon-sim on a pseudo-terminal: typed text lands on the
# simulated module's screen and the module's echo and replies show in Quillon; the
# small protocol switched on identifies the module in the title; pulling the line
# shows the disconnected title and plugging it in again reconnects.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim sim.out --pty --link "$E2E_DIR/ttySIM" --echo --family omniLC --replug 300 \
  --screen-file "$E2E_DIR/screen.txt" --log "$E2E_DIR/sim.log"
sim=$SIM_PID

start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/ttySIM -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud'
keys 'Hi' Enter  # few keys at once: 13 events or more count as a pasted file name
wait_file "$E2E_DIR/screen.txt" '^Hi$'
# Typed in white, echoed by the module: each letter shows twice (the echo of one key
# may come back before the next key is sent, so the two copies can interleave).
twice() {
  local want=$((2 * ${#1}))
  for _ in $(seq 50); do [ "$(screen | grep -o -- "[$1]" | wc -l)" -ge "$want" ] && return 0; sleep 0.1; done
  fail "the module's echo of '$1' did not show"
}
twice 'Hi'

# Small protocol on: the probe, the omniLC identification, the text in the title.
keys S-F8
wait_title 'omniLC 480x272 V2.1 quillon-sim'
keys 'x' Enter
wait_file "$E2E_DIR/screen.txt" '^x$'
twice x  # typed, then fetched from the module's send buffer
keys S-F8

# The line goes away and comes back.
kill -USR1 "$sim"
wait_title 'Quillon - COM[0-9]+: disconnected'
wait_title '^Quillon - COM[0-9]+: 115200 baud' 15
keys 'ag' Enter
wait_file "$E2E_DIR/screen.txt" '^ag$'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS sim_pty"
