#!/usr/bin/env bash
# Hardcopies that cannot complete: a reply that stops half way leaves the progress
# standing until ESC ends the read (no file; the terminal goes on); with nobody on the
# line the terminal says that no module was found. And the simulator window as the
# target: its screen is copied pixel for pixel.
. "$(dirname "$0")/hardcopy.bash"

echo "== a reply that stops half way"
hc_sim --module vPANTFT480x272 --coding plain --fault screen-stop=130000
hc_quillon -B115200
keys C-F1
wait_screen 'Hardcopy: [0-9]+ of 272 rows' 30
sleep 1  # nothing more comes: the read waits
screen | grep -q 'Hardcopy ready' && fail "a cut reply was taken as complete"
keys Escape
wait_title '^Quillon - COM[0-9]+: 115200 baud' 30
for _ in $(seq 30); do screen | grep -q 'Hardcopy: [0-9]' || break; sleep 0.1; done
screen | grep -q 'Hardcopy: [0-9]' && fail "the progress line stayed after ESC"
ls "$HC_DIR"/Hardcopy*.bmp 2>/dev/null && fail "a cut reply was saved"
hc_text "ok"  # the terminal takes keys again
hc_quit

echo "== no module on the line"
HC_RUN=$((HC_RUN + 1)); HC_DIR="$E2E_DIR/run$HC_RUN"; mkdir -p "$HC_DIR"
pty_pair "$HC_DIR/ttySIM" "$HC_DIR/nobody"
hc_quillon -B115200
keys C-F1
wait_screen 'ERROR: no vPAN/BRD found!' 30
wait_screen 'F1=\$01  F2=\$02' 10
ls "$HC_DIR"/Hardcopy*.bmp 2>/dev/null && fail "a file without a module"
keys M-F4
wait_file "$HC_DIR/exit.code" '^1$' 30

echo "== the simulator window as target"
HC_RUN=$((HC_RUN + 1)); HC_DIR="$E2E_DIR/run$HC_RUN"; mkdir -p "$HC_DIR"
run_sim "run$HC_RUN/sim.out" --window hcSIM --module xSLATE172x72 --pattern --echo \
  --screen-file "$HC_DIR/screen.bmp" --log "$HC_DIR/sim.log"
HC_SIM_PID=$SIM_PID
HC_TARGET=hcSIM hc_quillon
wait_title 'Quillon - ZR hcSIM simulator' 30
hc_text "win"
hc_take
hc_same
hc_confirm
hc_logged "screen read"
hc_quit
echo "PASS hardcopy_faults"
