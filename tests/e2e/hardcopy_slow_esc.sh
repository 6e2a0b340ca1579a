#!/usr/bin/env bash
# A module that answers every request of the small protocol 300 ms late, read in frames
# (a black-and-white module keeps its framing; its screen takes some 40 answers): one
# ESC during the read ends it, whichever wait of the read took the key; nothing is saved
# and the terminal takes keys again, which reach the module.
. "$(dirname "$0")/hardcopy.bash"

hc_sim --module 8 --fault stall=300
hc_quillon -B115200 -P
wait_title '\[smallprotocol\]' 60
keys C-F1
hc_logged "screen read"
sleep 1  # well inside the read, which takes more than ten seconds
keys Escape
# A lone ESC is told from the start of a key sequence by the pause after it: the text
# typed next must not follow at once.
sleep 1
hc_text "ok"
screen | grep -q 'Hardcopy ready' && fail "the read went on to the end after ESC"
ls "$HC_DIR"/Hardcopy*.bmp 2>/dev/null && fail "an ended read was saved"
wait_title '\[smallprotocol\]' 10
hc_quit
echo "PASS hardcopy_slow_esc"
