# A serial server (ser2net or sredird, as SERVER says) on the loopback in front of the
# pty pair of port_with_wire: started on a free port, stopped and started again on the
# same one, and the line's rate as the server set it on its side.
need socat; need ss; need python3
: "${SERVER:?ser2net or sredird}"
[ "$SERVER" = ser2net ] && need ser2net
[ "$SERVER" = sredird ] && need sredird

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

# The part of a session through a serial server that a Linux and a Windows Quillon
# share: the module's bytes (0xFF among them) captured exactly into capture_name (as
# typed to the capture question), a rate picked in Quillon set at the server's line,
# and the server stopped and started again: disconnected, then reconnected.
check_capture_rate_and_return() {
  local capture_name=$1
  keys C-F10
  wait_screen 'Capture to File'
  keys "$capture_name" Enter
  wait_title 'Capture to File: capture.bin'
  python3 -c 'import sys; sys.stdout.buffer.write(bytes([0xff, 0x41, 0xff, 0xff, 0x0d, 0x00, 0x42, 0xfa, 0xf0]))' > "$E2E_DIR/from.bin"
  cat "$E2E_DIR/from.bin" > "$E2E_DIR/module"
  for _ in $(seq 300); do [ "$(stat -c %s "$E2E_DIR/capture.bin" 2>/dev/null || echo 0)" -ge 9 ] && break; sleep 0.1; done
  keys C-F10
  wait_screen 'Capture [0-9]+ Bytes in Datei'
  cmp -s "$E2E_DIR/from.bin" "$E2E_DIR/capture.bin" ||
    fail "the capture holds $(od -An -tx1 "$E2E_DIR/capture.bin")"

  keys M-5
  wait_title '^Quillon - COM[0-9]+: 115200 baud'
  wait_speed 115200

  stop_server
  wait_title 'Quillon - COM[0-9]+: disconnected'
  start_server "$TCP_PORT"
  wait_title '^Quillon - COM[0-9]+: 115200 baud' 60
  keys 'again' Enter
  wait_bytes "$E2E_DIR/wire" '61 67 61 69 6e 0d'
}
