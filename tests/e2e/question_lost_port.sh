#!/usr/bin/env bash
# A port lost while a bottom-line question is open is noticed all the same: a server
# that drops the connection (and listens again) is shown as disconnected and connected
# to again behind the question, which keeps what was typed; once it is left, typed keys
# reach the server over the new connection. A pty whose far end closes while CTRL+F3's
# question is open is shown as disconnected too.
. "$(dirname "$0")/lib.bash"
need tmux; need python3; need socat
: "${QUILLON:?path of the quillon program}"
cat > "$E2E_DIR/server.py" <<'PY'
import os, socket, sys, time
folder = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
drop = os.path.join(folder, "drop")
count = 0
got = bytearray()
while True:
    conn, _ = listener.accept()
    count += 1
    with open(os.path.join(folder, "connections"), "w") as f:
        f.write(f"{count}\n")
    conn.settimeout(0.05)
    try:
        while True:
            if os.path.exists(drop):
                os.unlink(drop)
                break
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                break
            got += chunk
            with open(os.path.join(folder, "received"), "wb") as f:
                f.write(got)
    except OSError:
        pass
    conn.close()
PY
python3 "$E2E_DIR/server.py" "$E2E_DIR" &
E2E_PIDS+=($!)
wait_file "$E2E_DIR/port" '^[0-9]+$'
PORT=$(cat "$E2E_DIR/port")

start_pane "cd $E2E_DIR && $QUILLON -Csocket://127.0.0.1:$PORT -B115200 -T50; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud'
wait_file "$E2E_DIR/connections" '^1$'

keys C-F9
wait_screen 'Choose File to send'
keys 'abc'
wait_screen 'Choose File to send.*abc'
touch "$E2E_DIR/drop"
wait_title 'Quillon - COM[0-9]+: disconnected'
wait_file "$E2E_DIR/connections" '^2$'
wait_title '^Quillon - COM[0-9]+: 115200 baud'
screen | grep -qE 'Choose File to send.*abc' || fail "the question lost its text"
keys Escape
for _ in $(seq 100); do screen | grep -q 'Choose File to send' || break; sleep 0.1; done
if screen | grep -q 'Choose File to send'; then fail "ESC did not close the file question"; fi
keys 'hi' Enter
wait_bytes "$E2E_DIR/received" '68 69 0d'
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
stop_pane

# A local port: the far end of the pty closes while the trace's question is open.
socat pty,raw,echo=0,link="$E2E_DIR/tty" pty,raw,echo=0,link="$E2E_DIR/far" 2>/dev/null &
SOCAT=$!
E2E_PIDS+=($SOCAT)
for _ in $(seq 300); do [ -e "$E2E_DIR/tty" ] && [ -e "$E2E_DIR/far" ] && break; sleep 0.1; done
rm -f "$E2E_DIR/exit.code"
start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/tty -B115200 -T50; echo \$? > exit.code; sleep 60"
wait_title '^Quillon - COM[0-9]+: 115200 baud'
keys C-F3
wait_screen 'Trace to File'
keys 'x'
kill "$SOCAT"
wait_title 'Quillon - COM[0-9]+: disconnected'
screen | grep -qE 'Trace to File.*x' || fail "the question lost its text"
keys Escape
# The loop's own wait goes on after the question; ESC there leaves the program.
for _ in $(seq 100); do screen | grep -q 'Trace to File' || break; sleep 0.1; done
wait_title 'Quillon - COM[0-9]+: disconnected'
keys Escape
wait_file "$E2E_DIR/exit.code" '^0$'
echo "PASS question_lost_port"
