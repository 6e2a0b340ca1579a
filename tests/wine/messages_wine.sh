#!/usr/bin/env bash
# Window messages between quillon.exe and quillon-sim.exe, both under wine: typed keys
# reach the simulator window and its echo is shown and captured, a dropped file is
# loaded by the simulator, the port goes to the editor and to the preview tool and comes
# back, and CTRL+F1 hands the port to the preview tool.
. "$(dirname "$0")/lib.bash"
: "${QUILLON_SIM_EXE:?path of quillon-sim.exe}"
need od

# start_wine_sim NAME ARGS...: quillon-sim.exe under wine; what it prints goes to NAME.out.
start_wine_sim() {
  local name=$1
  shift
  (cd "$E2E_DIR" && exec timeout 300 wine "$QUILLON_SIM_EXE" "$@" > "$E2E_DIR/$name.out" 2>&1) &
  E2E_PIDS+=($!)
}

# wait_log FILE REGEX [SECONDS]: wait_file for a log a Windows program writes (CR LF).
wait_log() {
  for _ in $(seq $((${3:-10} * 10))); do
    [ -f "$1" ] && tr -d '\r' < "$1" | grep -qE -- "$2" && return 0
    sleep 0.1
  done
  fail "$1 never held /$2/ (has: $(tail -3 "$1" 2>/dev/null))"
}

# The simulator window: keys in, echo and input codes out, capture, a file to load.
start_wine_sim sim --window wineSIM --module BRD240x128 --echo --input z \
  --screen-file "$(winpath "$E2E_DIR/screen.txt")" --log "$(winpath "$E2E_DIR/sim.log")"
wait_file "$E2E_DIR/sim.out" '^ZR BRD simulator' 60
printf 'line one\r\nline two\r\n' > "$E2E_DIR/hello.txt"

wine_pane wineSIM
wait_screen 'F1=\$01  F2=\$02' 60
wait_title 'Quillon - ZR wineSIM simulator' 30
# The simulator's input code z is sent on like a typed key, so it reaches its screen.
wait_file "$E2E_DIR/screen.txt" '^z$' 30
keys C-F10
wait_screen 'Capture to File' 30
keys capture.bin Enter
wait_title 'Capture to File: capture.bin' 30
for w in H i; do keys "$w"; sleep 0.3; done
keys Enter
wait_file "$E2E_DIR/screen.txt" '^zHi$' 30
# The echo comes back through the receive messages: shown and captured, CR LF included.
wait_bytes "$E2E_DIR/capture.bin" '48 69 0d 0a' 30
keys C-F10
wait_screen 'Capture [0-9]+ Bytes in Datei' 30
cmp -s <(printf 'Hi\r\n') "$E2E_DIR/capture.bin" || fail "capture holds $(od -An -c "$E2E_DIR/capture.bin" | head -3)"
echoed() { [ "$(screen | grep -o '[zHi]' | wc -l)" -ge 6 ]; }
for _ in $(seq 100); do echoed && break; sleep 0.1; done
echoed || fail "the simulator's echo did not show"
# A file dropped onto the console: the simulator is told its path and loads it.
keys -l "$(winpath "$E2E_DIR/hello.txt")"
wait_log "$E2E_DIR/sim.log" '^load .*hello\.txt 20$' 30
wait_file "$E2E_DIR/screen.txt" '^line two$' 30
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
stop_pane
echo "PASS simulator window under wine"

# The port release: a module on COM8, the editor and the preview tool as windows.
start_sim ttySIM --echo --screen-file "$E2E_DIR/module.txt"
com_map 8 "$E2E_DIR/ttySIM"
rm -f "$E2E_DIR/exit.code"
wine_pane -C8 -B115200
wait_screen 'F1=\$01  F2=\$02' 60
wait_title '^Quillon - COM8: 115200 baud' 30

start_wine_sim editor --editor 3 --log "$(winpath "$E2E_DIR/editor.log")"
wait_title 'Quillon - COM8: closed for Compiler' 60
wait_title '^Quillon - COM8: 115200 baud' 60
wait_log "$E2E_DIR/editor.log" '^message 1074 8 0 -> 1$' 5
kill "${E2E_PIDS[-1]}" 2>/dev/null || true
keys 'a' Enter
wait_file "$E2E_DIR/module.txt" '^a$' 30

# The preview tool asking by itself (PortRequest), then taking a hardcopy on CTRL+F1.
start_wine_sim tool --preview-tool 3 --log "$(winpath "$E2E_DIR/tool.log")"
wait_file "$E2E_DIR/tool.out" '^Preview \(ZR Hardcopy\)' 60
wait_title 'Quillon - COM8: closed for Hardcopy' 60
wait_title '^Quillon - COM8: 115200 baud' 60
kill "${E2E_PIDS[-1]}" 2>/dev/null || true
start_wine_sim idletool --preview-tool 3 --idle --log "$(winpath "$E2E_DIR/idletool.log")"
wait_file "$E2E_DIR/idletool.out" '^Preview \(ZR Hardcopy\)' 60
keys C-F1
wait_title 'Quillon - COM8: closed for Hardcopy' 60
wait_log "$E2E_DIR/idletool.log" '^message 1080 8 115200 -> 1$' 30
wait_title '^Quillon - COM8: 115200 baud' 60
keys 'b' Enter
wait_file "$E2E_DIR/module.txt" '^b$' 30

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
echo "PASS messages_wine"
