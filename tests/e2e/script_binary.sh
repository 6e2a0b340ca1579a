#!/usr/bin/env bash
# Scripts are binary-safe: every byte value 0..255 written and expected back, through
# the raw path (a line that sends back whatever it gets) and through the frames (the
# module sends back what it takes as text, into its send buffer).
. "$(dirname "$0")/lib.bash"
need setsid
need socat
need python3
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
D=$E2E_DIR
cd "$D"

q() {
  local want=$1 code=0
  shift
  timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "$@" < /dev/null > "$D/out" 2> "$D/err" || code=$?
  [ "$code" = "$want" ] || { echo "--- stdout:"; cat "$D/out"; echo "--- stderr:"; cat "$D/err"; fail "quillon $* ended with $code, not $want"; }
}

echo "== raw: all 256 byte values out with q.write and back through q.expect, twice over"
pty_pair "$D/port" "$D/far"
python3 - "$D/far" "$D/echo.ready" <<'PY' &
import os, sys, termios, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
# TCSANOW: a flush would drop bytes that are already on their way.
tty.setraw(fd, termios.TCSANOW)
open(sys.argv[2], "w").write("ready\n")
while True:
    data = os.read(fd, 4096)
    if not data:
        break
    os.write(fd, data)
PY
E2E_PIDS+=($!)
wait_file "$D/echo.ready" ready 60
cat > raw.lua <<'LUA'
local all = {}
for i = 0, 255 do all[#all + 1] = string.char(i) end
all = table.concat(all)
for round = 1, 2 do
  q.write(all)
  local i, got = q.expect(all, 10000)
  assert(i == 1, "round " .. round .. ": the 256 bytes did not come back")
  assert(got == all, "round " .. round .. ": other bytes came back")
end
q.write("\0\255tail")
assert(q.expect({"\255t", "\0"}, 10000) == 2, "NUL is a byte like any other")
print("raw ok")
LUA
q 0 -C"$D/port" -B115200 --script raw.lua
grep -qx 'raw ok' out || fail "raw: $(cat out err)"

echo "== framed: every byte the module sends back as text, and the answer read through the frames"
start_sim tft --module vPANTFT480x272 --echo
cat > framed.lua <<'LUA'
q.protocol("small")
-- The module takes control bytes as commands; what it sends back is its text: the
-- printable bytes 0x20..0xFF, CR, LF, TAB and BS.
local text = {"\8\t"}
for i = 32, 255 do text[#text + 1] = string.char(i) end
text = table.concat(text)
q.type(text .. "\r")
local i, got = q.expect(text .. "\r\n", 20000)
assert(i == 1, "the text did not come back through the frames")
print("framed ok", #got)
LUA
q 0 -C"$D/tft" -B115200 --script framed.lua
grep -qx 'framed ok	228' out || fail "framed: $(cat out err)"
echo "PASS script_binary"
