#!/usr/bin/env bash
# Quillon started without arguments offers the running simulator windows and the ones
# listed in simulator.ini beside it: picking the running one attaches to it, picking a
# listed one starts that program (a link to quillon-sim) and attaches once its window
# shows.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim sim.out --window e2eSIM --module BRD240x128 --screen-file "$E2E_DIR/screen.txt"

# The key of a simulator in the list: the ports of this machine come first.
key_of() { screen | grep -oE "[A-Z] = $1 simulator" | head -1 | cut -c1; }

start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON; echo \$? > exit.code; sleep 60"
wait_screen 'choose destination for Quillon \(ALT\+F4 = EXIT\)'
wait_screen '= e2eSIM simulator'
wait_screen '= BRDSIM simulator'
k=$(key_of e2eSIM)
[ -n "$k" ] || fail "no key for e2eSIM"
keys "$(echo "$k" | tr A-Z a-z)"
wait_title 'Quillon - ZR e2eSIM simulator'
keys 'Hi'
wait_file "$E2E_DIR/screen.txt" '^Hi$'
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
stop_pane

# A simulator that is not running is started from beside the terminal.
rm -f "$E2E_DIR/exit.code"
start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON; echo \$? > exit.code; sleep 60"
wait_screen '= TFTSIM simulator'
keys "$(key_of TFTSIM)"
wait_title 'Quillon - ZR TFTSIM simulator'
# The started simulator is a child of quillon, which runs under the pane's shell.
shell=$("${E2E_TMUX[@]}" display -pt e2e '#{pane_pid}')
quillon=$(pgrep -P "$shell" | head -1)
started=$(pgrep -P "$quillon" | head -1)
[ -n "$started" ] || fail "no simulator program was started"
E2E_PIDS+=("$started")
grep -q TFTSIM "/proc/$started/cmdline" || fail "started $(tr '\0' ' ' < "/proc/$started/cmdline")"
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'

# ALT+F4 at the list ends the program with 0.
stop_pane
rm -f "$E2E_DIR/exit.code"
start_pane "cd $E2E_DIR && XDG_RUNTIME_DIR=$E2E_DIR $QUILLON; echo \$? > exit.code; sleep 60"
wait_screen 'choose destination for Quillon'
keys M-F4
wait_file "$E2E_DIR/exit.code" '^0$'
echo "PASS chooser_sim"
