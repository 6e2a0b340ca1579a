#!/usr/bin/env bash
# A macro source dropped onto Quillon with an omniLC module in the small protocol: it is
# written stripped onto the module's SD card as /_temp/<name>.qmc and started there.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
mkdir "$E2E_DIR/sd"
run_sim sim.out --pty --link "$E2E_DIR/module" --module BRD128x64 --family omniLC --sd "$E2E_DIR/sd" \
  --log "$E2E_DIR/sim.log" --screen-file "$E2E_DIR/screen"
printf '  #YPD'"'"'macro ran'"'"'\r\nnot a command\r\n#ODI0 /** a comment\r\n' > "$E2E_DIR/demo.QMS"

start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/module -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01'
keys S-F8
wait_title '\[smallprotocol\]'
keys -l "$E2E_DIR/demo.QMS"  # all at once, as a drop onto the window types it
wait_file "$E2E_DIR/sim.log" '^run /_temp/demo.qmc$'
grep -qx 'file /_temp/demo.qmc 25' "$E2E_DIR/sim.log" || fail "card file: $(cat "$E2E_DIR/sim.log")"
cmp -s <(printf '#YPD'"'"'macro ran'"'"'\r\n#ODI0 \r\n') "$E2E_DIR/sd/_temp/demo.qmc" ||
  fail "card holds $(od -c "$E2E_DIR/sd/_temp/demo.qmc" | head -3)"
wait_file "$E2E_DIR/screen" 'macro ran'
wait_screen 'Start macro </_temp/demo.qmc>'
screen | grep -qF 'remove spaces+comments (orgsize 55) -> send 25 bytes:' || fail "no stripping line"

# CTRL+F8 sends the same source again, not the card's name.
keys C-F8
for _ in $(seq 50); do [ "$(grep -c '^run /_temp/demo.qmc$' "$E2E_DIR/sim.log")" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c '^run /_temp/demo.qmc$' "$E2E_DIR/sim.log")" -ge 2 ] || fail "CTRL+F8 did not send the macro again"

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS macro_sim"
