#!/usr/bin/env bash
# F12 in a real terminal (tmux, which reports no lone modifier keys): the key overview
# lists the keys with SHIFT, CTRL and ALT and the state, sends nothing to the module,
# ESC goes back to the terminal, and Q quits there with the exit code of ALT+F4.
. "$(dirname "$0")/lib.bash"
need tmux; need socat; need od
: "${QUILLON:?path of the quillon program}"
port_with_wire

start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/port -B57600; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
keys S-F3
wait_title '\[HEX\]'
keys F12
wait_screen 'Quillon keys and state'
wait_screen "target +COM[0-9]+ $E2E_DIR/port, 57600 baud"
wait_screen 'view +HEX    code table off'
wait_screen 'F7 +send \$07 +short protocol +RS485 scan'
wait_screen 'F4 +send \$04 +view MIX +set omniLC clock +quit'
keys x Escape
wait_screen 'F1=\$01  F2=\$02'
if screen | grep -q 'Quillon keys and state'; then fail "the overview stayed on the screen"; fi
keys a
wait_bytes "$E2E_DIR/wire" '61'
# Only the a reached the module: not F12, x nor ESC.
[ "$(od -An -tx1 "$E2E_DIR/wire" | tr -d ' \n')" = "61" ] || fail "wire holds $(od -An -tx1 "$E2E_DIR/wire")"

keys F12
wait_screen 'Q = quit Quillon'
keys q
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS key_overview"
