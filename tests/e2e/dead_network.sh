#!/usr/bin/env bash
# The network under a connection to a serial server vanishes (the interface goes down,
# no reset ever comes): within seconds the title says the port is disconnected instead
# of showing the rate while typed keys go nowhere, and once the network is back the
# reconnect finds the server again. Runs in a private network namespace of its own
# (unshare -n, as root); skipped where that is not permitted.
if [ -z "${QUILLON_NETNS:-}" ]; then
  if ! unshare -n true 2>/dev/null; then
    echo "SKIP: no private network namespace here (unshare -n needs root)"
    exit 77
  fi
  QUILLON_NETNS=1 exec unshare -n bash "$0" "$@"
fi
# ser2net looks its address up as a name, and a namespace with nothing but the loopback
# addresses has none configured for that (AI_ADDRCONFIG): one more on the loopback.
ip link set lo up
ip addr add 10.213.0.1/32 dev lo
SERVER=ser2net
. "$(dirname "$0")/lib.bash"
. "$(dirname "$0")/serial_server.bash"
need tmux; need ip
: "${QUILLON:?path of the quillon program}"
port_with_wire

# Unlike start_server's, this server drops a connection it still holds when a new one
# comes: the one cut off by the dead network is never closed by its peer.
TCP_PORT=$(free_port)
printf 'connection: &quillon\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n  options:\n    kickolduser: true\n' \
  "$TCP_PORT" "$E2E_DIR/port" > "$E2E_DIR/ser2net.yaml"
ser2net -n -u -c "$E2E_DIR/ser2net.yaml" -P "$E2E_DIR/ser2net.pid" > "$E2E_DIR/server.log" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 100); do listening "$TCP_PORT" && break; sleep 0.1; done
listening "$TCP_PORT" || fail "ser2net did not listen: $(cat "$E2E_DIR/server.log")"

start_pane "cd $E2E_DIR && $QUILLON -Crfc2217://127.0.0.1:$TCP_PORT -B57600 -T50; echo \$? > exit.code; sleep 60"
wait_title '^Quillon - COM[0-9]+: 57600 baud'
keys 'a'
wait_bytes "$E2E_DIR/wire" '61'

ip link set lo down
keys 'k'
# About ten seconds of silence end the connection; far more is given on a loaded
# machine, far less than the hours a dead connection would otherwise look alive.
wait_title 'Quillon - COM[0-9]+: disconnected' 60
ip link set lo up
ip addr add 10.213.0.1/32 dev lo 2>/dev/null || true
wait_title '^Quillon - COM[0-9]+: 57600 baud' 60
keys 'z'
wait_bytes "$E2E_DIR/wire" '7a'
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS"
