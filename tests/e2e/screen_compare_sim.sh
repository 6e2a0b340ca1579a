#!/usr/bin/env bash
# Screen tests as a CI runs them against quillon-sim: a region that changes between runs
# (a clock) left out with --mask, a reference one colour level off passed with
# --tolerance, an allowance with --max-diff, references recorded, kept and accepted, and
# pictures of another size. No terminal, standard input closed, output to files.
. "$(dirname "$0")/lib.bash"
need python3
need setsid
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
SIM="$QUILLON_BUILD/sim/quillon-sim"
HERE="$(cd "$(dirname "$0")" && pwd)"
D=$E2E_DIR
cd "$D"

# sim NAME ARGS...: a quillon-sim on $D/NAME, its screen picture $D/NAME.bmp.
sim() {
  local name=$1
  shift
  "$SIM" --pty --link "$D/$name" --screen-file "$D/$name.bmp" --log "$D/$name.log" "$@" > "$D/$name.out" 2>&1 &
  E2E_PIDS+=($!)
  wait_file "$D/$name.out" '^/dev/' 60
}
# q CODE ARGS...: quillon with ARGS, bounded; output in $D/out and $D/err; fails unless
# it ends with CODE.
q() {
  local want=$1 code=0
  shift
  timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "$@" < /dev/null > "$D/out" 2> "$D/err" || code=$?
  [ "$code" = "$want" ] || { echo "--- stdout:"; cat "$D/out"; echo "--- stderr:"; cat "$D/err"; fail "quillon $* ended with $code, not $want"; }
}
has() { grep -qE -- "$2" "$D/$1" || { cat "$D/$1" >&2; fail "$1 lacks /$2/"; }; }
same() { python3 "$HERE/picture_compare.py" "$1" "$2" > /dev/null || fail "$1 is not the picture $2"; }
# py CODE: python with picture_compare's reader at hand.
py() { python3 -c "import sys; sys.path.insert(0, '$HERE'); import picture_compare as p
$1"; }
# A 24-bit .bmp from width, height and rows of (r, g, b).
WRITE_BMP='
import struct
def write_bmp(path, w, h, px):
    stride = (w * 3 + 3) // 4 * 4
    rows = b"".join(bytes(sum(([b, g, r] for r, g, b in px[y]), [])) + bytes(stride - 3 * w) for y in reversed(range(h)))
    head = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    open(path, "wb").write(head + info + rows)
'

# Two runs of one screen whose clock moved on: one module per run, as two days of a CI
# job, each showing "TEMP 21:0x" over its test picture, the time in cells 5 to 9 of the
# top row (6 x 8 pixels a cell).
sim day1 --module vPANTFT480x272 --pattern
sim day2 --module vPANTFT480x272 --pattern

echo "== a missing reference fails (3) and names --record; nothing is written"
q 3 -C"$D/day1" -B115200 --type 'TEMP 21:05' --hardcopy day1.png --compare ref.png
has err "^quillon: no reference picture ref.png: run with --record to make it$"
[ ! -e ref.png ] || fail "a reference was written unasked"

echo "== --record makes it from the hardcopy and passes, saying so"
q 0 -C"$D/day1" -B115200 --hardcopy day1.png --compare ref.png --record
has out "^no reference picture ref.png: recorded from day1.png$"
same ref.png day1.bmp
cmp -s ref.png day1.png || fail "the recorded PNG is not the hardcopy"
# Into a .bmp reference: a bitmap, not the PNG's bytes under another name.
q 0 -C"$D/day1" -B115200 --hardcopy day1.png --compare ref.bmp --record
[ "$(head -c 2 ref.bmp)" = BM ] || fail "ref.bmp is not a bitmap"
same ref.bmp day1.bmp

echo "== the clock moved on: fails without a mask over it, passes with one"
q 0 -C"$D/day2" -B115200 --type 'TEMP 21:06'
q 3 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png
has out '^[1-9][0-9]* pixels differ$'
clock_pixels=$(cut -d' ' -f1 out)
# Every marked pixel inside the clock's cells.
py "
w, h, px = p.read_picture('day2-diff.png')
out = [(x, y) for y in range(h) for x in range(w) if px[y][x] == (255, 0, 0) and not (30 <= x < 60 and y < 8)]
sys.exit(1 if out else 0)" || fail "pixels outside the clock differ"
rm -f day2-diff.png
# Another mask that reaches past the bottom right corner is cut to the picture.
q 0 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png --mask 30,0,30,8 --mask 470,260,100,100
has out '^0 pixels differ$'
[ ! -e day2-diff.png ] || fail "a difference picture for a comparison without differences"
# The mask belongs to its own --compare: the next comparison of the run has none.
q 3 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png --mask 30,0,30,8 --hardcopy again.png --compare ref.png
has out '^0 pixels differ$'
has out "^$clock_pixels pixels differ$"

echo "== --max-diff: up to N differing pixels pass, the count is printed either way"
q 0 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png --max-diff "$clock_pixels"
has out "^$clock_pixels pixels differ \\(up to $clock_pixels allowed\\)$"
has err 'differences marked in day2-diff.png'
q 3 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png --max-diff $((clock_pixels - 1))
has out "^$clock_pixels pixels differ"

echo "== a second --record leaves the reference as it is and fails on the difference"
cp ref.png ref.before
q 3 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png --record
cmp -s ref.png ref.before || fail "--record overwrote an existing reference"

echo "== a reference one colour level off: fails, passes with --tolerance 1, not with 0"
py "$WRITE_BMP
w, h, px = p.read_picture('day1.png')
# Each pixel one level off on one channel, up or down, never out of range.
write_bmp('level.bmp', w, h, [[tuple(c + (1 if c < 255 else -1) if i == (x + y) % 3 else c for i, c in enumerate(px[y][x]))
                               for x in range(w)] for y in range(h)])"
q 3 -C"$D/day1" -B115200 --hardcopy day1.png --compare level.bmp
has out "^$((480 * 272)) pixels differ$"
q 0 -C"$D/day1" -B115200 --hardcopy day1.png --compare level.bmp --tolerance 1
has out '^0 pixels differ$'
q 3 -C"$D/day1" -B115200 --hardcopy day1.png --compare level.bmp --tolerance 0

echo "== --accept replaces the reference with the new picture and passes"
q 0 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png --accept
has out "^$clock_pixels pixels differ$"
has out "^reference ref.png replaced by day2.png$"
same ref.png day2.bmp
q 0 -C"$D/day2" -B115200 --hardcopy day2.png --compare ref.png
ls ./*.quillon-part 2>/dev/null && fail "a part file was left behind"

echo "== sizes that differ, and a reference that cannot be read: 3, never a pass"
py "$WRITE_BMP
write_bmp('small.bmp', 320, 240, [[(255, 255, 255)] * 320 for _ in range(240)])"
q 3 -C"$D/day2" -B115200 --hardcopy day2.png --compare small.bmp --max-diff 999999999 --mask 0,0,480,272
has out '^sizes differ: 480x272 against 320x240$'
# A person who accepts the new size gets it as the reference.
q 0 -C"$D/day2" -B115200 --hardcopy day2.png --compare small.bmp --accept
has out '^sizes differ: 480x272 against 320x240$'
same small.bmp day2.bmp
printf 'not a picture' > broken.png
q 3 -C"$D/day2" -B115200 --quiet --hardcopy day2.png --compare broken.png --record
has err '^quillon: cannot read the reference: broken.png is neither a PNG nor an uncompressed bitmap$'
[ "$(cat broken.png)" = 'not a picture' ] || fail "--record overwrote an unreadable reference"

echo "== usage: options after the wrong action, bad values, a written reference that is a picture"
q 2 -C"$D/day2" -B115200 --hardcopy x.png --mask 1,2,3,4 --compare ref.png
has err '^quillon: --mask belongs after a --compare$'
q 2 -C"$D/day2" -B115200 --hardcopy x.png --compare ref.png --tolerance 256
has err '^quillon: --tolerance needs a whole number from 0 to 255'
q 2 -C"$D/day2" -B115200 --hardcopy x.png --compare ref.png --mask 1,2,0,4
has err "^quillon: --mask: a rectangle is X,Y,W,H"
q 2 -C"$D/day2" -B115200 --identify --record
has err '^quillon: --record goes with a --compare$'
q 2 -C"$D/day2" -B115200 --hardcopy day1.png --hardcopy x.png --compare day1.png --accept
has err "^quillon: --hardcopy and --compare name the same file 'day1.png'$"
echo "PASS screen_compare_sim"
