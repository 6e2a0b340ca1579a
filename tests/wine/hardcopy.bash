# CTRL+F1 in quillon.exe under wine against quillon-sim on COM8, for the module rows in
# HARDCOPY_ROWS (sourced by hardcopy_*_wine.sh, which split the rows in two runs): the
# preview window runs the read, the picture goes to the clipboard as CF_DIB (read back by
# a second program, it equals the file without its file header), the file is saved
# beside the program, and it is byte for byte the file the Linux program writes from the
# same module.
. "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
: "${QUILLON_WIN_TESTS:?folder of the Windows test programs}" "${QUILLON_LINUX:?path of the Linux quillon}"
rows=${HARDCOPY_ROWS:?module rows to copy}

# Keys typed while a hardcopy ends are discarded with the waiting input, and the title
# does not tell when that is over: ALT+F4 is pressed until the program has ended.
quit_pane() {
  for _ in $(seq 20); do
    keys M-F4
    [ -f "$E2E_DIR/exit.code" ] && break
    sleep 3
  done
  wait_file "$E2E_DIR/exit.code" '^1$' 30
}

# The program in a folder of its own: hardcopy files go beside it on Windows.
mkdir -p "$E2E_DIR/win" "$E2E_DIR/linux"
cp "$QUILLON_EXE" "$E2E_DIR/win/quillon.exe"

for row in $rows; do
  rm -f "$E2E_DIR/win/Hardcopy.bmp" "$E2E_DIR/linux/Hardcopy.bmp" "$E2E_DIR/dib" "$E2E_DIR/exit.code"
  start_sim "tty$row" --module "$row" --echo
  sim=$SIM_PID
  com_map 8 "$E2E_DIR/tty$row"
  start_pane "cd $E2E_DIR/win && timeout --foreground 150 wine ./quillon.exe -C8 -B115200; echo \$? > ../exit.code; sleep 120"
  wait_screen 'F1=\$01  F2=\$02' 60
  wait_title '^Quillon - COM8: 115200 baud' 30
  for w in H i; do keys "$w"; sleep 0.3; done
  keys Enter
  wait_screen '^HHii' 30  # typed, and echoed by the module
  # The second program waits for the closing message, reads the clipboard, presses OK.
  (cd "$E2E_DIR" && exec timeout 250 wine "$QUILLON_WIN_TESTS/quillon_test_clipboard_reader.exe" \
    --confirm "Hardcopy ready" "$(winpath "$E2E_DIR/dib")") &
  confirmer=$!
  keys C-F1
  # The module's identity is read 300 ms after it is asked for, as a module answers at
  # once; a wine program on a machine loaded far beyond its cores can miss that. That
  # timing is the module's, not the hardcopy's, so one miss gets a second CTRL+F1.
  asked=1
  while kill -0 "$confirmer" 2>/dev/null; do
    if [ "$asked" = 1 ] && screen | grep -q 'ERROR: no vPAN/BRD found!'; then
      echo "note: $row: the identity came after its 300 ms under this load; CTRL+F1 again"
      asked=2
      wait_title '^Quillon - COM8: 115200 baud' 60
      keys C-F1
    fi
    sleep 0.5
  done
  wait "$confirmer" || fail "$row: no closing message, or no CF_DIB on the clipboard (exit $?)"
  wait_title '^Quillon - COM8: 115200 baud' 60
  [ -s "$E2E_DIR/win/Hardcopy.bmp" ] || fail "$row: no Hardcopy.bmp beside quillon.exe"
  cmp -s <(tail -c +15 "$E2E_DIR/win/Hardcopy.bmp") "$E2E_DIR/dib" ||
    fail "$row: CF_DIB ($(stat -c %s "$E2E_DIR/dib") bytes) is not the file without its header"
  quit_pane
  stop_pane

  # The Linux program, same module, same screen.
  rm -f "$E2E_DIR/exit.code"
  start_pane "cd $E2E_DIR/linux && $QUILLON_LINUX -C$E2E_DIR/tty$row -B115200; echo \$? > ../exit.code; sleep 60"
  wait_screen 'F1=\$01  F2=\$02' 30
  keys C-F1
  wait_screen 'press a key' 60
  keys Space
  [ -s "$E2E_DIR/linux/Hardcopy.bmp" ] || fail "$row: the Linux program wrote no Hardcopy.bmp"
  cmp -s "$E2E_DIR/win/Hardcopy.bmp" "$E2E_DIR/linux/Hardcopy.bmp" ||
    fail "$row: the bitmap differs from the Linux one ($(cmp "$E2E_DIR/win/Hardcopy.bmp" "$E2E_DIR/linux/Hardcopy.bmp" | head -1))"
  quit_pane
  stop_pane
  kill "$sim" 2>/dev/null || true
  cp "$E2E_DIR/win/Hardcopy.bmp" "$E2E_DIR/$row.bmp"
  echo "ok $row: $(stat -c %s "$E2E_DIR/win/Hardcopy.bmp") bytes"
done
# The same with a simulator window as the target: the screen travels in window messages,
# and the picture is the one read over the COM port from the same screen.
row=BRD240x128
if [ -f "$E2E_DIR/$row.bmp" ] && [ -n "${HARDCOPY_SIMULATOR:-}" ]; then
  : "${QUILLON_SIM_EXE:?path of quillon-sim.exe}"
  rm -f "$E2E_DIR/win/Hardcopy.bmp" "$E2E_DIR/dib" "$E2E_DIR/exit.code"
  (cd "$E2E_DIR" && exec timeout 300 wine "$QUILLON_SIM_EXE" --window hcSIM --module "$row" --echo \
    > "$E2E_DIR/hcsim.out" 2>&1) &
  E2E_PIDS+=($!)
  wait_file "$E2E_DIR/hcsim.out" '^ZR BRD simulator' 60
  start_pane "cd $E2E_DIR/win && timeout --foreground 250 wine ./quillon.exe hcSIM; echo \$? > ../exit.code; sleep 120"
  wait_title 'Quillon - ZR hcSIM simulator' 60
  for w in H i; do keys "$w"; sleep 0.3; done
  keys Enter
  wait_screen '^HHii' 30
  (cd "$E2E_DIR" && exec timeout 250 wine "$QUILLON_WIN_TESTS/quillon_test_clipboard_reader.exe" \
    --confirm "Hardcopy ready" "$(winpath "$E2E_DIR/dib")") &
  confirmer=$!
  keys C-F1
  wait "$confirmer" || fail "simulator target: no closing message, or no CF_DIB on the clipboard"
  cmp -s <(tail -c +15 "$E2E_DIR/win/Hardcopy.bmp") "$E2E_DIR/dib" || fail "simulator target: CF_DIB is not the file"
  cmp -s "$E2E_DIR/win/Hardcopy.bmp" "$E2E_DIR/$row.bmp" || fail "simulator target: the picture differs from the COM port's"
  quit_pane
  echo "ok $row as a simulator window"
fi
echo "PASS hardcopy rows: $rows"
