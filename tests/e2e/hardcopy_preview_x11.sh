#!/usr/bin/env bash
# The hardcopy on an X desktop (Xvfb): the preview window "Hardcopy" opens with the
# picture's size, shows the module's screen pixel for pixel (read back with xwd), the
# closing message is a desktop message box, and the clipboard holds the bitmap as
# image/bmp. A second read that stops half way is ended in the window: no file, and
# the clipboard keeps the first picture. With a display that cannot be reached, one line
# says why and the hardcopy is read and saved from the console.
. "$(dirname "$0")/hardcopy.bash"
need Xvfb
need xwd
need xwininfo
need xdotool
need xclip

exec 3> "$E2E_DIR/display.number"
# -noreset: otherwise the server starts afresh each time its last client leaves (an
# xwininfo below, the terminal's preview between two reads) and refuses connections
# meanwhile, which a desktop never does.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset > "$E2E_DIR/xvfb.log" 2>&1 &
E2E_PIDS+=($!)
exec 3>&-
wait_file "$E2E_DIR/display.number" '^[0-9]+$' 30
HC_DISPLAY=":$(head -1 "$E2E_DIR/display.number")"
export DISPLAY=$HC_DISPLAY

# window_id NAME: the id of the X window titled exactly NAME, or nothing. (xwininfo
# reads titles stored as UTF-8, which this xdotool does not.)
window_id() { { xwininfo -display "$HC_DISPLAY" -name "$1" 2>/dev/null || true; } | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p'; }
# window_named NAME: the id of the X window titled exactly NAME, once there is one.
window_named() {
  local id
  for _ in $(seq 600); do
    id=$(window_id "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  fail "no window titled '$1'"
}
# window_gone NAME: waits until no window is titled NAME.
window_gone() {
  for _ in $(seq 300); do [ -z "$(window_id "$1")" ] && return 0; sleep 0.1; done
  fail "the window '$1' stayed"
}

echo "== a complete read in the preview window"
hc_sim --module vPANTFT480x272 --coding plain
hc_quillon -B115200
hc_text "x11"
keys C-F1
preview=$(window_named Hardcopy)
[ "$(xdotool getwindowgeometry "$preview" | sed -n 's/.*Geometry: //p')" = "480x272" ] ||
  fail "the preview is $(xdotool getwindowgeometry "$preview")"
box=$(window_named "Hardcopy ready")
# While the message is up, the window shows the finished picture and the file is there.
[ -f "$HC_DIR/Hardcopy.bmp" ] || fail "no Hardcopy.bmp while the message is shown"
hc_same
xwd -display "$HC_DISPLAY" -name Hardcopy -silent -out "$HC_DIR/preview.xwd" || fail "xwd could not read the preview"
out=$(python3 "$COMPARE" "$HC_DIR/preview.xwd" "$HC_DIR/screen.bmp") || fail "the preview is not the module's screen: $out"
clip() { xclip -display "$HC_DISPLAY" -selection clipboard -t image/bmp -o > "$1" 2>/dev/null; }
for _ in $(seq 100); do clip "$HC_DIR/clip.bmp" && cmp -s "$HC_DIR/clip.bmp" "$HC_DIR/Hardcopy.bmp" && break; sleep 0.1; done
cmp -s "$HC_DIR/clip.bmp" "$HC_DIR/Hardcopy.bmp" || fail "the clipboard does not hold the hardcopy"
# Confirmed, the message box and the preview go, and the terminal is back.
xdotool key --window "$box" Return
window_gone "Hardcopy ready"
window_gone Hardcopy
wait_title '^Quillon - COM[0-9]+: 115200 baud' 30
hc_quit

echo "== a read ended in the preview window"
first="$HC_DIR/Hardcopy.bmp"
hc_sim --module vPANTFT480x272 --coding plain --fault screen-stop=100000
hc_quillon -B115200
keys C-F1
preview=$(window_named Hardcopy)
sleep 1  # the cut reply has come as far as it goes
# ESC to whichever window carries the title now (the id is looked up again each time, so
# a window being replaced while it opens does not matter).
for _ in $(seq 60); do
  preview=$(window_id Hardcopy)
  [ -z "$preview" ] && break
  xdotool key --window "$preview" Escape 2>/dev/null || true
  sleep 0.5
done
window_gone Hardcopy
wait_title '^Quillon - COM[0-9]+: 115200 baud' 30
ls "$HC_DIR"/Hardcopy*.bmp 2>/dev/null && fail "an ended read was saved"
clip "$HC_DIR/clip.bmp"
cmp -s "$HC_DIR/clip.bmp" "$first" || fail "an ended read changed the clipboard"
hc_text "ok"
hc_quit

echo "== a display that cannot be reached: said in one line, the read goes on in the console"
hc_sim --module vPANTFT480x272 --coding plain
HC_DISPLAY=:9873 hc_quillon -B115200
hc_take
# -J: a line the pane wrapped is read as the one line it is.
joined=$("${E2E_TMUX[@]}" capture-pane -pJt e2e)
grep -qE '^No preview window \(DISPLAY=:9873: .+\): the hardcopy is read without it\.$' <<< "$joined" ||
  fail "the missing preview window was not explained"
[ "$(grep -c 'No preview window' <<< "$joined")" = 1 ] || fail "the explanation came more than once"
hc_same
hc_confirm
hc_quit
echo "PASS hardcopy_preview_x11"
