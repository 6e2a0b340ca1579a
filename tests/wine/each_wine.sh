#!/usr/bin/env bash
# quillon.exe --each under wine: two simulated modules on COM ports and one COM port
# with nobody behind it, run at once by child quillon.exe processes; the summary, the
# exit code and each module's own picture.
. "$(dirname "$0")/lib.bash"
need setsid; need python3
COMPARE="$(cd "$(dirname "$0")/../e2e" && pwd)/picture_compare.py"
cd "$E2E_DIR"

Q_TIMEOUT=200

start_sim a --module vPANTFT480x272 --pattern --screen-file "$E2E_DIR/a.bmp"
start_sim b --module BRD128x64 --pattern --screen-file "$E2E_DIR/b.bmp"
com_map 14 "$E2E_DIR/a"
com_map 15 "$E2E_DIR/b"

echo "== two modules at once: both done, each its own picture, exit 0"
q 0 --each 14,15 -B115200 --identify --hardcopy 'shot-{port}.png'
has out 'COM14.*done'
has out 'COM15.*done'
has err '^\[COM14'
python3 "$COMPARE" shot-COM14.png a.bmp || fail "COM14's picture is not its module's screen"
python3 "$COMPARE" shot-COM15.png b.bmp || fail "COM15's picture is not its module's screen"

echo "== a port with no module beside them fails alone: exit 1, the others done"
pty_pair "$E2E_DIR/silent" "$E2E_DIR/far"
com_map 16 "$E2E_DIR/silent"
rm -f shot-*.png
q 1 --each 14,15,16 -B115200 -T200 --identify --hardcopy 'shot-{port}.png'
has out 'COM14.*done'
has out 'COM15.*done'
grep -E 'COM16' out | grep -vq 'done' || fail "the silent port's row says done"
[ -s shot-COM14.png ] && [ -s shot-COM15.png ] || fail "the good modules' pictures are missing"

echo "== a picture name without {port} for several modules: usage error"
q 2 --each 14,15 -B115200 --hardcopy shot.png
echo "PASS each_wine"
