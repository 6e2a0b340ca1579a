#!/usr/bin/env bash
# Quillon in a real terminal (tmux) on one end of a pseudo-terminal pair: typed keys
# reach the wire, bytes from the other end are shown, the view keys work, the title
# names the port, and ALT+F4 leaves the terminal's modes as they were.
. "$(dirname "$0")/lib.bash"
need tmux; need socat; need od
: "${QUILLON:?path of the quillon program}"
port_with_wire

start_pane "cd $E2E_DIR && stty -g > modes.before; $QUILLON -C$E2E_DIR/port -B115200; echo \$? > exit.code; stty -g > modes.after; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud  \[ASCII\]'

keys a Enter
wait_bytes "$E2E_DIR/wire" '61 0d 0a'

printf 'hello from the module\r\n' > "$E2E_DIR/module"
wait_screen 'hello from the module'

keys S-F3
wait_title '\[HEX\]'
printf '\x01\xfeZ' > "$E2E_DIR/module"
wait_screen '01h FEh 5Ah'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
wait_file "$E2E_DIR/modes.after" '.'
cmp -s "$E2E_DIR/modes.before" "$E2E_DIR/modes.after" || fail "terminal modes not restored: $(cat "$E2E_DIR/modes.before") vs $(cat "$E2E_DIR/modes.after")"
echo "PASS terminal_pty"
