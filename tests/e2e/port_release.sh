#!/usr/bin/env bash
# The port release to the editor, played by quillon-sim --editor: Quillon closes its
# port while the editor asks for it and takes it back after; when the editor keeps the
# device for good, the reopen attempts give up, the port stays closed and typed keys
# time out.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim sim.out --pty --link "$E2E_DIR/ttySIM" --screen-file "$E2E_DIR/screen.txt"

start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON -C$E2E_DIR/ttySIM -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud'

# The editor wants the port for two seconds.
"$QUILLON_SIM" --editor 2 --log "$E2E_DIR/editor.log" > /dev/null &
editor=$!
E2E_PIDS+=($editor)
wait_title 'Quillon - COM[0-9]+: closed for Compiler'
wait_title '^Quillon - COM[0-9]+: 115200 baud' 15
grep -q '^message 1074 [0-9]* 0 -> 1$' "$E2E_DIR/editor.log" || fail "the editor was never asked"
kill "$editor"
keys 'a' Enter
wait_file "$E2E_DIR/screen.txt" '^a$'

# An editor that wants the port for good: ESC ends the wait, the loop goes on with the
# port closed, and the port comes back once the editor is gone.
"$QUILLON_SIM" --editor -1 --log "$E2E_DIR/greedy.log" > /dev/null &
greedy=$!
E2E_PIDS+=($greedy)
wait_title 'Quillon - COM[0-9]+: closed for Compiler'
keys Escape
wait_screen 'Waiting stopped: the port stays closed while the other program holds it'
pane_title | grep -q 'closed for Compiler' || fail "title changed: $(pane_title)"
kill "$greedy"
wait_title '^Quillon - COM[0-9]+: 115200 baud' 15
keys 'c' Enter
wait_file "$E2E_DIR/screen.txt" '^c$'

# Now an editor that asks once and then keeps the device.
"$QUILLON_SIM" --editor 1 --hold "$E2E_DIR/ttySIM" --log "$E2E_DIR/holder.log" > /dev/null &
holder=$!
E2E_PIDS+=($holder)
wait_title 'Quillon - COM[0-9]+: closed for Compiler'
wait_file "$E2E_DIR/holder.log" '^hold '
# Twenty attempts, half a second apart, then the loop goes on with the port closed.
sleep 12
pane_title | grep -q 'closed for Compiler' || fail "title changed: $(pane_title)"
keys 'b'
wait_screen 'Timeout' 20
grep -q '^b' "$E2E_DIR/screen.txt" && fail "a byte reached the module through a closed port"

# ALT+F4 while waiting for an editor that never lets go ends the program.
kill "$holder"
"$QUILLON_SIM" --editor -1 --log "$E2E_DIR/last.log" > /dev/null &
E2E_PIDS+=($!)
# Asked again and again: Quillon is in its wait.
for _ in $(seq 300); do [ "$(grep -c -- '-> 1$' "$E2E_DIR/last.log" 2>/dev/null)" -ge 3 ] && break; sleep 0.1; done
[ "$(grep -c -- '-> 1$' "$E2E_DIR/last.log")" -ge 3 ] || fail "the last editor was not asked in a wait"
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS port_release"
