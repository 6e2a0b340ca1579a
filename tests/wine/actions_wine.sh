#!/usr/bin/env bash
# quillon.exe's actions under wine as a Windows CI agent runs them: no console window
# (standard input closed, output to files, a session of its own), COM ports mapped to
# quillon-sim. Every action and exit code; the PNG read back with zlib alone and held
# against the module's own screen picture.
. "$(dirname "$0")/lib.bash"
need setsid; need python3
COMPARE="$(cd "$(dirname "$0")/../e2e" && pwd)/picture_compare.py"
cd "$E2E_DIR"


start_sim tft --module vPANTFT480x272 --pattern --echo --screen-file "$E2E_DIR/tft.bmp"
com_map 14 "$E2E_DIR/tft"
T=(-C14 -B115200)

echo "== usage error: 2; a port that does not exist: 1"
q 2 "${T[@]}" --bogus
has err 'unknown option --bogus'
has err '-C3 for COM3'
rm -f "$WINEPREFIX/dosdevices/com29"
q 1 -C29 -B115200 --identify
has err 'cannot open COM29'

echo "== --type, --expect: 0 when seen, 4 when not"
q 0 "${T[@]}" --type 'hello\r' --expect hello --within 15000
q 4 "${T[@]}" --expect pong --within 800

echo "== --hardcopy PNG: the module's screen; --compare equal 0, changed 3"
q 0 "${T[@]}" --hardcopy shot.png
python3 "$COMPARE" shot.png tft.bmp || fail "the PNG is not the module's screen"
q 0 "${T[@]}" --hardcopy shot.bmp --compare shot.png
has out '^0 pixels differ$'
q 0 "${T[@]}" --type 'changed\r'
q 3 "${T[@]}" --hardcopy now.png --compare shot.png
has out '^[1-9][0-9]* pixels differ$'
[ -s now-diff.png ] || fail "no now-diff.png"

echo "== screen tests: a missing reference 3, --record makes it, a mask leaves a change out, --accept"
q 3 "${T[@]}" --hardcopy day.png --compare ref.bmp
has err '^quillon: no reference picture ref.bmp: run with --record to make it$'
[ ! -e ref.bmp ] || fail "a reference was written unasked"
# Recorded as a bitmap from the PNG hardcopy: converted, not copied.
q 0 "${T[@]}" --hardcopy day.png --compare ref.bmp --record
has out '^no reference picture ref.bmp: recorded from day.png$'
[ "$(head -c 2 ref.bmp)" = BM ] || fail "ref.bmp is not a bitmap"
python3 "$COMPARE" ref.bmp tft.bmp || fail "the recorded reference is not the module's screen"
q 0 "${T[@]}" --type 'Z'
q 3 "${T[@]}" --hardcopy day.png --compare ref.bmp --record
has out '^[1-9][0-9]* pixels differ$'
python3 "$COMPARE" ref.bmp day.png > /dev/null && fail "--record overwrote an existing reference"
# The changed cell's bounds, from the marked differences, as the mask over it.
mask=$(python3 -c "
import sys; sys.path.insert(0, '$(dirname "$COMPARE")')
import picture_compare as p
w, h, px = p.read_picture('day-diff.png')
red = [(x, y) for y in range(h) for x in range(w) if px[y][x] == (255, 0, 0)]
xs, ys = [x for x, _ in red], [y for _, y in red]
print('%d,%d,%d,%d' % (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1))")
q 0 "${T[@]}" --hardcopy day.png --compare ref.bmp --mask "$mask" --tolerance 0 --max-diff 0
has out '^0 pixels differ$'
# The reference exists: --accept replaces it in place (a rename over it on Windows).
q 0 "${T[@]}" --hardcopy day.png --compare ref.bmp --accept
has out '^reference ref.bmp replaced by day.png$'
python3 "$COMPARE" ref.bmp tft.bmp || fail "the accepted reference is not the module's screen"
[ ! -e ref.bmp.quillon-part ] || fail "the part file was left behind"
q 2 "${T[@]}" --hardcopy day.png --mask 1,1,1,1 --compare ref.bmp
has err '^quillon: --mask belongs after a --compare$'

echo "== --identify, --capture, --send"
q 0 "${T[@]}" --identify
has out '^identification: vPANTFT480x272'
q 0 "${T[@]}" --type 'cap-me\r' --capture cap.bin --for 2
grep -q cap-me cap.bin || fail "the capture lacks the echo"
printf 'from-a-file\r\n' > text.txt
q 0 "${T[@]}" --send text.txt --expect from-a-file --within 15000
q 1 "${T[@]}" --send missing.txt

echo "== --set-clock on an omniLC"
start_sim omni --module vPANTFT480x272 --family omniLC
com_map 15 "$E2E_DIR/omni"
q 0 -C15 -B115200 --identify --set-clock
wait_file "$E2E_DIR/omni.log" '^clock [0-9]{4}-'

echo "== a silent module: 1"
pty_pair "$E2E_DIR/silent" "$E2E_DIR/nobody"
com_map 16 "$E2E_DIR/silent"
q 1 -C16 -B115200 --hardcopy silent.png
has err 'no module answered'
echo "PASS actions_wine"
