# The Linux quillon sends a file in the small protocol to quillon-sim behind a serial
# server (ser2net or sredird, as SERVER says), in 8-bit frames of 255 bytes and in 16-bit
# frames of 2042 (the steps and what they check: small_protocol.bash).
. "$(dirname "$0")/lib.bash"
. "$(dirname "$0")/serial_server.bash"
. "$(dirname "$0")/small_protocol.bash"
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
small_protocol_module

run=(timeout 120 setsid -w env -u DISPLAY -u WAYLAND_DISPLAY "$QUILLON")
send_to_card 255 small.bin "${run[@]}"
send_to_card 2042 short.bin "${run[@]}"
echo "PASS small protocol through $SERVER"
