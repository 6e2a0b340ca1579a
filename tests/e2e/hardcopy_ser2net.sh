#!/usr/bin/env bash
# A hardcopy through ser2net: a module at 9600 baud is raised to 115200 for the read and
# set back, and both changes reach the module's line at the server's side; the copy
# equals the module's screen.
. "$(dirname "$0")/hardcopy.bash"
need ser2net; need ss

hc_sim --module 7 --baud 9600
PTY=$(head -1 "$HC_DIR/sim.out")
for _ in 1 2 3 4 5; do
  PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'connection: &module\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
    "$PORT" "$PTY" > "$HC_DIR/ser2net.yaml"
  ser2net -n -u -c "$HC_DIR/ser2net.yaml" -P "$HC_DIR/ser2net.pid" > "$HC_DIR/ser2net.log" 2>&1 &
  E2E_PIDS+=($!)
  server=$!
  for _ in $(seq 100); do
    ss -Hltn "sport = :$PORT" | grep -q . && break 2
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill "$server" 2>/dev/null || true  # the port was taken meanwhile: another one
done
ss -Hltn "sport = :$PORT" | grep -q . || fail "ser2net did not listen: $(cat "$HC_DIR/ser2net.log")"

HC_TARGET="-Crfc2217://127.0.0.1:$PORT" hc_quillon -B9600
wait_title ': 9600 baud'
hc_text "r7"
hc_take
hc_same
hc_confirm
# The module's side saw its line set to 115200 and back to 9600 by the server.
hc_logged "baud 115200" "screen read" "baud 9600"
wait_title ': 9600 baud'
[ "$(stty -F "$PTY" speed)" = 9600 ] || fail "the line at the server stayed at $(stty -F "$PTY" speed)"
hc_text "ok"
hc_quit
echo "PASS hardcopy_ser2net"
