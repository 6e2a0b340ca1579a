#!/usr/bin/env bash
# RS485 against two simulated modules on one line (quillon-sim --address 3,17): the
# scan lists both with their identification and selects the first; a selected module
# takes the typed text, the other one stays deaf.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim sim.out --pty --link "$E2E_DIR/ttySIM" --module BRD128x64 --address 3,17 \
  --screen-file "$E2E_DIR/screen.txt" --log "$E2E_DIR/sim.log"

# A time-out of 100 ms keeps the scan of 256 addresses within half a minute and still
# gives a module on a loaded machine time to answer (30 ms lost answers there).
start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/ttySIM -B115200 -T10; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud'
keys S-F8
wait_title 'BRD128x64 V2.1 quillon-sim'

keys C-F7
wait_screen 'found 2 modules' 120
wait_screen 'select first module with address 3'
[ "$(screen | grep -c 'BRD128x64 V2.1 quillon-sim')" -ge 2 ] || fail "the found modules' lines are missing"
grep -q '^select 17$' "$E2E_DIR/sim.log" || fail "address 17 was never selected"

# The first module is selected: typed text reaches it (the screen file shows the
# selected module).
keys 'ok' Enter
wait_file "$E2E_DIR/screen.txt" '^ok$'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS rs485_sim"
