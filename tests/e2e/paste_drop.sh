#!/usr/bin/env bash
# Pasting and dropping in a real terminal (tmux): text that is not a file name is typed
# (tmux send-keys, a bracketed paste), a file's path is sent as that file in the forms
# terminals paste and drop it in (plain as xterm pastes it, in single quotes with a
# trailing blank as GNOME Terminal/VTE drops it, as a file:// URI as kitty and file
# managers drop it, with a line end as copied), also from a folder named with letters
# beyond ASCII (its name shown as it reads), and no control byte reaches the file
# question's prefilled text.
. "$(dirname "$0")/lib.bash"
need tmux; need socat; need od
: "${QUILLON:?path of the quillon program}"
port_with_wire
printf 'DATA-1' > "$E2E_DIR/x y.txt"

start_pane "cd $E2E_DIR && $QUILLON -C$E2E_DIR/port -B115200 -T50; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01  F2=\$02'
wait_title '^Quillon - COM[0-9]+: 115200 baud'

# Typed by tmux all at once (13 events and more): typed, not taken for a file name.
keys 'Hello world' Enter
wait_bytes "$E2E_DIR/wire" '48 65 6c 6c 6f 20 77 6f 72 6c 64 0d 0a'
# A bracketed paste of a command with its line end.
paste() {  # text: pasted by tmux, bracketed since Quillon asks for it
  "${E2E_TMUX[@]}" set-buffer -b e2e -- "$1"
  "${E2E_TMUX[@]}" paste-buffer -p -b e2e -t e2e
}
paste $'print hello\n'
wait_bytes "$E2E_DIR/wire" '70 72 69 6e 74 20 68 65 6c 6c 6f 0d 0a'
if screen | grep -q 'cannot open file'; then fail "pasted text was taken for a file name"; fi

# CTRL+F9 offers the remembered file name: nothing pasted above is in it.
keys C-F9
wait_screen 'Choose File to send'
bottom=$(screen | grep 'Choose File to send')
case "$bottom" in *print*|*Hello*) fail "pasted text prefilled the file question: $bottom" ;; esac
keys Escape
for _ in $(seq 100); do screen | grep -q 'Choose File to send' || break; sleep 0.1; done
if screen | grep -q 'Choose File to send'; then fail "ESC did not close the file question"; fi

# A file's path in the forms terminals drop it in: each sends the file.
sent=0
for form in "$E2E_DIR/x y.txt" "'$E2E_DIR/x y.txt' " "file://${E2E_DIR}/x%20y.txt" \
            "$E2E_DIR/x y.txt"$'\n'; do
  paste "$form"
  sent=$((sent + 1))
  for _ in $(seq 100); do
    [ "$(grep -o 'DATA-1' "$E2E_DIR/wire" | wc -l)" -ge "$sent" ] && break
    sleep 0.1
  done
  [ "$(grep -o 'DATA-1' "$E2E_DIR/wire" | wc -l)" -ge "$sent" ] || fail "the file was not sent for: $form"
done
wait_screen "send $E2E_DIR/x y.txt with 6 bytes"
if screen | grep -q 'cannot open file'; then fail "a dropped path was not found"; fi

# A file in a folder named with letters beyond ASCII, dropped as VTE does: the name is
# looked for as the terminal sent it (UTF-8), not as the module's character bytes.
mkdir -p "$E2E_DIR/Müller"
printf 'DATA-2' > "$E2E_DIR/Müller/bild.bin"
paste "'$E2E_DIR/Müller/bild.bin' "
for _ in $(seq 300); do grep -q 'DATA-2' "$E2E_DIR/wire" && break; sleep 0.1; done
grep -q 'DATA-2' "$E2E_DIR/wire" || fail "the file in Müller/ was not sent: $(screen | tail -3)"
# Its name is shown as it reads ("Müller", not its UTF-8 bytes as module characters),
# in the send line and in the file question that offers it again.
wait_screen "send $E2E_DIR/Müller/bild.bin with 6 bytes"
keys C-F9
wait_screen "Choose File to send$E2E_DIR/Müller/bild.bin"
keys Escape
for _ in $(seq 100); do screen | grep -q 'Choose File to send' || break; sleep 0.1; done

# tmux sending the path as typed keys (no bracketed paste): a burst that names a file.
keys -l "$E2E_DIR/x y.txt"
for _ in $(seq 100); do [ "$(grep -o 'DATA-1' "$E2E_DIR/wire" | wc -l)" -ge 5 ] && break; sleep 0.1; done
[ "$(grep -o 'DATA-1' "$E2E_DIR/wire" | wc -l)" -ge 5 ] || fail "a typed burst naming the file did not send it"

keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'
echo "PASS paste_drop"
