#!/usr/bin/env bash
# quillon.exe under wine reaching a port through ser2net speaking RFC 2217 on the
# loopback (Winsock in place of POSIX sockets): typed keys and a sent file reach the
# module byte for byte (0xFF among them), the module's bytes reach the capture file
# byte for byte, a rate picked in Quillon shows on the server's side of the line, and
# ser2net going away is a lost port that comes back when ser2net does.
. "$(dirname "$0")/lib.bash"
SERVER=ser2net
. "$(dirname "$0")/../e2e/serial_server.bash"
need od
port_with_wire

start_server
wine_pane "-Crfc2217://127.0.0.1:$TCP_PORT" -B57600 -T50
wait_screen 'F1=\$01  F2=\$02' 60
wait_title '^Quillon - COM[0-9]+: 57600 baud' 30
wait_speed 57600

# Typed keys reach the module.
keys 'Hello' Enter
wait_bytes "$E2E_DIR/wire" '48 65 6c 6c 6f 0d'

# A file of every byte value, dropped onto the console, is sent as it is: 0xFF doubled
# on the way, single at the module, CR without a NUL after it.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 2)' > "$E2E_DIR/all.bin"
before=$(stat -c %s "$E2E_DIR/wire")
keys -l "$(winpath "$E2E_DIR/all.bin")"
for _ in $(seq 300); do
  [ "$(stat -c %s "$E2E_DIR/wire")" -ge $((before + 512)) ] && break
  sleep 0.1
done
tail -c +$((before + 1)) "$E2E_DIR/wire" | cmp -s - "$E2E_DIR/all.bin" ||
  fail "the module got other bytes: $(tail -c +$((before + 1)) "$E2E_DIR/wire" | od -An -tx1 | head -4)"

# Capture byte for byte, a rate at the server's line, the server gone and back.
check_capture_rate_and_return capture.bin

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
echo "PASS ser2net_wine"
