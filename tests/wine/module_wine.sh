#!/usr/bin/env bash
# quillon.exe under wine against quillon-sim on COM8: typed text lands on the module's
# screen, capture keeps the module's bytes exactly, a dropped file (also one in a folder
# named with a letter beyond ASCII) is sent in Raw and in the small protocol (whose
# identification shows in the title), pulling the line shows
# "disconnected" and plugging it in again resumes, and ALT+F4 ends with exit code 1.
. "$(dirname "$0")/lib.bash"
need od
start_sim ttySIM --echo --family omniLC --replug 300 --screen-file "$E2E_DIR/screen.txt"
sim=$SIM_PID
com_map 8 "$E2E_DIR/ttySIM"
printf 'file line one\r\nfile line two\r\n' > "$E2E_DIR/hello.txt"
printf 'sent in frames\r\n' > "$E2E_DIR/framed.txt"

wine_pane -C8 -B115200
wait_screen 'F1=\$01  F2=\$02' 60
wait_title '^Quillon - COM8: 115200 baud  \[ASCII\]' 30

# Capture on (the question is asked on the bottom line when no dialog can be shown).
keys C-F10
wait_screen 'Capture to File'
keys capture.bin Enter
wait_title 'Capture to File: capture.bin'
# Typed, not pasted: 13 or more keys arriving at once would be taken as a file name.
for w in Hi " " there; do keys "$w"; sleep 0.3; done
keys Enter
wait_file "$E2E_DIR/screen.txt" '^Hi there$'
wait_bytes "$E2E_DIR/capture.bin" '65 0d 0a'   # the module's echo, line end included
keys C-F10
wait_screen 'Capture [0-9]+ Bytes in Datei'
cmp -s <(printf 'Hi there\r\n') "$E2E_DIR/capture.bin" || fail "capture holds $(od -An -c "$E2E_DIR/capture.bin" | head -3)"

# A file dropped onto the console arrives as a burst of keys: its Windows path.
keys -l "$(winpath "$E2E_DIR/hello.txt")"
wait_file "$E2E_DIR/screen.txt" '^file line two$'
# The same from a folder named with a letter beyond ASCII: the console delivers it in
# UTF-16, and the file is opened by its name in the ANSI code page.
mkdir -p "$E2E_DIR/Müller"
printf 'umlaut line\r\n' > "$E2E_DIR/Müller/bild.txt"
keys -l "$(winpath "$E2E_DIR/Müller/bild.txt")"
wait_file "$E2E_DIR/screen.txt" '^umlaut line$'

# Small protocol: identification in the title, then another file, sent in frames.
keys S-F8
wait_title '\[smallprotocol\] omniLC 480x272 V2\.1 quillon-sim' 30
keys -l "$(winpath "$E2E_DIR/framed.txt")"
wait_file "$E2E_DIR/screen.txt" '^sent in frames$' 30
keys S-F8
wait_title '115200 baud  \[ASCII\]$'

# The line goes away and comes back.
kill -USR1 "$sim"
wait_title 'Quillon - COM8: disconnected' 20
wait_title '^Quillon - COM8: 115200 baud' 30
keys 'ag' Enter
wait_file "$E2E_DIR/screen.txt" '^ag$' 20

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
echo "PASS module_wine"
