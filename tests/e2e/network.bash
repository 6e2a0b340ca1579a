# Quillon reaching a port through a serial server on the loopback: the server (ser2net
# or sredird, as SERVER says) holds one end of a pty pair, the test plays the module on
# the other. Typed keys and a sent file reach the module byte for byte (0xFF among
# them), the module's bytes reach the capture file byte for byte, a rate picked in
# Quillon shows on the server's side of the line, and a server that goes away is a lost
# port that comes back when the server does.
. "$(dirname "$0")/lib.bash"
. "$(dirname "$0")/serial_server.bash"
need tmux; need od
: "${QUILLON:?path of the quillon program}"
port_with_wire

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

# Capture byte for byte, a rate at the server's line, the server gone and back.
check_capture_rate_and_return "$E2E_DIR/capture.bin"

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS $SERVER"
