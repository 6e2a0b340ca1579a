#!/usr/bin/env bash
# A file dropped onto Quillon (its path arriving as a burst of keys) with a simulator
# window as the target: the simulator gets the path and loads the file itself.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim win.out --window fileSIM --module BRD240x128 --screen-file "$E2E_DIR/win.txt" \
  --log "$E2E_DIR/sim.log"
printf 'line one\r\nline two\r\n' > "$E2E_DIR/hello.txt"

start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON fileSIM; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title 'Quillon - ZR fileSIM simulator'
keys -l "$E2E_DIR/hello.txt"  # all at once, as a drop onto the window types it
wait_file "$E2E_DIR/sim.log" "^load $E2E_DIR/hello.txt 20\$"
wait_file "$E2E_DIR/win.txt" '^line two$'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS sim_send_file"
