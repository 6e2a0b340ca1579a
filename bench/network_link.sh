#!/usr/bin/env bash
# The same work through ser2net on the loopback (rfc2217://) and through the pty
# directly: a 64 KiB file sent in the small protocol (packets of 255, then 2042) and a
# run-length coded hardcopy of an 800x480 module, quillon-sim pacing the line at
# 115200 baud. Prints each wall time and the ratio direct/ser2net (1.0: no loss).
# Usage: bench/network_link.sh path/to/quillon path/to/quillon-sim
set -euo pipefail
QUILLON=$(realpath "${1:?path of quillon}")
SIM=$(realpath "${2:?path of quillon-sim}")
BAUD=115200
command -v ser2net >/dev/null || { echo "needs ser2net" >&2; exit 1; }
dir=$(mktemp -d)
T=(tmux -L "netbench-$$" -f /dev/null)
pids=()
cleanup() {
  "${T[@]}" kill-server 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$dir
want=$((14 + 40 + 2400 * 480))
python3 -c 'import sys; sys.stdout.write(("0123456789abcdef" * 4 + "\r\n") * 1008)' > "$dir/file.txt"
until_true() { local end=$((SECONDS + $1)); shift; while ! "$@"; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.01; done; }
pane_has() { "${T[@]}" capture-pane -pt b | grep -q -- "$1"; }
file_complete() { [ "$(stat -c %s "$dir/Hardcopy.bmp" 2>/dev/null || echo 0)" -ge "$want" ]; }
now() { date +%s.%N; }

# run MODE PACKET: prints "send-seconds hardcopy-seconds" (hardcopy only for 255).
run() {
  local mode=$1 packet=$2 target start t_send t_hc=-
  "$SIM" --pty --link "$dir/tty" --module vPANTFT800x480 --pattern --coding rle --baud "$BAUD" \
    > "$dir/sim.out" 2>&1 &
  pids+=($!)
  local sim=$!
  until_true 60 grep -q '^/dev/' "$dir/sim.out"
  target=$dir/tty
  local ser=0
  if [ "$mode" = ser2net ]; then
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'connection: &b\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,%sn81,local\n  options:\n    chardelay: false\n' \
      "$port" "$(head -1 "$dir/sim.out")" "$BAUD" > "$dir/s.yaml"
    ser2net -n -u -c "$dir/s.yaml" -P "$dir/ser2net.pid" > "$dir/ser.log" 2>&1 &
    ser=$!
    pids+=($ser)
    until_true 30 sh -c "ss -Hltn 'sport = :$port' | grep -q ."
    target=rfc2217://127.0.0.1:$port
  fi
  rm -f "$dir"/Hardcopy*.bmp
  "${T[@]}" new-session -d -s b -x 100 -y 30 "cd $dir && env -u DISPLAY $QUILLON -C$target -B$BAUD -P$packet; sleep 600"
  until_true 60 pane_has 'F1=\$01'
  sleep 1
  start=$(now)
  "${T[@]}" send-keys -t b -l "$dir/file.txt"
  until_true 300 pane_has '100% ok' || { echo "send did not finish: $("${T[@]}" capture-pane -pt b)" >&2; exit 1; }
  t_send=$(echo "$(now) - $start" | bc)
  if [ "$packet" = 255 ]; then
    start=$(now)
    "${T[@]}" send-keys -t b C-F1
    until_true 300 file_complete || { echo "no complete Hardcopy.bmp" >&2; exit 1; }
    t_hc=$(echo "$(now) - $start" | bc)
  fi
  "${T[@]}" kill-server 2>/dev/null || true
  [ "$ser" = 0 ] || kill "$ser" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  sleep 0.5
  echo "$t_send $t_hc"
}

printf '%-22s %10s %10s %7s\n' work "direct s" "ser2net s" ratio
for packet in 255 2042; do
  read -r d_send d_hc < <(run direct "$packet")
  read -r n_send n_hc < <(run ser2net "$packet")
  printf '%-22s %10s %10s %7.3f\n' "send 64 KiB, P$packet" "$d_send" "$n_send" "$(echo "$d_send / $n_send" | bc -l)"
  [ "$packet" = 255 ] && printf '%-22s %10s %10s %7.3f\n' "hardcopy 800x480 rle" "$d_hc" "$n_hc" "$(echo "$d_hc / $n_hc" | bc -l)"
done
