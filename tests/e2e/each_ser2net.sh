#!/usr/bin/env bash
# --each across machines: two modules behind one ser2net, named by their rfc2217:// URLs,
# with a local one beside them; each is named host_port in its lines and the summary
# shows the server and port.
. "$(dirname "$0")/lib.bash"
need ser2net; need ss; need python3; need setsid
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
SIM="$QUILLON_BUILD/sim/quillon-sim"
D=$E2E_DIR
cd "$D"
for m in r1 r2 local; do
  "$SIM" --pty --link "$D/$m" --module vPANTFT480x272 --pattern > "$m.out" 2>&1 &
  E2E_PIDS+=($!)
  wait_file "$m.out" '^/dev/' 60
done
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
for _ in 1 2 3 4 5; do
  P1=$(free_port)
  P2=$(free_port)
  [ "$P1" = "$P2" ] && continue
  {
    printf 'connection: &r1\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n' \
      "$P1" "$(head -1 r1.out)"
    printf 'connection: &r2\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n' \
      "$P2" "$(head -1 r2.out)"
  } > ser2net.yaml
  ser2net -n -u -c ser2net.yaml -P ser2net.pid > ser2net.log 2>&1 &
  server=$!
  E2E_PIDS+=($server)
  for _ in $(seq 100); do
    ss -Hltn "sport = :$P1" | grep -q . && ss -Hltn "sport = :$P2" | grep -q . && break 2
    kill -0 "$server" 2> /dev/null || break
    sleep 0.1
  done
  kill "$server" 2> /dev/null || true
done
ss -Hltn "sport = :$P2" | grep -q . || fail "ser2net did not listen: $(cat ser2net.log)"

code=0
setsid -w "$QUILLON" --each "rfc2217://127.0.0.1:$P1, rfc2217://127.0.0.1:$P2,$D/local" -B115200 \
  --identify --hardcopy 'shot-{port}.png' < /dev/null > out 2> err || code=$?
cat out
[ "$code" = 0 ] || { cat err; fail "the run ended with $code"; }
for p in "$P1" "$P2"; do
  grep -qE "^\[127\.0\.0\.1_$p 127\.0\.0\.1:$p\] identification: vPANTFT480x272" out || fail "no identification of :$p"
  grep -qE "^127\.0\.0\.1_$p +127\.0\.0\.1:$p +vPANTFT480x272 V2\.1 quillon-sim +done " out || fail "no row of :$p"
  [ -s "shot-127.0.0.1_$p.png" ] || fail "no picture of :$p"
done
grep -qE '^local +- +vPANTFT480x272 V2\.1 quillon-sim +done ' out || fail "no row of the local module"
# A script on each: its arguments get {port} too.
printf 'q.hardcopy(arg[1])\nprint("took " .. arg[1])\n' > shot.lua
code=0
setsid -w "$QUILLON" --each "$D/local,rfc2217://127.0.0.1:$P1" -B115200 --script shot.lua 'script-{port}.png' \
  < /dev/null > out 2> err || code=$?
[ "$code" = 0 ] || { cat out err; fail "the script's run ended with $code"; }
grep -qx '\[local\] took script-local.png' out || fail "no line of the local script: $(cat out)"
grep -qx "\[127.0.0.1_$P1 127.0.0.1:$P1\] took script-127.0.0.1_$P1.png" out || fail "no line of the remote script: $(cat out)"
cmp -s script-local.png "script-127.0.0.1_$P1.png" || fail "the two modules' pictures differ"
echo "PASS each_ser2net"
