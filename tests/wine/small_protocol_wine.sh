#!/usr/bin/env bash
# quillon.exe under wine, unattended as a Windows CI agent runs it (no console, standard
# input closed, a session of its own), sends a file in the small protocol over Winsock
# to quillon-sim behind ser2net speaking RFC 2217, in frames of 255 and of 2042 bytes
# (the steps and what they check: small_protocol.bash).
. "$(dirname "$0")/lib.bash"
SERVER=ser2net
. "$(dirname "$0")/../e2e/serial_server.bash"
. "$(dirname "$0")/../e2e/small_protocol.bash"
need setsid
small_protocol_module

run=(timeout 150 setsid -w wine "$QUILLON_EXE")
send_to_card 255 small.bin "${run[@]}"
send_to_card 2042 short.bin "${run[@]}"
echo "PASS small_protocol_wine"
