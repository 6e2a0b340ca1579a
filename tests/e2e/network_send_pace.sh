#!/usr/bin/env bash
# A file sent through ser2net (RFC 2217) to a module that takes the line's bytes at the
# line's pace (9600 baud, 960 bytes a second): the module gets every byte, the run says
# "sent" only once the module has the file, and a server that still held the tail when
# the connection closed would have dropped it.
SERVER=ser2net
. "$(dirname "$0")/lib.bash"
. "$(dirname "$0")/serial_server.bash"
need setsid
: "${QUILLON:?path of the quillon program}"
READER="$(cd "$(dirname "$0")" && pwd)/slow_reader.py"
D=$E2E_DIR
cd "$D"

pty_pair "$D/port" "$D/module"
python3 "$READER" "$D/module" 960 "$D/got" "$D/count" &
E2E_PIDS+=($!)
wait_file "$D/count" '^0$'
start_server

# 3 KiB, 0xFF among them (doubled on the way, one byte of the line): about 3.2 s of line.
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7) & 0xFF for i in range(3072)))' > file.bin
size=$(stat -c %s file.bin)
code=0
timeout 120 setsid -w "$QUILLON" -Crfc2217://127.0.0.1:"$TCP_PORT" -B9600 --send file.bin \
  < /dev/null > out 2> err || code=$?
at_end=$(cat count)
[ "$code" = 0 ] || { cat err; fail "the send ended with $code"; }
grep -q 'sent file.bin' err || { cat err; fail "no 'sent' in the report"; }
# The run may end a little before the far end has read the last bytes (they are on the
# line then), not seconds before: the half of the file is far beyond either.
[ "$at_end" -ge $((size / 2)) ] || fail "the run ended when the module had $at_end of $size bytes"

for _ in $(seq 600); do [ "$(cat count)" -ge "$size" ] && break; sleep 0.1; done
cmp -s got file.bin || fail "the module got $(cat count) bytes of $size, or other bytes"
echo "PASS: the module had $at_end of $size bytes when the run ended, then all of them"
