#!/usr/bin/env bash
# quillon.exe under wine, which reports no USB devices: the device manager is asked for
# the COM ports' USB identities without harm (--list ends well and shows none), and a
# port asked for by USB identity is refused with what was looked for.
. "$(dirname "$0")/lib.bash"
need setsid
cd "$E2E_DIR"

# q CODE ARGS...: quillon.exe with ARGS, bounded, no console; fails unless it ends with CODE.
q() {
  local want=$1 code=0
  shift
  timeout 150 setsid -w wine "$QUILLON_EXE" "$@" < /dev/null > out.raw 2> err.raw || code=$?
  tr -d '\r' < out.raw > out
  tr -d '\r' < err.raw | grep -v -E '^(wine|[0-9a-f]{4}:(err|fixme|warn))' > err || true
  [ "$code" = "$want" ] || { cat out err; fail "quillon.exe $* ended with $code, not $want"; }
}
has() { grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "$1 lacks '$2'"; }; }

q 0 --list
if grep -q 'usb:' out; then fail "a USB identity where wine has none"; fi
q 2 -Cusb:0403:6001:A1* -B115200 --type x
has err 'no USB port is usb:0403:6001:A1* (vendor 0403, product 6001, serial A1*); no USB serial port is attached'
q 2 -Cusb:0403 -B115200 --type x
has err 'usb:0403 is no USB identity'
echo "PASS usb_identity_wine"
