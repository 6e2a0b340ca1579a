#!/usr/bin/env bash
# A screen-test run's results as a CI job keeps them: one passing and one failing
# comparison against quillon-sim with --junit and --report; the JUnit file read back by
# junitparser, the page opened in headless Chromium. The page, the file and the
# browser's screenshot stay in the build folder for CI to keep.
. "$(dirname "$0")/lib.bash"
[ -x /usr/bin/chromium ] || { echo "SKIP: chromium is not installed"; exit 77; }
need setsid
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
[ -x /usr/bin/chromedriver ] || fail "chromedriver is not installed (scripts/deps.sh installs chromium-driver)"
/usr/bin/python3 -c 'import junitparser, selenium' ||
  fail "python3-junitparser and python3-selenium are needed (scripts/deps.sh installs them)"
CHECK="$(cd "$(dirname "$0")" && pwd)/screen_results_check.py"
SIM="$QUILLON_BUILD/sim/quillon-sim"
KEEP="$QUILLON_BUILD/artifacts/screen_results"
rm -rf "$KEEP"
mkdir -p "$KEEP"
D=$E2E_DIR
cd "$D"

sim() {
  local name=$1
  shift
  "$SIM" --pty --link "$D/$name" --log "$D/$name.log" "$@" > "$D/$name.out" 2>&1 &
  E2E_PIDS+=($!)
  wait_file "$D/$name.out" '^/dev/' 60
}
q() {
  local want=$1 code=0
  shift
  timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "$@" < /dev/null > "$D/out" 2> "$D/err" || code=$?
  [ "$code" = "$want" ] || { echo "--- stdout:"; cat "$D/out"; echo "--- stderr:"; cat "$D/err"; fail "quillon $* ended with $code, not $want"; }
}
has() { grep -qE -- "$2" "$D/$1" || { cat "$D/$1" >&2; fail "$1 lacks /$2/"; }; }

sim tft --module vPANTFT480x272 --pattern --echo
T=(-C"$D/tft" -B115200)

echo "== references recorded once; a run with one unchanged and one changed screen"
q 0 "${T[@]}" --hardcopy home.png
cp home.png menu.png
q 3 "${T[@]}" --hardcopy now.png --compare home.png --type 'changed\r' --expect 'changed\r' --within 10000 \
  --hardcopy now.png --compare menu.png --identify --junit "$D/results.xml" --report "$D/report"
has out '^0 pixels differ$'
changed=$(sed -n '2s/ pixels differ$//p' out)
[ "$changed" -gt 0 ] 2>/dev/null || { cat out; fail "no count of the changed screen"; }
has err 'results written to'
cp -r results.xml report "$KEEP/"
cat > want.json <<WANT
{"zoom": 1, "counts": [0, $changed],
 "tests": [["--hardcopy now.png", "passed", ""], ["home.png", "passed", ""],
           ["--type changed\\\\r", "passed", ""], ["--expect changed\\\\r --within 10000", "passed", ""],
           ["--hardcopy now.png", "passed", ""], ["menu.png", "failure", "$changed pixels differ"],
           ["--identify", "skipped", "not run: the run ended at an earlier failure"]]}
WANT
/usr/bin/python3 "$CHECK" junit results.xml want.json || fail "the JUnit file as junitparser reads it"
/usr/bin/python3 "$CHECK" page report/index.html "$KEEP/report.png" want.json || fail "the report page in Chromium"
[ -s "$KEEP/report.png" ] || fail "no screenshot kept"

echo "== a small monochrome screen starts enlarged"
sim mono --module BRD128x64 --pattern
q 0 -C"$D/mono" -B115200 --hardcopy mono-ref.png
q 0 -C"$D/mono" -B115200 --hardcopy mono.png --compare mono-ref.png --report "$D/mono-report"
cat > want-mono.json <<WANT
{"zoom": 4, "counts": [0],
 "tests": [["--hardcopy mono.png", "passed", ""], ["mono-ref.png", "passed", "0 pixels differ"]]}
WANT
/usr/bin/python3 "$CHECK" page mono-report/index.html "$KEEP/mono-report.png" want-mono.json ||
  fail "the small screen's page in Chromium"

echo "== a run ended by a module that stops mid-reply still writes its results"
sim stops --module vPANTFT480x272 --pattern --coding plain --fault screen-stop=130000
q 1 -C"$D/stops" -B115200 -T100 --hardcopy cut.png --compare home.png --junit "$D/cut.xml" --report "$D/cut"
has err "screen reply stopped"
cat > want-cut.json <<WANT
{"tests": [["--hardcopy cut.png", "error", "$(sed -n 's/^quillon: //p' err | head -1)"],
           ["--compare home.png", "skipped", ""]]}
WANT
/usr/bin/python3 "$CHECK" junit cut.xml want-cut.json || fail "the stopped run's JUnit file"
[ -s cut/index.html ] || fail "the stopped run wrote no page"

echo "== a port that cannot be opened is a run whose results say so"
q 1 -C"$D/nothing-here" -B115200 --hardcopy x.png --compare home.png --junit "$D/none.xml" --report "$D/none"
cat > want-none.json <<WANT
{"tests": [["COM$(sed -n 's/^quillon: cannot open COM\([0-9]*\) .*/\1/p' err)", "error", "$(sed -n 's/^quillon: //p' err | head -1)"],
           ["--hardcopy x.png", "skipped", ""], ["--compare home.png", "skipped", ""]]}
WANT
/usr/bin/python3 "$CHECK" junit none.xml want-none.json || fail "the JUnit file of a run that found no port"
[ -s none/index.html ] || fail "a run that found no port wrote no page"

echo "== results that cannot be written fail the run with the reason"
q 1 "${T[@]}" --identify --junit "$D/no/such/folder/r.xml"
has err "^quillon: cannot write $D/no/such/folder/r.xml \("
: > blocker
q 1 "${T[@]}" --identify --report "$D/blocker/report"
has err "^quillon: cannot make the report folder $D/blocker/report"
# A disk that fills while the page is written: the file-size limit stands in for it. The
# page of the run before stays whole.
q 0 "${T[@]}" --identify --report "$D/full"
cp full/index.html before.html
code=0
(trap '' XFSZ; ulimit -f 1; exec timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON" "${T[@]}" \
  --identify --report "$D/full") < /dev/null > out 2> err || code=$?
[ "$code" = 1 ] || { cat err; fail "a page that filled the disk ended with $code, not 1"; }
has err "^quillon: cannot write $D/full/index.html \(File too large\)"
cmp -s before.html full/index.html || fail "the page of the run before was spoiled"
echo "PASS"
