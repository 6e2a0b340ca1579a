#!/usr/bin/env bash
# quillon.exe without arguments under wine: the connection list offers the running
# simulator windows (quillon-sim.exe) and those of simulator.ini beside the program;
# picking a running one attaches to it, picking a listed one starts that program
# (quillon-sim.exe copied under the section's name) and attaches once its window shows.
. "$(dirname "$0")/lib.bash"
: "${QUILLON_SIM_EXE:?path of quillon-sim.exe}"
folder=$(dirname "$QUILLON_EXE")
[ -f "$folder/simulator.ini" ] && [ -f "$folder/TFTSIM.exe" ] || fail "simulator.ini and TFTSIM.exe must lie beside quillon.exe"

(cd "$E2E_DIR" && exec timeout 300 wine "$QUILLON_SIM_EXE" --window wineSIM --module BRD240x128 \
  --screen-file "$(winpath "$E2E_DIR/screen.txt")" > "$E2E_DIR/sim.out" 2>&1) &
E2E_PIDS+=($!)
wait_file "$E2E_DIR/sim.out" '^ZR BRD simulator' 60

# The key of a simulator in the list: the ports of this machine come first.
key_of() { screen | grep -oE "[A-Z] = $1 simulator" | head -1 | cut -c1; }
pane() { start_pane "cd $folder && timeout --foreground 150 wine ./quillon.exe; echo \$? > $E2E_DIR/exit.code; sleep 120"; }

pane
wait_screen 'choose destination for Quillon \(ALT\+F4 = EXIT\)' 60
wait_screen '= wineSIM simulator' 30
wait_screen '= TFTSIM simulator' 30
k=$(key_of wineSIM)
[ -n "$k" ] || fail "no key for wineSIM"
keys "$(echo "$k" | tr A-Z a-z)"
wait_title 'Quillon - ZR wineSIM simulator' 30
keys 'Hi'
wait_file "$E2E_DIR/screen.txt" '^Hi' 30
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
stop_pane

# A listed simulator that is not running is started from beside the program.
rm -f "$E2E_DIR/exit.code"
pane
wait_screen '= TFTSIM simulator' 60
keys "$(key_of TFTSIM)"
wait_title 'Quillon - ZR TFTSIM simulator' 60
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
# The started program belongs to this prefix; it is ended by its process id.
for p in $(pgrep -if 'TFTSIM\.exe'); do
  tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && kill "$p"
done

# A listed simulator whose program is missing: the session goes on, and its first line
# names the program, its folder and why.
ghost="$E2E_DIR/ghost"
mkdir -p "$ghost"
cp "$QUILLON_EXE" "$ghost/"
printf '[GHOSTSIM]\nmodule=BRD128x64\n' > "$ghost/simulator.ini"
rm -f "$E2E_DIR/exit.code"
stop_pane
start_pane "cd $ghost && timeout --foreground 150 wine ./quillon.exe; echo \$? > $E2E_DIR/exit.code; sleep 120"
wait_screen '= GHOSTSIM simulator' 60
keys "$(key_of GHOSTSIM)"
wait_title 'Quillon - ZR GHOSTSIM simulator' 60
# The line may wrap in the pane: it is read joined.
for _ in $(seq 300); do
  "${E2E_TMUX[@]}" capture-pane -pJt e2e | grep -qE 'Simulator GHOSTSIM: .*ghost\\GHOSTSIM\.EXE could not be started \(' && break
  sleep 0.1
done
"${E2E_TMUX[@]}" capture-pane -pJt e2e | grep -qE 'Simulator GHOSTSIM: .*ghost\\GHOSTSIM\.EXE could not be started \(' ||
  fail "no line about the missing simulator program"
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
echo "PASS chooser_wine"
