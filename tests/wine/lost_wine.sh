#!/usr/bin/env bash
# quillon.exe under wine when its port goes away for good: the title says
# "disconnected", F12 shows the key overview and ESC comes back to the wait, and ALT+F4
# while it waits for the port ends the program with exit code 0.
. "$(dirname "$0")/lib.bash"
start_sim ttyLOST --echo
com_map 9 "$E2E_DIR/ttyLOST"

wine_pane -C9 -B115200
wait_title '^Quillon - COM9: 115200 baud' 60
kill -USR1 "$SIM_PID"
wait_title 'Quillon - COM9: disconnected' 20
# F12 shows the keys while it waits; ESC comes back to the wait.
keys F12
wait_screen 'Quillon keys and state' 30
keys Escape
wait_screen 'F1=\$01  F2=\$02' 30
wait_title 'Quillon - COM9: disconnected' 20
keys M-F4
wait_file "$E2E_DIR/exit.code" '^0$' 30
echo "PASS lost_wine"
