#!/usr/bin/env bash
# The README's script examples (examples/*.lua), run as they stand against quillon-sim,
# so that they cannot go stale.
. "$(dirname "$0")/lib.bash"
need setsid
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
EX="$(cd "$(dirname "$0")/../../examples" && pwd)"
D=$E2E_DIR
cd "$D"

q() {
  local want=$1 code=0
  shift
  timeout 300 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "$@" < /dev/null > "$D/out" 2> "$D/err" || code=$?
  [ "$code" = "$want" ] || { echo "--- stdout:"; cat "$D/out"; echo "--- stderr:"; cat "$D/err"; fail "quillon $* ended with $code, not $want"; }
}
has() { grep -qE -- "$2" "$D/$1" || { cat "$D/$1" >&2; fail "$1 lacks /$2/"; }; }

echo "== bench: three screens approved, then held against their pictures, then one changed"
start_sim brd --module BRD128x64 --echo
mkdir screens
for i in 1 2 3; do printf '\fScreen %d\r\nREADY\r\n' "$i" > "screens/screen0$i.txt"; done
q 0 -C"$D/brd" -B115200 --script "$EX/bench_screens.lua" screens 3
has out '^screen 3: approved as it is \(128x64\)$'
q 0 -C"$D/brd" -B115200 --script "$EX/bench_screens.lua" screens 3
has out '^screen 1: 0 pixels differ$'
has out '^screen 3: 0 pixels differ$'
printf '\fScreen 9\r\nREADY\r\n' > screens/screen02.txt
q 3 -C"$D/brd" -B115200 --script "$EX/bench_screens.lua" screens 3
has out '^screen 2: [1-9][0-9]* pixels differ$'
has out '^screen 3: 0 pixels differ$'
printf '\fScreen 4\r\n' > screens/screen04.txt
q 1 -C"$D/brd" -B115200 --script "$EX/bench_screens.lua" screens 4
has err 'bench_screens.lua:[0-9]+: screen 4: no READY from the module$'

echo "== production line: the right firmware passes with macros and clock, another is exit 10"
start_sim lc --module BRD128x64 --family omniLC --version-text "omniLC 128x64 V2.1"
printf 'macros\r\n' > macros.txt
q 0 --trace "$D/line.trace" -C"$D/lc" -B115200 --script "$EX/production_line.lua" 2.1 macros.txt
has out '^module: .*V2\.1'
has out '^passed$'
has lc.log '[Cc]lock'
has line.trace 'passed: '
q 10 -C"$D/lc" -B115200 --script "$EX/production_line.lua" 3.0 macros.txt
has out '^firmware 2\.1, wanted 3\.0$'
q 1 -C"$D/lc" -B115200 --script "$EX/production_line.lua" 2.1 no-such-macros.txt
has err 'production_line.lua:[0-9]+: sending no-such-macros.txt failed$'

echo "== reset by DTR: a pseudo-terminal has no DTR, and the example says so with exit 1"
q 1 -C"$D/brd" -B115200 --script "$EX/reset_dtr.lua"
has err 'reset_dtr.lua:[0-9]+: lines: this port cannot set its modem lines$'
echo "PASS script_examples"
