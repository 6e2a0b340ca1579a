# Windows programs under wine on an X desktop (Xvfb) instead of the run's null driver:
# sourced after lib.bash, it starts the display (DISPLAY), moves WINEPREFIX to a prefix
# of its own with the X11 driver, and offers window_named NAME, the X window of a shown
# Windows window titled exactly NAME.
need Xvfb
need xdotool
need xwininfo
exec 3> "$E2E_DIR/display.number"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset > "$E2E_DIR/xvfb.log" 2>&1 &
E2E_PIDS+=($!)
exec 3>&-
wait_file "$E2E_DIR/display.number" '^[0-9]+$' 30
export DISPLAY=":$(head -1 "$E2E_DIR/display.number")"

# The run's prefix shows windows nowhere (the null driver). A prefix of its own, with
# the X11 driver, has a server and a desktop of its own: its registry and drive letters
# are copies, its C: drive is the run's (only read here).
mkdir "$E2E_DIR/prefix"
for f in "$WINEPREFIX"/*.reg "$WINEPREFIX"/.update-timestamp "$WINEPREFIX"/dosdevices; do
  cp -a "$f" "$E2E_DIR/prefix/"
done
ln -s "$WINEPREFIX/drive_c" "$E2E_DIR/prefix/drive_c"
export WINEPREFIX="$E2E_DIR/prefix"
# Written into the copy before any program starts there: the desktop takes its driver
# when its first program starts, and keeps it. A later section wins over an earlier one.
printf '\n[Software\\\\Wine\\\\Drivers] 0\n"Graphics"="x11"\n' >> "$WINEPREFIX/user.reg"
wine_end() { timeout 30 wineserver -k > /dev/null 2>&1 || true; wine_cleanup; }
trap wine_end EXIT

# window_id NAME: the X window titled exactly NAME and shown, or nothing.
window_id() { xdotool search --onlyvisible --name "^$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$1")\$" 2>/dev/null | head -1 || true; }
window_named() {
  local id
  for _ in $(seq 1200); do
    id=$(window_id "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  fail "no window titled '$1' on $DISPLAY: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1 | head -5)"
}

