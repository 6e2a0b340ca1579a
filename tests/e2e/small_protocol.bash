# A file of module commands sent in the small protocol to quillon-sim through a serial
# server (serial_server.bash, as SERVER says) on the loopback: every data frame is
# acknowledged, and the module writes the payload it was told to write onto its card
# byte for byte. The payload holds every byte value: 0xFF that the telnet layer
# doubles, CR that must not gain a NUL, and the frame and answer codes themselves.
# The Linux and the Windows program share these steps; only how each is started differs.

# small_protocol_module: quillon-sim as an omniLC with a card folder ($E2E_DIR/sd) on
# the pty the server serves; the server's address in URL.
small_protocol_module() {
  mkdir "$E2E_DIR/sd"
  start_sim port --module BRD128x64 --family omniLC --sd "$E2E_DIR/sd"
  start_server
  URL="rfc2217://127.0.0.1:$TCP_PORT"
}

# send_to_card PACKET CARDNAME COMMAND...: COMMAND (quillon bounded in time, up to its
# arguments) run unattended with -P<PACKET> in $E2E_DIR sends a command file that has
# the module write 3 KiB of every byte value to CARDNAME; checks the card file, the exit
# and that the trace shows the file in data frames of PACKET bytes, each acknowledged.
send_to_card() {
  local packet=$1 name=$2 code=0
  shift 2
  python3 - "$E2E_DIR/payload.bin" "$E2E_DIR/$name.txt" "$name" <<'PY'
import sys
data = bytes(range(256)) * 12
open(sys.argv[1], "wb").write(data)
open(sys.argv[2], "wb").write(b"#FDC<in>\r\n#FWO<in/%s>0\r\n#FWD%d," % (sys.argv[3].encode(), len(data))
                              + data + b"\r\n#FWC\r\n")
PY
  (cd "$E2E_DIR" && "$@" -C"$URL" -B115200 \
    -P"$packet" --trace "$name.trace" --identify --send "$name.txt" < /dev/null > "$name.out" 2> "$name.err") ||
    code=$?
  [ "$code" = 0 ] || fail "quillon -P$packet ended with $code: $(cat "$E2E_DIR/$name.out" "$E2E_DIR/$name.err")"
  grep -q '100% ok' "$E2E_DIR/$name.err" || fail "no '100% ok' for -P$packet: $(cat "$E2E_DIR/$name.err")"
  wait_file "$E2E_DIR/port.log" "^file in/$name 3072\$"
  cmp -s "$E2E_DIR/payload.bin" "$E2E_DIR/sd/in/$name" ||
    fail "the card holds other bytes: $(cmp "$E2E_DIR/payload.bin" "$E2E_DIR/sd/in/$name" 2>&1)"
  python3 - "$E2E_DIR/$name.trace" "$packet" "$(stat -c %s "$E2E_DIR/$name.txt")" <<'PY' ||
import re, sys
packet, size = int(sys.argv[2]), int(sys.argv[3])
lines = open(sys.argv[1]).read().splitlines()
frame = re.compile(r'^\S+ \S+ ([<>]) [0-9A-F ]+ (DC[13]) data, (\d+) bytes? "(.*?)"')
sent, acked, waiting = [], 0, False
for l in lines:
    m = frame.match(l)
    if m and m.group(1) == '>' and (sent or m.group(4).startswith('#FDC')):
        assert not waiting, "a data frame sent before the last one was acknowledged"
        sent.append(int(m.group(3)))
        waiting = True
    elif waiting and re.match(r'^\S+ \S+ < ', l):
        assert l.endswith('< 06  ACK'), "answer to a data frame: " + l
        acked += 1
        waiting = False
assert sum(sent) == size, "data frames carried %d bytes of %d: %s" % (sum(sent), size, sent)
assert all(n == packet for n in sent[:-1]), "frames of other sizes than %d: %s" % (packet, sent)
assert acked == len(sent) and not waiting, "%d of %d frames acknowledged" % (acked, len(sent))
PY
    fail "trace of -P$packet: $(grep -E 'data|ACK|NAK|\*' "$E2E_DIR/$name.trace" | head -40)"
}
