#!/usr/bin/env bash
# scripts/run.sh tells what it is doing while it builds (a line per stage and cmake's
# own progress) before Quillon takes the screen, opens Quillon on quillon-sim's line,
# and a normal quit (ALT+F4) is success. It runs on the tests' build folder, which is
# up to date, so the build stage only checks.
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
root=$(cd "$(dirname "$0")/../.." && pwd)
export XDG_RUNTIME_DIR="$E2E_DIR"

start_pane "cd $E2E_DIR && while [ ! -f go ]; do sleep 0.1; done;
  QUILLON_RUN_BUILD=$QUILLON_BUILD XDG_RUNTIME_DIR=$E2E_DIR bash $root/scripts/run.sh;
  echo \$? > exit.code; sleep 60"
"${E2E_TMUX[@]}" pipe-pane -t e2e "cat >> $E2E_DIR/pane.log"
touch "$E2E_DIR/go"
wait_title 'Quillon - COM[0-9]+: 115200 baud' 60
for stage in "== building quillon and quillon-sim in $QUILLON_BUILD" \
             "== starting quillon-sim and quillon"; do
  grep -qF -- "$stage" "$E2E_DIR/pane.log" || fail "run.sh never said: $stage"
done
# cmake's progress lines (or the note that nothing was left to build) reached the screen.
grep -qE '\[ *[0-9]+%\]|Built target|no work to do' "$E2E_DIR/pane.log" \
  || fail "no build progress was shown"
keys 'hello'
wait_screen 'h.*e.*l.*l.*o'  # the module's echo may come between the typed letters
keys M-F4
wait_file "$E2E_DIR/exit.code" '^0$' 20
echo "PASS run_script"
