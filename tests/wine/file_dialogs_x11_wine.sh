#!/usr/bin/env bash
# The Windows file dialogs on a desktop (wine's X11 driver in Xvfb): each opens as a
# window of the desktop, in front of the program that was in front (a window of another
# process, as the console window is), and in the folder asked for: the remembered
# file's folder (also when the file has gone), the folder of the remembered hardcopy
# base name, or the program's folder when nothing is remembered. Keys typed on the
# desktop reach it: a bare file name is found in that folder, and ESC cancels it. The
# caller's work runs while a dialog is open.
. "$(dirname "$0")/lib.bash"
. "$(dirname "$0")/x11.bash"
PROBE="$QUILLON_WIN_TESTS/quillon_test_dialog_probe.exe"
[ -f "$PROBE" ] || fail "no $PROBE (built by scripts/wine-tests.sh)"

mkdir -p "$E2E_DIR/remembered" "$E2E_DIR/program" "$E2E_DIR/hardcopies"
printf 'M' > "$E2E_DIR/remembered/marker.bin"
printf -- '-- run' > "$E2E_DIR/remembered/bench.lua"
printf 'P' > "$E2E_DIR/program/other.bin"

# Another program in front, as the console window is when a dialog is asked for.
timeout 300 wine "$PROBE" --front "Quillon probe front" > "$E2E_DIR/front.out" 2>&1 &
E2E_PIDS+=($!)
front=$(window_named "Quillon probe front")
wait_file "$E2E_DIR/front.out" '^front' 60

# said NAME: what the probe printed, as lines (wine's console ends them with CR LF).
said() { tr -d '\r' < "$E2E_DIR/$1.out"; }
# probe NAME KIND REMEMBERED FOLDER TITLE EXPECTED_FOLDER: opens the dialog, checks it
# from outside and from inside; leaves it open for the caller, its window id in DIALOG.
probe() {
  local name=$1 kind=$2 remembered=$3 folder=$4 title=$5 expected=$6 DIALOG_HEX FRONT_HEX
  timeout 300 wine "$PROBE" "$kind" "$remembered" "$folder" > "$E2E_DIR/$name.out" 2>&1 &
  E2E_PIDS+=($!)
  DIALOG=$(window_named "$title")
  DIALOG_HEX=$(printf '0x%x' "$DIALOG")
  FRONT_HEX=$(printf '0x%x' "$front")
  wait_file "$E2E_DIR/$name.out" '^foreground ' 120
  said "$name" | grep -q '^foreground yes$' || fail "$name: not the foreground window: $(said "$name")"
  # The desktop agrees: the dialog is stacked above the window that was in front. (No
  # window manager runs, so the keyboard follows the pointer and the X focus says nothing.)
  local order
  for _ in $(seq 300); do
    order=$(xwininfo -root -children | grep -oiE "^ *($DIALOG_HEX|$FRONT_HEX) " | tr -d ' ' | tr '\n' ' ')
    [ "$order" = "$(printf '0x%x 0x%x ' "$DIALOG" "$front")" ] && break
    sleep 0.1
  done
  [ "$order" = "$(printf '0x%x 0x%x ' "$DIALOG" "$front")" ] ||
    fail "$name: the dialog is not above the front window (top first: $order)"
  wait_file "$E2E_DIR/$name.out" '^folder ' 60
  said "$name" | grep -qixF "folder $expected" ||
    fail "$name: opened in $(said "$name" | sed -n 's/^folder //p'), not $expected"
  # The caller's work (the terminal looking after its port) goes on while it is open.
  wait_file "$E2E_DIR/$name.out" '^looked after' 60
}
# to_dialog KEYS...: typed on the desktop's keyboard, which reaches the window under
# the pointer.
to_dialog() {
  xdotool mousemove --window "$DIALOG" 120 12
  xdotool "$@"
}
# answered NAME PATTERN: the probe's answer.
answered() {
  wait_file "$E2E_DIR/$1.out" '^(chosen|cancelled|fallback)' 60
  said "$1" | grep -qE "$2" || fail "$1: answered $(said "$1" | tail -1), not /$2/"
}

# The file to send, a file remembered: its folder; a bare name typed there is found.
probe send send "$(winpath "$E2E_DIR/remembered/marker.bin")" "$(winpath "$E2E_DIR/program")" \
  "Choose File to send" "$(winpath "$E2E_DIR/remembered")"
# Typed straight away, as a user does: the name field has the keys, not the folder list
# (whose type-ahead would go to another folder).
to_dialog type --delay 50 'marker.bin'
to_dialog key Return
answered send "^chosen $(sed 's/[\\.]/\\&/g' <<<"$(winpath "$E2E_DIR/remembered/marker.bin")")\$"

# A remembered file that has gone since: still its folder.
probe gone send "$(winpath "$E2E_DIR/remembered/gone.bin")" "$(winpath "$E2E_DIR/program")" \
  "Choose File to send" "$(winpath "$E2E_DIR/remembered")"
to_dialog key Escape
answered gone '^cancelled$'

# The trace, nothing remembered: the program's folder; ESC cancels.
probe trace trace - "$(winpath "$E2E_DIR/program")" "Trace to File..." "$(winpath "$E2E_DIR/program")"
to_dialog key Escape
answered trace '^cancelled$'

# A script (CTRL+F11): the remembered script's folder; a bare name typed there is found.
probe script script "$(winpath "$E2E_DIR/remembered/bench.lua")" "$(winpath "$E2E_DIR/program")" \
  "Choose Script to run" "$(winpath "$E2E_DIR/remembered")"
to_dialog type --delay 50 'bench.lua'
to_dialog key Return
answered script "^chosen $(sed 's/[\\.]/\\&/g' <<<"$(winpath "$E2E_DIR/remembered/bench.lua")")\$"

# The hardcopy: the remembered base name's folder.
probe hardcopy hardcopy "$(winpath "$E2E_DIR/hardcopies/Hardcopy")" "$(winpath "$E2E_DIR/program")" \
  "Hardcopy path/name..." "$(winpath "$E2E_DIR/hardcopies")"
to_dialog key Escape
answered hardcopy '^cancelled$'
echo "PASS file_dialogs_x11_wine"
