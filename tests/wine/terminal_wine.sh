#!/usr/bin/env bash
# quillon.exe under wine on COM7, a pseudo-terminal pair: typed keys reach the wire
# byte for byte (function keys and ALT codes included), bytes from the other end show
# in the four views, the title names the port and view, CTRL+F11 is read, the send line
# (SHIFT+F11) sends its escapes as bytes, and ALT+F4 ends with exit code 1.
. "$(dirname "$0")/lib.bash"
need socat; need od
pty_pair "$E2E_DIR/port" "$E2E_DIR/module"
cat < "$E2E_DIR/module" > "$E2E_DIR/wire" &
E2E_PIDS+=($!)
com_map 7 "$E2E_DIR/port"

wine_pane -C7 -B115200
wait_screen 'F1=\$01  F2=\$02' 60
wait_title '^Quillon - COM7: 115200 baud  \[ASCII\]' 30

keys a
wait_bytes "$E2E_DIR/wire" '61'
keys Enter
wait_bytes "$E2E_DIR/wire" '61 0d 0a'
keys F1
wait_bytes "$E2E_DIR/wire" '61 0d 0a 01'
keys F10
wait_bytes "$E2E_DIR/wire" '61 0d 0a 01 00'
keys '~'
wait_bytes "$E2E_DIR/wire" '61 0d 0a 01 00 7e'

printf 'hello from the module\r\n' > "$E2E_DIR/module"
wait_screen 'hello from the module'

keys S-F3
wait_title '\[HEX\]'
printf '\x01\xfeZ' > "$E2E_DIR/module"
wait_screen '01h FEh 5Ah'
keys S-F2
wait_title '\[DEZ\]'
printf '\x07\xff' > "$E2E_DIR/module"
wait_screen ' 7d 255d'
keys S-F4
wait_title '\[MIX\]'
keys S-F1
wait_title '\[ASCII\]'

# A baud key: ALT+9 switches to 9600 and the title follows.
keys M-9
wait_title '^Quillon - COM7: 9600 baud'

# CTRL+F11 reaches the program through wine's console: its script question (on the
# bottom line, as no dialog can be shown) or its word that there is no script engine.
keys C-F11
wait_screen 'Choose Script to run|Scripts are not available in this build'
if screen | grep -q 'Choose Script to run'; then
  keys Escape
  for _ in $(seq 300); do screen | grep -q 'Choose Script to run' || break; sleep 0.1; done
fi

# The send line: SHIFT+F11 opens it, its escapes go out as the bytes they stand for,
# ESC leaves it and keys are typed again.
keys S-F11
wait_screen '^Send:'
keys -l 'AB\x00\xFF\r'
wait_screen '^Send: AB\\x00\\xFF\\r'
keys Enter
wait_bytes "$E2E_DIR/wire" '61 0d 0a 01 00 7e 41 42 00 ff 0d 0a'
keys Escape
for _ in $(seq 300); do screen | grep -q '^Send:' || break; sleep 0.1; done
screen | grep -q '^Send:' && fail "the send line stayed open"
keys z
wait_bytes "$E2E_DIR/wire" '61 0d 0a 01 00 7e 41 42 00 ff 0d 0a 7a'

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
cmp -s <(printf 'a\r\n\x01\x00~AB\x00\xff\r\nz') "$E2E_DIR/wire" || fail "wire holds $(od -An -tx1 "$E2E_DIR/wire")"
echo "PASS terminal_wine"
