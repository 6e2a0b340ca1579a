#!/usr/bin/env bash
# CTRL+F4 with an omniLC module in the small protocol: the module's clock is set to the
# PC's local time, and the module shows its clock before and after on its screen.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
run_sim sim.out --pty --link "$E2E_DIR/module" --module vPANTFT480x272 --family omniLC \
  --log "$E2E_DIR/sim.log" --screen-file "$E2E_DIR/screen"

start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/module -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01'
# Without a protocol the module is not known as omniLC: nothing is sent.
keys C-F4
sleep 0.5
grep -q '^clock' "$E2E_DIR/sim.log" 2>/dev/null && fail "clock set without an identified omniLC module"

keys S-F8
wait_title '\[smallprotocol\]'
before=$(date +%s)
keys C-F4
wait_file "$E2E_DIR/sim.log" '^clock [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'
after=$(date +%s)
set_at=$(date -d "$(grep '^clock' "$E2E_DIR/sim.log" | tail -1 | cut -d' ' -f2-)" +%s)
[ "$set_at" -ge $((before - 1)) ] && [ "$set_at" -le $((after + 1)) ] ||
  fail "clock set to $(grep '^clock' "$E2E_DIR/sim.log") outside $(date -d @"$before") .. $(date -d @"$after")"
wait_file "$E2E_DIR/screen" '^old: [0-9]{2}:[0-9]{2}:[0-9]{2}  [0-9]{2}\.[0-9]{2}:[0-9]{4}'
wait_file "$E2E_DIR/screen" "^new: [0-9]{2}:[0-9]{2}:[0-9]{2}  $(date +%d\\.%m:%Y)"
screen | grep -q '#WTD' && fail "the clock command was shown on the console"

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS clock_sim"
