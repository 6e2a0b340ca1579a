#!/usr/bin/env bash
# The F11 keys in a real terminal (tmux) on one end of a pseudo-terminal pair. CTRL+F11
# reaches the program (its script question, or its word that this build has no script
# engine) and types nothing. SHIFT+F11 opens the send line: the escapes go out as the
# bytes they stand for, the line stays open for the next one and Up brings a sent one
# back, a bad escape sends nothing, and after ESC keys are typed again. The far end must
# hold exactly the bytes sent, in order.
. "$(dirname "$0")/lib.bash"
need tmux; need socat; need od
: "${QUILLON:?path of the quillon program}"
port_with_wire

start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/port -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud  \[ASCII\]'

wire() { od -An -v -tx1 "$E2E_DIR/wire" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
# wait_wire HEX: until the far end has received exactly these bytes.
wait_wire() {
  for _ in $(seq 300); do [ "$(wire)" = "$1" ] && return 0; sleep 0.1; done
  fail "the far end holds '$(wire)', not '$1'"
}
# wait_no_line: until the send line's row has gone.
wait_no_line() {
  for _ in $(seq 300); do screen | grep -q '^Send:' || return 0; sleep 0.1; done
  fail "the send line stayed open"
}

keys C-F11
wait_screen 'Choose Script to run|Scripts are not available in this build'
if screen | grep -q 'Choose Script to run'; then
  keys Escape
  for _ in $(seq 300); do screen | grep -q 'Choose Script to run' || break; sleep 0.1; done
fi

keys S-F11
wait_screen '^Send:'
keys -l 'AB\x00\xFF\r'
wait_screen '^Send: AB\\x00\\xFF\\r'
keys Enter
wait_wire '41 42 00 ff 0d 0a'

# Still open: a bad escape says why and sends nothing; mended, the line goes.
wait_screen '^Send: *$'
keys -l 'C\q'
keys Enter
wait_screen 'Not sent: unknown escape \\q'
keys BSpace BSpace
keys Enter
wait_wire '41 42 00 ff 0d 0a 43'

# Up Up brings back the first line.
wait_screen '^Send: *$'
keys Up Up
wait_screen '^Send: AB\\x00\\xFF\\r'
keys Enter
wait_wire '41 42 00 ff 0d 0a 43 41 42 00 ff 0d 0a'

# ESC leaves: the next key is typed as always.
wait_screen '^Send: *$'
keys Escape
wait_no_line
keys z
wait_wire '41 42 00 ff 0d 0a 43 41 42 00 ff 0d 0a 7a'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS f11_keys_pty"
