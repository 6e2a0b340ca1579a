#!/usr/bin/env bash
# quillon.exe on a desktop (wine's X11 driver in Xvfb): its port goes away while the
# file dialog of CTRL+F9 is open. The title says "disconnected" at once, not only once
# the dialog is closed, and the lost-port wait follows the dialog; ALT+F4 there ends the
# program with exit code 0.
. "$(dirname "$0")/lib.bash"
. "$(dirname "$0")/x11.bash"
wine_end() { timeout 30 wineserver -k > /dev/null 2>&1 || true; wine_cleanup; }
trap wine_end EXIT
start_sim ttyQ --echo
com_map 9 "$E2E_DIR/ttyQ"

wine_pane -C9 -B115200
wait_title '^Quillon - COM9: 115200 baud' 60
keys C-F9
dialog=$(window_named "Choose File to send")
kill -USR1 "$SIM_PID"
wait_title 'Quillon - COM9: disconnected' 30
[ -n "$(window_id "Choose File to send")" ] || fail "the dialog closed by itself"
xdotool mousemove --window "$dialog" 120 12
xdotool key Escape
for _ in $(seq 300); do [ -z "$(window_id "Choose File to send")" ] && break; sleep 0.1; done
[ -z "$(window_id "Choose File to send")" ] || fail "ESC did not close the dialog"
wait_title 'Quillon - COM9: disconnected' 30
keys M-F4
wait_file "$E2E_DIR/exit.code" '^0$' 30
echo "PASS question_lost_wine"
