#!/usr/bin/env bash
# quillon --list prints the ports (a pty pinned in quillon.ini is one) and the
# simulators, running ones and those of simulator.ini beside the program, one line each,
# and ends with 0 without touching the terminal.
. "$(dirname "$0")/lib.bash"
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
run_sim sim.out --window e2eSIM --module BRD240x128
touch "$E2E_DIR/module-line"
printf '[ports]\n7=%s\n' "$E2E_DIR/module-line" > "$E2E_DIR/quillon.ini"

cd "$E2E_DIR"
rc=0
timeout 30 "$QUILLON" --list > list.out 2> list.err < /dev/null || rc=$?
cat list.out
[ "$rc" -eq 0 ] || fail "quillon --list ended with $rc: $(cat list.err)"
grep -qE "^COM7 +$E2E_DIR/module-line +kind 1 serial port +Serial Device \($E2E_DIR/module-line\) \(COM7\)$" list.out \
  || fail "the pinned port is not listed"
grep -qE '^sim +e2eSIM +running +ZR BRD simulator$' list.out || fail "the running simulator is not listed"
bin_dir=$(dirname "$(readlink -f "$QUILLON")")
grep -qE "^sim +omnSIM +simulator.ini +$bin_dir/omnSIM$" list.out \
  || fail "the simulators of simulator.ini are not listed"
# Every line is a port or a simulator, and the simulator window is listed once.
if grep -vqE '^(COM[0-9]+|sim) ' list.out; then fail "a line of another form"; fi
[ "$(grep -c ' e2eSIM ' list.out)" -eq 1 ] || fail "e2eSIM listed more than once"
# Nothing was drawn: no escape sequences, no title.
if grep -q $'\e' list.out; then fail "terminal control sequences in the list"; fi
echo "PASS list_connections"
