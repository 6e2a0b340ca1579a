#!/usr/bin/env bash
# Lua scripts run the way CI and a production line run them: standard input closed, no
# terminal, output to files, against quillon-sim. Every way a run ends and its exit
# code: the end, os.exit (also from inside a pcall), an error raised or a failed call not
# handled (also inside a callback), a lost port, a script that does not compile, usage
# errors; and after each end the port is closed and the trace whole.
. "$(dirname "$0")/lib.bash"
need setsid
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
D=$E2E_DIR
cd "$D"

# q CODE ARGS...: quillon with ARGS, no terminal and no standard input, bounded; its
# output in $D/out and $D/err; fails unless it ends with CODE.
q() {
  local want=$1 code=0
  shift
  timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "$@" < /dev/null > "$D/out" 2> "$D/err" || code=$?
  [ "$code" = "$want" ] || { echo "--- stdout:"; cat "$D/out"; echo "--- stderr:"; cat "$D/err"; fail "quillon $* ended with $code, not $want"; }
}
has() { grep -qE -- "$2" "$D/$1" || { cat "$D/$1" >&2; fail "$1 lacks /$2/"; }; }
# closed TRACE: the run closed the port and wrote its trace to the end.
closed() {
  has "$1" '\* port closed$'
  tail -n 1 "$D/$1" | grep -q '\* trace stopped$' || fail "$1 does not end with the trace's end"
}

start_sim tft --module vPANTFT480x272 --echo
T=(-C"$D/tft" -B115200)

echo "== the end of the script: 0; print() on standard output; arguments after the file are the script's"
cat > ok.lua <<'LUA'
q.type("hello\r")
local i, got = q.expect({"nothing", "hello"}, 10000)
print(i, got, arg[1], arg[2], #arg)
LUA
q 0 --trace "$D/ok.trace" "${T[@]}" --script ok.lua --trace x
has out '^2	hello	--trace	x	2$'
closed ok.trace

echo "== os.exit(n): n, also from inside a pcall, and nothing after it runs"
printf 'q.type("a")\npcall(os.exit, 7)\nprint("after")\n' > exit.lua
q 7 --trace "$D/exit.trace" "${T[@]}" --script exit.lua
[ ! -s out ] || fail "the script went on after os.exit: $(cat out)"
closed exit.trace

echo "== an error the script raises: 1 and FILE:LINE: text"
printf 'print("before")\nerror("the screen is wrong")\n' > raise.lua
q 1 "${T[@]}" --script raise.lua
has err '^raise.lua:2: the screen is wrong$'
has out '^before$'

echo "== a failed call not handled: 1 and the reason; handled with pcall, the script goes on"
printf 'q.send_file("no-such-macro.txt")\n' > unchecked.lua
q 1 "${T[@]}" --script unchecked.lua
has err '^unchecked.lua:1: sending no-such-macro.txt failed$'
printf 'print(pcall(q.send_file, "no-such-macro.txt"))\nprint(q.expect("never", 100))\n' > checked.lua
q 0 "${T[@]}" --script checked.lua
has out '^false	.*sending no-such-macro.txt failed$'
has out '^nil	timeout$'

echo "== an error inside a callback: the port is closed and the trace written all the same"
cat > callback.lua <<'LUA'
q.type("sorted\r")
table.sort({3, 1, 2}, function(a, b)
  q.expect("sorted", 10000)
  error("inside the comparison")
end)
LUA
q 1 --trace "$D/callback.trace" "${T[@]}" --script callback.lua
has err '^callback.lua:4: inside the comparison$'
closed callback.trace
has callback.trace '< 73 6F 72 74 65 64'

echo "== a capture the script leaves running ends with the run; a full disk fails it"
printf 'q.capture("cap.bin")\nq.type("captured\\r")\nq.expect("captured", 10000)\n' > cap.lua
q 0 "${T[@]}" --script cap.lua
grep -q captured cap.bin || fail "the capture lacks what came: $(od -c cap.bin | head -3)"
printf 'q.capture("/dev/full")\nq.type("captured\\r")\nq.expect("captured", 10000)\n' > full.lua
q 1 "${T[@]}" --script full.lua
has err 'cannot write the capture /dev/full'

echo "== does not compile, or cannot be read: 2 and the compiler's word with file and line"
printf 'q.type("x")\nif then\n' > bad.lua
q 2 "${T[@]}" --script bad.lua
has err "^bad.lua:2: unexpected symbol near 'then'$"
q 2 "${T[@]}" --script missing.lua
has err 'cannot open missing.lua'

echo "== usage errors: 2"
q 2 "${T[@]}" --script
has err '--script needs the name of the script file'
q 2 "${T[@]}" --identify --script ok.lua
has err '--script runs without the actions'
q 2 --script ok.lua
has err 'a script needs a port'

echo "== a port that cannot be opened: 1"
q 1 -C"$D/nothing-here" -B115200 --script ok.lua
has err 'cannot open COM'

echo "== a port lost while the script waits: 1 and the reason, not a wait for ever"
start_sim gone --module vPANTFT480x272
printf 'print("waiting")\nq.expect("never", 600000)\n' > lost.lua
timeout 120 setsid -w env -u DISPLAY "$QUILLON" --trace "$D/lost.trace" -C"$D/gone" -B115200 --script lost.lua \
  < /dev/null > "$D/lost.out" 2> "$D/lost.err" &
QPID=$!
wait_file "$D/lost.out" '^waiting$' 60
kill -USR1 "$SIM_PID"
code=0
wait "$QPID" || code=$?
[ "$code" = 1 ] || { cat "$D/lost.err"; fail "a lost port ended the script with $code, not 1"; }
has lost.err '^lost.lua:2: the port COM[0-9]+ was lost$'
tail -n 1 "$D/lost.trace" | grep -q '\* trace stopped$' || fail "the trace of the lost port is not whole"

echo "PASS script_sim"
