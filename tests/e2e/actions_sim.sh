#!/usr/bin/env bash
# Actions on the command line, run the way scripts, cron and CI run them: standard input
# closed, no terminal (a session of its own), output to files. Every action and every
# exit code against quillon-sim, and modules that are silent, stop mid-reply or refuse.
. "$(dirname "$0")/lib.bash"
need python3
need setsid
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
SIM="$QUILLON_BUILD/sim/quillon-sim"
COMPARE="$(cd "$(dirname "$0")" && pwd)/picture_compare.py"
D=$E2E_DIR
cd "$D"

# sim NAME ARGS...: a quillon-sim on $D/NAME, its screen picture $D/NAME.bmp, its log
# $D/NAME.log.
sim() {
  local name=$1
  shift
  "$SIM" --pty --link "$D/$name" --screen-file "$D/$name.bmp" --log "$D/$name.log" "$@" \
    > "$D/$name.out" 2>&1 &
  E2E_PIDS+=($!)
  printf -v "PID_$name" %s $!
  wait_file "$D/$name.out" '^/dev/' 60
}
# q CODE ARGS...: quillon with ARGS, no terminal and no standard input, bounded; its
# output in $D/out and $D/err; fails unless it ends with CODE.
q() {
  local want=$1 code=0
  shift
  timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "$@" < /dev/null > "$D/out" 2> "$D/err" || code=$?
  [ "$code" = "$want" ] || { echo "--- stdout:"; cat "$D/out"; echo "--- stderr:"; cat "$D/err"; fail "quillon $* ended with $code, not $want"; }
}
has() { grep -qE -- "$2" "$D/$1" || { cat "$D/$1" >&2; fail "$1 lacks /$2/"; }; }

# A module that shows what it is sent and sends it back.
sim tft --module vPANTFT480x272 --pattern --echo
T=(-C"$D/tft" -B115200)

echo "== usage errors end with 2 and the usage"
q 2 "${T[@]}" --bogus
has err 'unknown option --bogus'
has err 'Usage: quillon'
q 2 "${T[@]}" --compare ref.png
has err 'compares the picture of a --hardcopy'
q 2 "${T[@]}" --expect
has err '--expect needs a value'
q 2 --identify
has err 'actions need a port'
q 2 "${T[@]}" -B12345 --identify

echo "== a port that cannot be opened: 1"
q 1 -C"$D/nothing-here" -B115200 --identify
has err "cannot open COM"

echo "== --type and --expect; what the module sends back is seen, what it never sends is not"
q 0 "${T[@]}" --type 'hello\r' --expect 'hello' --within 10000
has err 'typed 6 bytes'
q 4 "${T[@]}" --type 'ping\r' --expect 'pong' --within 800
has err "'pong' not seen within 800 ms"

echo "== what an --expect did not take waits for the next --expect or --capture"
q 0 "${T[@]}" --type 'READY OK' --expect READY --within 10000 --expect OK --within 10000
q 0 "${T[@]}" --type 'prompt> rest-of-line\r' --expect 'prompt>' --within 10000 --capture rest.bin --for 3
grep -q '^ rest-of-line' rest.bin || { od -c rest.bin | head; fail "the capture lacks what followed the expected text"; }

echo "== --trace with actions: the unattended run is traced, what was typed and the echo"
q 0 --trace "$D/run.trace" "${T[@]}" --type 'traced\r' --expect 'traced' --within 10000
has run.trace '^[0-9-]{10} [0-9:.]{12} \* trace started: '
has run.trace '^[0-9-]{10} [0-9:.]{12} > 74 72 61 63 65 64 0D'
has run.trace '^[0-9-]{10} [0-9:.]{12} < 74'
has run.trace '\* trace stopped$'
q 2 "${T[@]}" --identify --trace
has err '--trace needs the name of the trace file'

echo "== a trace file that cannot be written is a file failure (1), at the start or later"
q 1 --trace /dev/full "${T[@]}" --identify
has err 'cannot write the trace file /dev/full'
q 1 --trace "$D/no/such/dir/t.trace" "${T[@]}" --identify
# A disk that fills during the run: the file-size limit stands in for it.
code=0
(trap '' XFSZ; ulimit -f 1; exec timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" --trace "$D/small.trace" "${T[@]}" \
  --type "$(printf 'abcdefghij%.0s' {1..40})" --expect 'never' --within 20000) < /dev/null > out 2> err || code=$?
[ "$code" = 1 ] || { cat err; fail "a trace that filled up ended with $code, not 1"; }
has err '^quillon: Trace ended: cannot write .*small.trace: File too large'

echo "== a run that is killed leaves the bytes it received in its trace"
rm -f killed.trace
setsid env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" --trace "$D/killed.trace" "${T[@]}" --type 'killme\r' \
  --expect never --within 300000 < /dev/null > /dev/null 2>&1 &
killed=$!
E2E_PIDS+=("$killed")
wait_file killed.trace '^[0-9-]{10} [0-9:.]{12} < 6B' 60
kill -KILL "$killed" 2>/dev/null || true
wait "$killed" 2>/dev/null || true

echo "== results that cannot be written: 1"
code=0
timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "${T[@]}" --identify < /dev/null > /dev/full 2> err || code=$?
[ "$code" = 1 ] || { cat err; fail "results into a full disk ended with $code, not 1"; }
has err 'cannot write the results to standard output'
code=0
timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" --trace "$D/closed.trace" "${T[@]}" --identify < /dev/null >&- 2> err || code=$?
[ "$code" = 1 ] || { cat err; fail "results into a closed stream ended with $code, not 1"; }
grep -q '^identification' closed.trace && fail "the results went into the trace file"
has closed.trace '\* trace stopped$'

echo "== --for beyond the clock's count is a usage error, not a capture of under a second"
q 2 "${T[@]}" --capture big.bin --for 4294968
has err '--for needs a whole number of seconds from 1 to 4294967'

echo "== --hardcopy as .bmp and .png: the same pixels as the module's screen"
q 0 "${T[@]}" --hardcopy shot.bmp
has err 'hardcopy saved as shot.bmp'
has err 'hardcopy: [0-9]+ of 272 rows'  # plain progress lines without a terminal
python3 "$COMPARE" shot.bmp tft.bmp || fail "the .bmp is not the module's screen"
q 0 "${T[@]}" --hardcopy shot.png --compare shot.bmp
has out '^0 pixels differ$'
python3 "$COMPARE" shot.png shot.bmp || fail "the PNG read back with zlib is not the bitmap"
[ ! -e shot-diff.png ] || fail "a difference picture for equal pictures"

q 1 "${T[@]}" --hardcopy no/such/folder/x.png
has err "^quillon: The hardcopy could not be saved as file: 'no/such/folder/x.png'"

echo "== on a terminal the progress is a bar redrawn in place"
timeout 120 script -qec "$QUILLON ${T[*]} --hardcopy bar.png" /dev/null < /dev/null > bar.log 2>&1 ||
  fail "quillon on a terminal ended with $?: $(cat bar.log)"
grep -qa $'\rhardcopy \\[#*\\.*\\] 272/272 rows' bar.log || { cat -A bar.log; fail "no progress bar on the terminal"; }
grep -qa 'hardcopy: [0-9]* of' bar.log && fail "plain progress lines on a terminal"

echo "== --compare: a changed screen ends with 3 and marks the change"
q 0 "${T[@]}" --type 'changed\r'
q 3 "${T[@]}" --hardcopy now.png --compare shot.png
has out '^[1-9][0-9]* pixels differ$'
has err 'differences marked in now-diff.png'
python3 -c "
import sys; sys.path.insert(0, '$(dirname "$COMPARE")')
import picture_compare as p
w, h, px = p.read_picture('now-diff.png')
red = sum(1 for row in px for c in row if c == (255, 0, 0))
want = int(open('out').read().split()[0])
sys.exit(0 if red == want and (w, h) == (480, 272) else 1)" || fail "now-diff.png does not mark exactly the differing pixels"
q 3 "${T[@]}" --quiet --hardcopy small.png --compare "$D/shot.bmp"
[ -s err ] && { cat err; fail "--quiet printed more than errors"; }
has out 'pixels differ'

echo "== what an earlier action left on the line is not taken for the module's description"
q 0 "${T[@]}" --type 'x' --hardcopy echoed.png
python3 "$COMPARE" echoed.png tft.bmp || fail "the hardcopy after an echo is not the module's screen"

echo "== a module whose answers come 400 ms late (a far network port) is waited for"
sim late --module vPANTFT480x272 --pattern --fault stall=400
q 0 -C"$D/late" -B115200 --hardcopy late.png
python3 "$COMPARE" late.png late.bmp || fail "the late module's hardcopy is not its screen"

echo "== --identify prints the identification and the module type"
q 0 "${T[@]}" --identify
has out '^identification: vPANTFT480x272'
has out '^module type: vPANTFT480x272, 480x272'

echo "== --capture for a time keeps what came"
q 0 "${T[@]}" --type 'cap-me\r' --capture cap.bin --for 2
grep -q 'cap-me' cap.bin || fail "the capture lacks the echo"
has err "captured [0-9]+ bytes in 'cap.bin'"

echo "== --send sends a file, a missing file is a failure"
printf 'sent-by-file\r\n' > text.txt
q 0 "${T[@]}" --send text.txt --expect 'sent-by-file'
q 1 "${T[@]}" --send missing.txt
has err 'cannot open file missing.txt'

echo "== --set-clock on an omniLC; on another module it fails"
sim omni --module vPANTFT480x272 --family omniLC
before=$(date +%s)
q 0 -C"$D/omni" -B115200 --identify --set-clock
wait_file "$D/omni.log" '^clock [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'
set_at=$(date -d "$(grep '^clock' omni.log | tail -1 | cut -d' ' -f2-)" +%s)
[ "$set_at" -ge $((before - 1)) ] && [ "$set_at" -le $(($(date +%s) + 1)) ] || fail "clock set to $(grep '^clock' omni.log)"
q 1 "${T[@]}" --set-clock
has err 'omniLC modules only'

echo "== a production line in one call"
q 0 -C"$D/omni" -B115200 --identify --send text.txt --set-clock --quiet
has out '^identification: '

echo "== a simulator window as the target"
"$SIM" --window actSIM --module 18 --pattern --echo --screen-file "$D/win.bmp" > "$D/win.out" 2>&1 &
E2E_PIDS+=($!)
wait_file "$D/win.out" 'simulator$' 60
q 0 actSIM --identify --hardcopy w.png
has out '^module type: xSLATE172x72'
python3 "$COMPARE" w.png win.bmp || fail "the simulator's hardcopy is not its screen"
q 0 actSIM --type 'hi\r' --expect hi
q 1 noSIM --identify
has err 'no simulator window of class noSIM'

echo "== broken modules: silent, stopping mid-reply, refusing"
pty_pair "$D/silent" "$D/nobody"
start=$SECONDS
q 1 -C"$D/silent" -B115200 --hardcopy silent.png
has err 'no module answered the identification'
[ ! -e silent.png ] || fail "a picture from a silent module"
echo "   (silent module: ended after $((SECONDS - start)) s)"
start=$SECONDS
q 1 -C"$D/silent" -B115200 --identify
has err 'no module answered'
echo "   (silent module, --identify: ended after $((SECONDS - start)) s)"
sim stops --module vPANTFT480x272 --pattern --coding plain --fault screen-stop=130000
q 1 -C"$D/stops" -B115200 -T100 --hardcopy cut.png
has err "screen reply stopped after [0-9]+ bytes"
[ ! -e cut.png ] || fail "a cut reply was saved"
sim refuses --module vPANTFT480x272 --fault nak=1
q 1 -C"$D/refuses" -B115200 --identify
q 1 -C"$D/refuses" -B115200 --type 'x' --set-clock

echo "== a lost port"
sim lost --module vPANTFT480x272 --echo
q 0 -C"$D/lost" -B115200 --type 'x'
( sleep 1; kill -USR1 "$PID_lost" ) &
q 1 -C"$D/lost" -B115200 --expect never --within 20000
has err 'lost'
echo "PASS actions_sim"
