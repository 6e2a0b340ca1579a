#!/usr/bin/env bash
# A serial server whose answers come 700 ms late (ser2net behind a proxy that holds
# back everything it sends): each rate picked in Quillon is confirmed by its own late
# answer, shown in the title and set at the server's line, and the trace says changed,
# not refused. Then rfc2217:// pointed at a raw TCP server: after the opening request
# only the typed bytes reach it, no serial-server commands, and the screen says why.
SERVER=ser2net
. "$(dirname "$0")/lib.bash"
. "$(dirname "$0")/serial_server.bash"
need tmux; need od
: "${QUILLON:?path of the quillon program}"
PROXY="$(dirname "$0")/late_proxy.py"
port_with_wire
start_server

wait_port_file() {
  for _ in $(seq 300); do [ -s "$1" ] && return 0; sleep 0.1; done
  fail "$1 was never written"
}
python3 "$PROXY" "$E2E_DIR/proxy.port" "$TCP_PORT" 0.7 > "$E2E_DIR/proxy.log" 2>&1 &
E2E_PIDS+=($!)
wait_port_file "$E2E_DIR/proxy.port"

URL="rfc2217://127.0.0.1:$(cat "$E2E_DIR/proxy.port")"
start_pane "cd $E2E_DIR && $QUILLON -C$URL -B57600 -T50 --trace=trace.txt; echo \$? > exit.code; sleep 60"
wait_title '^Quillon - COM[0-9]+: 57600 baud' 60
wait_speed 57600
for step in '9 9600' '5 115200' '9 9600'; do
  set -- $step
  keys "M-$1"
  wait_title "^Quillon - COM[0-9]+: $2 baud"
  wait_speed "$2"
done
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
grep -q 'refused' "$E2E_DIR/trace.txt" && fail "a confirmed rate traced as refused: $(grep refused "$E2E_DIR/trace.txt")"
[ "$(grep -c 'rate changed to' "$E2E_DIR/trace.txt")" -ge 3 ] ||
  fail "the rate changes are not in the trace: $(grep -i rate "$E2E_DIR/trace.txt")"
stop_pane

# A raw TCP server behind an rfc2217:// name.
rm -f "$E2E_DIR/exit.code"
python3 "$PROXY" "$E2E_DIR/raw.port" --raw "$E2E_DIR/raw.bin" > "$E2E_DIR/raw.log" 2>&1 &
E2E_PIDS+=($!)
wait_port_file "$E2E_DIR/raw.port"
start_pane "cd $E2E_DIR && $QUILLON -Crfc2217://127.0.0.1:$(cat "$E2E_DIR/raw.port") -B57600 -T50; echo \$? > exit.code; sleep 60"
wait_screen 'plain TCP' 60
wait_title '^Quillon - COM[0-9]+: 57600 baud'
keys 'xy'
wait_bytes "$E2E_DIR/raw.bin" '78 79'
# The opening's requests went out before the server could show what it is; nothing
# of the serial-server option (IAC SB 44) follows them.
od -An -v -tx1 "$E2E_DIR/raw.bin" | tr -s ' \n' ' ' | grep -q 'ff fa 2c' &&
  fail "serial-server commands reached the raw server: $(od -An -tx1 "$E2E_DIR/raw.bin")"
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS"
