#!/usr/bin/env bash
# CTRL+F1 with the preview tool running (quillon-sim --preview-tool): Quillon closes
# its port, hands it over with TakeHardcopy (port and baud rate), waits while the tool
# works with it, and takes it back.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim sim.out --pty --link "$E2E_DIR/ttySIM" --screen-file "$E2E_DIR/screen.txt"
run_sim tool.out --preview-tool 2 --idle --log "$E2E_DIR/tool.log"

start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON -C$E2E_DIR/ttySIM -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM([0-9]+): 115200 baud'
port=$(pane_title | sed -E 's/^Quillon - COM([0-9]+):.*/\1/')

keys C-F1
wait_title 'Quillon - COM[0-9]+: closed for Hardcopy'
wait_file "$E2E_DIR/tool.log" "^message 1080 $port 115200 -> 1\$"
wait_title '^Quillon - COM[0-9]+: 115200 baud' 15
keys 'a' Enter
wait_file "$E2E_DIR/screen.txt" '^a$'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS hardcopy_handoff"
