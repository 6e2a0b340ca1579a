#!/usr/bin/env bash
# quillon.exe --script under wine as a Windows CI agent runs it (standard input closed,
# output to files, a session of its own), its Lua compiled into the program: a script on
# a COM port mapped to quillon-sim with its exit-code paths, and every byte value through
# the port both ways, as a Lua string holds them.
. "$(dirname "$0")/lib.bash"
need setsid; need od; need cmp
cd "$E2E_DIR"


start_sim tft --module vPANTFT480x272 --echo
com_map 14 "$E2E_DIR/tft"
T=(-C14 -B115200)

echo "== a script that ends with os.exit(arg): its code; expect with a list, a time-out"
cat > bench.lua <<'EOF'
q.type('hello\r')
local i, got = q.expect({'nope', 'hello'}, 15000)
assert(i == 2 and got == 'hello', 'expect gave ' .. tostring(i))
q.expect('\n', 15000)
-- Bytes past 0x7F come back from the module's echo as they went.
q.write('A\128\254\255Z')
local j, high = q.expect('\254\255Z', 15000)
assert(j == 1 and high == 'A\128\254\255Z', 'the echo came back as ' .. tostring(high))
print(q.expect('never', 300))
local id = q.identify()
print(id.width, id.height)
os.exit(tonumber(arg[1]))
EOF
q 7 "${T[@]}" --script bench.lua 7
has out '^nil	timeout$'
has out '^480	272$'

echo "== a failed call the script does not handle: 1 and FILE:LINE; a script that does not compile: 2"
printf 'q.type("x")\nq.send_file("missing.txt")\nprint("not here")\n' > missing.lua
q 1 "${T[@]}" --script missing.lua
has err '^missing\.lua:2: '
grep -q 'not here' out && fail "the script went on past its failed call"
printf 'x = = 1\n' > broken.lua
q 2 "${T[@]}" --script broken.lua
has err '^broken\.lua:1: '

echo "== every byte value out and in through the raw path"
port_with_wire
com_map 15 "$E2E_DIR/port"
printf '\x00\x01\x7f\x80\xfe\xff\x11\x13\r\n\x00\xff\r' > from-module.bin
cat > bytes.lua <<'EOF'
local all = {}
for b = 0, 255 do all[#all + 1] = string.char(b) end
q.write(table.concat(all))
local i, got = q.expect({'\0\255\r', 'nope'}, 60000)
if i == nil then os.exit(5) end
if got ~= '\0\1\127\128\254\255\17\19\r\n\0\255\r' then
  io.stderr:write('came: ', (got:gsub('.', function(c) return string.format('%02x ', c:byte()) end)), '\n')
  os.exit(6)
end
os.exit(40 + i)
EOF
(code=0
 timeout 150 setsid -w wine "$QUILLON_EXE" -C15 -B115200 --script bytes.lua < /dev/null > out.raw 2> err.raw || code=$?
 echo "$code" > bytes.code) &
E2E_PIDS+=($!)
# The module answers once the script's bytes are all on the wire: the port is open then.
for _ in $(seq 600); do [ "$(stat -c %s wire)" -ge 256 ] && break; sleep 0.1; done
head -c 256 wire | cmp - <(for b in $(seq 0 255); do printf "\\x$(printf %02x "$b")"; done) ||
  fail "the wire holds other bytes than 00..FF: $(od -An -tx1 wire | head -4)"
cat from-module.bin > "$E2E_DIR/module"
wait_file bytes.code "^[0-9]+$" 150
[ "$(cat bytes.code)" = 41 ] || { cat err.raw; fail "the byte script ended with $(cat bytes.code), not 41"; }
[ "$(stat -c %s wire)" = 256 ] || fail "more than the script's bytes went out: $(od -An -tx1 wire | tail -2)"
echo "PASS script_wine"
