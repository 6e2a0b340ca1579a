#!/usr/bin/env bash
# The same work on six modules at once (--each): three good ones, one that refuses every
# frame, one unplugged in the middle of the macro file and one that never answers. The
# good ones end done while the silent one still waits; each bad one fails alone; the
# summary, the exit code, the JUnit file and the pictures say so module by module.
. "$(dirname "$0")/lib.bash"
need python3
need setsid
need socat
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
SIM="$QUILLON_BUILD/sim/quillon-sim"
COMPARE="$(cd "$(dirname "$0")" && pwd)/picture_compare.py"
D=$E2E_DIR
cd "$D"

sim() {
  local name=$1
  shift
  "$SIM" --pty --link "$D/$name" --screen-file "$D/$name.bmp" --log "$D/$name.log" "$@" > "$D/$name.out" 2>&1 &
  E2E_PIDS+=($!)
  wait_file "$D/$name.out" '^/dev/' 60
}
has() { grep -qE -- "$2" "$D/$1" || { cat "$D/$1" >&2; fail "$1 lacks /$2/"; }; }
lacks() { ! grep -qE -- "$2" "$D/$1" || { cat "$D/$1" >&2; fail "$1 has /$2/"; }; }

for m in m1 m2 m3; do sim $m --module vPANTFT480x272 --pattern; done
sim m4 --module vPANTFT480x272 --pattern --fault nak=1
sim m5 --module vPANTFT480x272 --pattern --fault unplug-after=600
# Silent: a line with nobody at its far end.
socat pty,link="$D/m6",raw,echo=0 pty,raw,echo=0 > socat.out 2>&1 &
SILENT=$!
E2E_PIDS+=($SILENT)
for _ in $(seq 300); do [ -e "$D/m6" ] && break; sleep 0.1; done
[ -e "$D/m6" ] || fail "socat made no pty"
# A macro file long enough for the unplug to fall in the middle of it.
for i in $(seq 60); do printf '#YPD line %02d of the macro file\r\n' "$i"; done > demo.txt

echo "== usage errors: a name every module would write, and ports that match nothing"
code=0
setsid -w "$QUILLON" --each "$D/m*" -B115200 --identify --hardcopy shot.png < /dev/null > out 2> err || code=$?
[ "$code" = 2 ] || fail "a shared picture name ended with $code"
has err '^quillon: --hardcopy shot.png would be written by every module: put \{port\} or \{serial\} in the name'
code=0
setsid -w "$QUILLON" --each "$D/nothing*,usb:0403:6001:X*" -B115200 --identify < /dev/null > out 2> err || code=$?
[ "$code" = 2 ] || fail "no match ended with $code"
has err "^quillon: no port matched $D/nothing\*; the ports there are:"
# Two ports of one short name: {port} alone would give both one file.
mkdir a b
ln -s "$D/m1" a/twin
ln -s "$D/m2" b/twin
code=0
setsid -w "$QUILLON" --each "$D/a/twin,$D/b/twin" -B115200 --hardcopy 'shot-{port}.png' < /dev/null > out 2> err || code=$?
[ "$code" = 2 ] || fail "one file name for two modules ended with $code"
has err "^quillon: --hardcopy shot-\{port\}.png names shot-twin.png for both $D/a/twin and $D/b/twin"
ls shot* 2> /dev/null && fail "a refused run wrote pictures"

echo "== six modules: the good ones are done while the silent one still waits"
# A transfer time-out of 20 s: the silent module asks three times before it gives up,
# long after the good ones are done, whatever the machine's load; the test ends it.
setsid -w "$QUILLON" --each "$D/m?" --timeout 600 --junit run.xml -B115200 -T2000 \
  --identify --send demo.txt --hardcopy 'shot-{port}.png' < /dev/null > out 2> err &
RUN=$!
E2E_PIDS+=($RUN)
for m in m1 m2 m3; do wait_file err "^\[$m\] hardcopy saved as shot-$m.png$" 120; done
kill -0 $RUN 2> /dev/null || fail "the run ended before the silent module did: $(cat out err)"
lacks out '^port +serial'
lacks err '^\[m6\] quillon: '
# Now the silent module goes away: its run fails, the whole run ends.
kill $SILENT
code=0
wait $RUN || code=$?
[ "$code" = 1 ] || { cat out err; fail "the run ended with $code, not 1"; }
cat out
for m in m1 m2 m3; do
  has out "^\[$m\] identification: vPANTFT480x272 V2.1 quillon-sim$"
  has out "^$m +- +vPANTFT480x272 V2.1 quillon-sim +done +[0-9]+\.[0-9] s$"
  python3 "$COMPARE" "shot-$m.png" "$m.bmp" || fail "shot-$m.png is not $m's screen"
done
has out '^m4 +- +- +no module answered the identification +[0-9]+\.[0-9] s$'
has out '^m5 +- +vPANTFT480x272 V2.1 quillon-sim +[^d].* +[0-9]+\.[0-9] s$'
has out '^m6 +- +- +[^d].* +[0-9]+\.[0-9] s$'
has err '^\[m5\] send demo.txt'
for m in m4 m5 m6; do [ ! -e "shot-$m.png" ] || fail "the failed $m left a picture"; done
# The summary's line for a failure is the module's own last error line.
m5why=$(grep '^\[m5\] quillon: ' err | tail -1 | sed 's/^\[m5\] quillon: //')
has out "^m5 .* $(printf '%s' "$m5why" | sed 's/[][\.*^$()+?{}|]/\\&/g') +[0-9]+\.[0-9] s$"

/usr/bin/python3 - run.xml << 'PY' || fail "the JUnit file: $(cat run.xml)"
import sys
from junitparser import JUnitXml, Error
cases = {c.name: c for suite in JUnitXml.fromfile(sys.argv[1]) for c in suite}
assert sorted(cases) == ["m1", "m2", "m3", "m4", "m5", "m6"], sorted(cases)
for name in ("m1", "m2", "m3"):
    assert cases[name].is_passed, name
for name in ("m4", "m5", "m6"):
    results = cases[name].result
    assert len(results) == 1 and isinstance(results[0], Error), (name, results)
assert "no module answered the identification" in cases["m4"].result[0].message
PY

echo "== --timeout ends the one module that is still running, and only it"
socat pty,link="$D/quiet",raw,echo=0 pty,raw,echo=0 > socat2.out 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 300); do [ -e "$D/quiet" ] && break; sleep 0.1; done
code=0
setsid -w "$QUILLON" --each "$D/quiet,$D/m1" --timeout 10 --jobs 1 -B115200 -T6000 --identify \
  < /dev/null > out 2> err || code=$?
[ "$code" = 1 ] || { cat out err; fail "a timed-out module ended the run with $code"; }
has out '^quiet +- +- +timed out after 10 s +[0-9]+\.[0-9] s$'
# With one job at a time, m1 started only once the silent one was ended, and still ran.
has out '^m1 +- +vPANTFT480x272 V2.1 quillon-sim +done '
echo "== on a terminal each module's steps are one line redrawn in place; results stay"
need tmux
start_pane "cd $D && $QUILLON --each '$D/m1,$D/m2' -B115200 --identify --hardcopy 'tty-{port}.png'; echo \$? > tty.code; sleep 60"
wait_file tty.code '^0$' 120
wait_screen '^m2 +- +vPANTFT480x272'
screen > tty.screen
has tty.screen '^\[m1\] identification: vPANTFT480x272'
has tty.screen '^\[m2\] identification: vPANTFT480x272'
# The rows read and the file saved were steps: gone with the module's line.
lacks tty.screen 'hardcopy'
echo "PASS each_sim"
