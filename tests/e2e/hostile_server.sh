#!/usr/bin/env bash
# A serial server that answers none of the settings does not stall the start; once it
# turns hostile (options nobody asked for, 64 KiB of IAC, an option text without end),
# the port is lost, every new connection is refused with a reason, and ALT+F4 still
# ends the program.
. "$(dirname "$0")/lib.bash"
need tmux; need python3
: "${QUILLON:?path of the quillon program}"
cat > "$E2E_DIR/server.py" <<'PY'
import os, socket, sys, threading, time
folder = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
hostile = os.path.join(folder, "hostile")

def serve(conn):
    got = bytearray()
    conn.settimeout(0.05)
    try:
        while not os.path.exists(hostile):
            try:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                got += chunk
                with open(os.path.join(folder, "received"), "wb") as f:
                    f.write(got)
            except socket.timeout:
                pass
        conn.settimeout(5)
        garbage = bytes([255, 251, 200, 255, 253, 99, 255, 250, 7, 255, 240, 255, 1, 255, 255])
        conn.sendall(garbage * 50 + bytes([255]) * 65536 + bytes([255, 250, 44, 107]))
        for _ in range(256):
            conn.sendall(b"x" * 4096)
    except OSError:
        pass
    finally:
        conn.close()

while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
python3 "$E2E_DIR/server.py" "$E2E_DIR" &
E2E_PIDS+=($!)
wait_file "$E2E_DIR/port" '^[0-9]+$'
PORT=$(cat "$E2E_DIR/port")

start_pane "cd $E2E_DIR && $QUILLON -Crfc2217://127.0.0.1:$PORT -B115200 -T50; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud'
keys 'ok' Enter
wait_bytes "$E2E_DIR/received" '6f 6b 0d'

touch "$E2E_DIR/hostile"
wait_title 'Quillon - COM[0-9]+: disconnected'
# The attempts to reach it again go on; the user can still leave.
sleep 2
[ ! -e "$E2E_DIR/exit.code" ] || fail "Quillon ended by itself: $(cat "$E2E_DIR/exit.code")"
keys M-F4
wait_file "$E2E_DIR/exit.code" '^[01]$'
echo "PASS hostile_server"
