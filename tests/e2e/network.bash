# Quillon reaching a port through a serial server on the loopback: the server (ser2net
# or sredird, as SERVER says) holds one end of a pty pair, the test plays the module on
# the other. Typed keys and a sent file reach the module byte for byte (0xFF among
# them), the module's bytes reach the capture file byte for byte, a rate picked in
# Quillon shows on the server's side of the line, and a server that goes away is a lost
# port that comes back when the server does.
. "$(dirname "$0")/lib.bash"
need tmux; need socat; need od; need ss; need python3
: "${QUILLON:?path of the quillon program}" "${SERVER:?ser2net or sredird}"
[ "$SERVER" = ser2net ] && need ser2net
[ "$SERVER" = sredird ] && need sredird
port_with_wire

SERVER_PID=
# free_port: a TCP port nobody listens on now (the server may still lose it to another
# program; start_server then tries again with a new one).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening() { ss -Hltn "sport = :$1" | grep -q .; }
# start_server [PORT]: the server on PORT (a free one when none), its number in TCP_PORT.
start_server() {
  local tries
  for tries in 1 2 3 4 5; do
    TCP_PORT=${1:-$(free_port)}
    if [ "$SERVER" = ser2net ]; then
      printf 'connection: &quillon\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n' \
        "$TCP_PORT" "$E2E_DIR/port" > "$E2E_DIR/ser2net.yaml"
      ser2net -n -u -c "$E2E_DIR/ser2net.yaml" -P "$E2E_DIR/ser2net.pid" > "$E2E_DIR/server.log" 2>&1 &
    else
      socat "TCP-LISTEN:$TCP_PORT,bind=127.0.0.1,reuseaddr,fork" \
        EXEC:"sredird 5 $E2E_DIR/port $E2E_DIR/LCK..port" > "$E2E_DIR/server.log" 2>&1 &
    fi
    SERVER_PID=$!
    E2E_PIDS+=("$SERVER_PID")
    for _ in $(seq 100); do
      listening "$TCP_PORT" && return 0
      kill -0 "$SERVER_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$SERVER_PID" 2>/dev/null || true
    [ -n "${1:-}" ] && sleep 1  # the same port asked for again: it may still be closing
  done
  fail "$SERVER did not listen: $(cat "$E2E_DIR/server.log")"
}
stop_server() {
  # sredird runs per connection in a child of socat's listener: the children go first,
  # while they are still known as the listener's.
  local children
  children=$(pgrep -P "$SERVER_PID" || true)
  [ -z "$children" ] || kill $children 2>/dev/null || true
  kill "$SERVER_PID" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
  for _ in $(seq 100); do listening "$TCP_PORT" || return 0; sleep 0.1; done
  fail "$SERVER still listens on $TCP_PORT"
}
line_speed() { stty -F "$E2E_DIR/port" speed 2>/dev/null; }
wait_speed() {
  for _ in $(seq 300); do [ "$(line_speed)" = "$1" ] && return 0; sleep 0.1; done
  fail "the line's rate at the server stayed $(line_speed), not $1"
}

start_server
URL="rfc2217://127.0.0.1:$TCP_PORT"
start_pane "cd $E2E_DIR && $QUILLON -C$URL -B57600 -T50; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 57600 baud'
wait_speed 57600

# Typed keys reach the module.
keys 'Hello' Enter
wait_bytes "$E2E_DIR/wire" '48 65 6c 6c 6f 0d'

# A file of every byte value is sent as it is: 0xFF doubled on the way, single at the
# module, CR without a NUL after it.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 2)' > "$E2E_DIR/all.bin"
: > "$E2E_DIR/wire.before"
cp "$E2E_DIR/wire" "$E2E_DIR/wire.before"
keys -l "$E2E_DIR/all.bin"
wait_screen "send $E2E_DIR/all.bin with 512 bytes"
for _ in $(seq 300); do
  [ "$(stat -c %s "$E2E_DIR/wire")" -ge $(($(stat -c %s "$E2E_DIR/wire.before") + 512)) ] && break
  sleep 0.1
done
tail -c 512 "$E2E_DIR/wire" | cmp -s - "$E2E_DIR/all.bin" ||
  fail "the module got other bytes: $(tail -c 512 "$E2E_DIR/wire" | od -An -tx1 | head -4)"

# The module's bytes, 0xFF among them, are captured byte for byte.
keys C-F10
wait_screen 'Capture to File'
keys "$E2E_DIR/capture.bin" Enter
wait_title 'Capture to File: capture.bin'
python3 -c 'import sys; sys.stdout.buffer.write(bytes([0xff, 0x41, 0xff, 0xff, 0x0d, 0x00, 0x42, 0xfa, 0xf0]))' > "$E2E_DIR/from.bin"
cat "$E2E_DIR/from.bin" > "$E2E_DIR/module"
for _ in $(seq 300); do [ "$(stat -c %s "$E2E_DIR/capture.bin" 2>/dev/null || echo 0)" -ge 9 ] && break; sleep 0.1; done
keys C-F10
wait_screen 'Capture [0-9]+ Bytes in Datei'
cmp -s "$E2E_DIR/from.bin" "$E2E_DIR/capture.bin" ||
  fail "the capture holds $(od -An -tx1 "$E2E_DIR/capture.bin")"

# A rate picked in Quillon is the line's rate at the server.
keys M-5
wait_title '^Quillon - COM[0-9]+: 115200 baud'
wait_speed 115200

# The server goes away: a lost port; it comes back on the same address: reconnected.
stop_server
wait_title 'Quillon - COM[0-9]+: disconnected'
start_server "$TCP_PORT"
wait_title '^Quillon - COM[0-9]+: 115200 baud' 60
keys 'again' Enter
wait_bytes "$E2E_DIR/wire" '61 67 61 69 6e 0d'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS $SERVER"
