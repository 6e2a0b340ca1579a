#!/usr/bin/env bash
# quillon.exe under wine: --help shows COM numbers (-C3), no device path; with bad
# input, a COM port that does not exist gives the error lines and exit code 0 after a
# key; COM10 and above open; an odd settings file and a 32000-character argument are
# survived; with no port registered, no FTD2xx.dll and no simulators
# the chooser says there is nothing to choose. (A port held by another program cannot be
# played here: wine does not refuse a second open of a device mapped through dosdevices;
# the unit tests hold the refusal's message.)
. "$(dirname "$0")/lib.bash"
need socat; need od

run_to_end() {  # run_to_end ARGS...: quillon.exe in a fresh session
  stop_pane
  rm -f "$E2E_DIR/exit.code"
  wine_pane "$@"
}

# --help names ports as a Windows user does (-C3 for COM3), not by a Linux device path.
# Read whole from a file: it is longer than a pane's rows.
code=0
timeout 60 wine "$QUILLON_EXE" --help < /dev/null > "$E2E_DIR/help.raw" 2>/dev/null || code=$?
[ "$code" = 0 ] || fail "--help ended with $code"
tr -d '\r' < "$E2E_DIR/help.raw" > "$E2E_DIR/help.txt"
grep -q -- '-C3 for COM3' "$E2E_DIR/help.txt" || fail "the help does not name -C3 for COM3: $(head -40 "$E2E_DIR/help.txt")"
! grep -q '/dev/' "$E2E_DIR/help.txt" || fail "the help shows a device path"

# A COM port that does not exist.
rm -f "$WINEPREFIX/dosdevices/com29"
run_to_end -C29 -B9600
wait_screen 'Error: cannot open COM29!' 60
wait_screen 'press any key'
keys x
wait_file "$E2E_DIR/exit.code" '^0$' 30

# COM12 opens.
pty_pair "$E2E_DIR/port" "$E2E_DIR/module"
cat < "$E2E_DIR/module" > "$E2E_DIR/wire" &
E2E_PIDS+=($!)
com_map 12 "$E2E_DIR/port"
# An odd settings file: junk, a section without end, values out of range, and one
# good code-table line that must still count.
{
  printf '\x00\x01garbage\xff\r\n[CODETABLE\r\n[CODETABLE]\r\n066=0\r\n067=300\r\n068=abc\r\n065=97\r\n'
  printf '[transfer]\r\ntimeout=%s\r\n' "$(head -c 3000 /dev/zero | tr '\0' 9)"
  head -c 20000 /dev/urandom | tr -d '[]=\n\r'
} > "$E2E_DIR/quillon.ini"
run_to_end -C12 -B9600
wait_title '^Quillon - COM12: 9600 baud' 60
# The code table from the odd file (A is sent as a).
keys B
wait_bytes "$E2E_DIR/wire" '42'
keys S-F5
keys A
wait_bytes "$E2E_DIR/wire" '42 61'
keys C
wait_bytes "$E2E_DIR/wire" '42 61 43'
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
rm -f "$E2E_DIR/quillon.ini"

# A long argument. Windows limits a whole command line to 32767 characters, so a 64 KiB
# argument never reaches any program (wine refuses to start it); the longest one that
# does, as a simulator's class name, is kept to its 99 characters.
# (tmux takes no command that long, so the pane reads the argument from a file.)
head -c 32000 /dev/zero | tr '\0' x > "$E2E_DIR/long.arg"
stop_pane
rm -f "$E2E_DIR/exit.code"
start_pane "cd $E2E_DIR && timeout --foreground 150 wine $QUILLON_EXE \"\$(cat long.arg)\"; echo \$? > exit.code; sleep 120"
wait_title "^Quillon - ZR x{99} simulator" 60
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30

# No ports registered, no FTD2xx.dll, no simulator.ini: nothing to choose from. (The
# build puts simulator.ini and the simulators beside quillon.exe: a copy stands alone.)
mkdir -p "$E2E_DIR/bare"
cp "$QUILLON_EXE" "$E2E_DIR/bare/quillon.exe"
QUILLON_EXE="$E2E_DIR/bare/quillon.exe" run_to_end
wait_screen 'Error: there is no COM-Port or BRD-Simulator available' 60
# The way out it offers names ports as Windows does.
wait_screen 'quillon -C3 -B115200' 10
if screen | grep -q '/dev/'; then fail "the hint shows Linux device paths on Windows"; fi
keys x
wait_file "$E2E_DIR/exit.code" '^0$' 30
echo "PASS errors_wine"
