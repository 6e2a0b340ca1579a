#!/usr/bin/env bash
# quillon.exe under wine against quillon-sim on COM8 answering every request of the
# small protocol 300 ms late: ESC arrives from wine's console as the key's code with no
# character, and that one ESC ends the framed hardcopy read (which would take more than
# ten seconds); nothing is saved, no closing message waits, and the keys typed next
# reach the module (its screen picture changes).
. "$(dirname "$0")/lib.bash"
mkdir -p "$E2E_DIR/win"
cp "$QUILLON_EXE" "$E2E_DIR/win/quillon.exe"
start_sim ttySIM --module 8 --fault stall=300 --screen-file "$E2E_DIR/screen.bmp"
com_map 8 "$E2E_DIR/ttySIM"
start_pane "cd $E2E_DIR/win && timeout --foreground 150 wine ./quillon.exe -C8 -B115200 -P; echo \$? > ../exit.code; sleep 120"
wait_screen 'F1=\$01  F2=\$02' 60
wait_title '\[smallprotocol\]' 60

keys C-F1
for _ in $(seq 600); do grep -qx 'screen read' "$E2E_DIR/ttySIM.log" && break; sleep 0.1; done
grep -qx 'screen read' "$E2E_DIR/ttySIM.log" || fail "the module was never asked for its screen"
sleep 1  # well inside the read
keys Escape
sleep 1  # the next keys come apart from the ESC, as typed
for _ in $(seq 100); do [ -s "$E2E_DIR/screen.bmp" ] && break; sleep 0.1; done
before=$(cksum < "$E2E_DIR/screen.bmp")
for w in o k; do keys "$w"; sleep 0.3; done
keys Enter
for _ in $(seq 600); do [ "$(cksum < "$E2E_DIR/screen.bmp")" != "$before" ] && break; sleep 0.1; done
[ "$(cksum < "$E2E_DIR/screen.bmp")" != "$before" ] || fail "keys typed after the ESC never reached the module"
screen | grep -q 'Hardcopy ready' && fail "the read went on to the end after ESC"
ls "$E2E_DIR"/win/*.bmp 2>/dev/null && fail "an ended read was saved"
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
echo "PASS hardcopy_slow_esc_wine"
