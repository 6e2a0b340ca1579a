#!/usr/bin/env bash
# quillon.exe under wine takes a hardcopy (CTRL+F1) of quillon-sim's screen on COM6: with
# no preview window yet the progress shows on the console, and Hardcopy.bmp in the
# current folder (the chooser did not run) equals the module's own picture pixel for pixel.
. "$(dirname "$0")/lib.bash"
need python3
COMPARE="$(dirname "$0")/../e2e/picture_compare.py"
start_sim ttyHC --pattern --module 0 --screen-file "$E2E_DIR/screen.bmp"
com_map 6 "$E2E_DIR/ttyHC"
for _ in $(seq 300); do [ -s "$E2E_DIR/screen.bmp" ] && break; sleep 0.1; done

wine_pane -C6 -B115200
wait_title '^Quillon - COM6: 115200 baud' 60
keys C-F1
wait_screen 'Hardcopy ready' 90
wait_screen 'saved as file:' 10
[ -f "$E2E_DIR/Hardcopy.bmp" ] || fail "no Hardcopy.bmp (folder: $(ls "$E2E_DIR"))"
out=$(python3 "$COMPARE" "$E2E_DIR/Hardcopy.bmp" "$E2E_DIR/screen.bmp" 2>&1) ||
  fail "Hardcopy.bmp is not the module's screen: $out"
keys Enter
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
echo "PASS hardcopy_wine"
