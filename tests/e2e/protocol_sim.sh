#!/usr/bin/env bash
# Quillon against quillon-sim on a pty in the small protocol: SHIFT+F8 identifies the
# module in the title, typed text reaches the module's screen in frames, and what the
# module answers comes back through its send buffer: shown, and captured as data bytes
# only (no frame bytes).
. "$(dirname "$0")/lib.bash"
need tmux
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
run_sim sim.out --pty --link "$E2E_DIR/module" --echo --screen-file "$E2E_DIR/screen"

start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/module -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01'
keys S-F8
wait_title '\[smallprotocol\] .*quillon-sim'

keys C-F10
wait_screen 'Capture to File'
keys "$E2E_DIR/capture.bin" Enter
wait_title 'Capture to File: capture.bin'

# Typed, not pasted: 13 or more keys arriving at once would be taken as a file name.
for w in hello " " module; do keys "$w"; sleep 0.2; done
keys Enter
wait_file "$E2E_DIR/screen" 'hello module'
wait_file "$E2E_DIR/capture.bin" 'hello module'   # the module's echo, polled from its send buffer
wait_bytes "$E2E_DIR/capture.bin" '65 0d 0a'        # its line end may come in a later poll
keys C-F10
wait_screen 'Capture [0-9]+ Bytes in Datei'
cmp -s <(printf 'hello module\r\n') "$E2E_DIR/capture.bin" || fail "capture holds $(od -c "$E2E_DIR/capture.bin" | head -3)"

keys S-F8
wait_title '115200 baud  \[ASCII\]$'
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS protocol_sim"
