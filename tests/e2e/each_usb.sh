#!/usr/bin/env bash
# --each over modules named by USB identity on a faked device tree (umockdev): a serial
# number pattern picks both FTDI adapters whatever tty they have, each run writes its own
# trace under its serial number, and a pattern that names nothing lists what there is.
. "$(dirname "$0")/lib.bash"
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
need umockdev-run
rack=$(cd "$(dirname "$0")/../fixtures" && pwd)/usb_rack.umockdev
cd "$E2E_DIR"

in_rack() { timeout 120 umockdev-run --device "$rack" -- "$@" < /dev/null; }
if ! in_rack cat /sys/class/tty/ttyUSB1/device/../../serial > probe.out 2> probe.err ||
  [ "$(cat probe.out)" != A1B2D4 ]; then
  echo "SKIP: umockdev cannot fake the device tree here: $(cat probe.err)"
  exit 77
fi

rc=0
in_rack "$QUILLON" --each 'usb:0403:6001:a1b2*' --junit run.xml -B115200 --type hi --trace '{serial}.trace' \
  > out 2> err || rc=$?
cat out err
[ "$rc" -eq 0 ] || fail "the run ended with $rc"
grep -q 'port opened: /dev/ttyUSB0,' A1B2C3.trace || fail "A1B2C3's run: $(cat A1B2C3.trace)"
grep -q 'port opened: /dev/ttyUSB1,' A1B2D4.trace || fail "A1B2D4's run: $(cat A1B2D4.trace)"
for want in '^\[ttyUSB0 A1B2C3\] typed 2 bytes' '^\[ttyUSB1 A1B2D4\] typed 2 bytes'; do
  grep -qE "$want" err || fail "no line like $want"
done
for want in '^ttyUSB0 +A1B2C3 +- +done +[0-9.]+ s$' '^ttyUSB1 +A1B2D4 +- +done +[0-9.]+ s$'; do
  grep -qE "$want" out || fail "no summary row like $want"
done
grep -q ttyACM0 out && fail "a port that does not match was run"
/usr/bin/python3 -c '
import sys
from junitparser import JUnitXml
names = sorted(c.name for s in JUnitXml.fromfile(sys.argv[1]) for c in s if c.is_passed)
assert names == ["A1B2C3", "A1B2D4"], names' run.xml || fail "JUnit: $(cat run.xml)"

rc=0
in_rack "$QUILLON" --each 'usb:0403:6001:Q*' -B115200 --type hi > out 2> err || rc=$?
[ "$rc" -eq 2 ] || fail "no match ended with $rc"
for want in 'quillon: no port matched usb:0403:6001:Q*; the ports there are:' \
  '  /dev/ttyUSB0  USB 0403:6001 FTDI FT232R USB UART, serial A1B2C3' '  /dev/ttyACM0  USB 16c0:0483'; do
  grep -qF -- "$want" err || fail "no '$want' in: $(cat err)"
done
echo "PASS each_usb"
