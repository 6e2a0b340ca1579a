#!/usr/bin/env bash
# A port and a simulator window at once (quillon -C.. -B.. NAME): every typed key goes
# to both modules, and what both send back is shown.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim pty.out --pty --link "$E2E_DIR/ttySIM" --echo --screen-file "$E2E_DIR/pty.txt"
run_sim win.out --window bothSIM --module BRD160x128 --screen-file "$E2E_DIR/win.txt" --echo

start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON -C$E2E_DIR/ttySIM -B115200 bothSIM; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
sleep 0.5
keys 'q' Enter  # few keys at once: 13 events or more count as a pasted file name
wait_file "$E2E_DIR/pty.txt" '^q$'
wait_file "$E2E_DIR/win.txt" '^q$'
# Typed once, echoed by each module: three q on the screen.
for _ in $(seq 50); do [ "$(screen | grep -o q | wc -l)" -ge 3 ] && break; sleep 0.1; done
[ "$(screen | grep -o q | wc -l)" -ge 3 ] || fail "not both modules' echoes were shown"

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS sim_both_targets"
