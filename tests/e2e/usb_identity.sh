#!/usr/bin/env bash
# USB identity on a faked device tree (umockdev fakes sysfs and udev for the program):
# two FTDI adapters that differ only in their serial numbers and a CDC module. --list
# ends each line with the identity; -Cusb:... opens the port of that identity, and one
# that names none or several is refused with the ports there are.
. "$(dirname "$0")/lib.bash"
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
need umockdev-run
rack=$(cd "$(dirname "$0")/../fixtures" && pwd)/usb_rack.umockdev
cd "$E2E_DIR"

in_rack() { timeout 60 umockdev-run --device "$rack" -- "$@" < /dev/null; }
# The fake works through a preloaded library; where the system refuses that, nothing
# here can be shown.
if ! in_rack cat /sys/class/tty/ttyUSB1/device/../../serial > probe.out 2> probe.err ||
  [ "$(cat probe.out)" != A1B2D4 ]; then
  echo "SKIP: umockdev cannot fake the device tree here: $(cat probe.err)"
  exit 77
fi

rc=0
in_rack "$QUILLON" --list > list.out 2> list.err || rc=$?
cat list.out
[ "$rc" -eq 0 ] || fail "quillon --list ended with $rc: $(cat list.err)"
for want in \
  '^COM33 +/dev/ttyUSB0 +kind 1 serial port +FTDI FT232R USB UART \(ttyUSB0\) \(COM33\)  USB 0403:6001 FTDI FT232R USB UART, serial A1B2C3  usb:0403:6001:A1B2C3 interface=00 location=1-2\.3$' \
  '^COM34 +/dev/ttyUSB1 +kind 1 serial port +.*  usb:0403:6001:A1B2D4 interface=00 location=1-2\.4$' \
  '^COM65 +/dev/ttyACM0 +kind 2 USB CDC +Maker Display CDC \(ttyACM0\) \(COM65\)  USB 16c0:0483 Maker Display CDC, serial 42  usb:16c0:0483:42 interface=02 location=2-1$'; do
  grep -qE "$want" list.out || fail "--list lacks a line like $want"
done

# opens TARGET DEVICE: the run with -CTARGET opened DEVICE and typed into it.
opens() {
  rm -f run.trace
  rc=0
  in_rack "$QUILLON" "-C$1" -B115200 --type hi --trace run.trace > run.out 2> run.err || rc=$?
  [ "$rc" -eq 0 ] || fail "-C$1 ended with $rc: $(cat run.err)"
  grep -q "port opened: $2," run.trace || fail "-C$1 did not open $2: $(cat run.trace)"
  grep -q '> 68 69$' run.trace || fail "-C$1: nothing typed: $(cat run.trace)"
}
opens 'usb:0403:6001:A1B2C3' /dev/ttyUSB0
opens 'usb:0403:6001:*d4' /dev/ttyUSB1
opens 'USB:16C0:483' /dev/ttyACM0

# refused TARGET TEXT...: a usage error whose message holds each TEXT.
refused() {
  local target=$1 t
  shift
  rc=0
  in_rack "$QUILLON" "-C$target" -B115200 --type hi > run.out 2> run.err || rc=$?
  [ "$rc" -eq 2 ] || fail "-C$target ended with $rc, not as a usage error: $(cat run.err)"
  for t in "$@"; do grep -qF -- "$t" run.err || fail "-C$target: no '$t' in: $(cat run.err)"; done
}
refused 'usb:0403:6001' 'usb:0403:6001 matches 2 ports, one is needed:' \
  '  COM33 /dev/ttyUSB0 usb:0403:6001:A1B2C3 interface=00 location=1-2.3' \
  '  COM34 /dev/ttyUSB1 usb:0403:6001:A1B2D4 interface=00 location=1-2.4'
if grep -q ttyACM0 run.err; then fail "a port that does not match is listed among the matches"; fi
refused 'usb:0403:6001:A1*C' 'no USB port is usb:0403:6001:A1*C (vendor 0403, product 6001, serial A1*C); the USB ports are:' \
  '  COM33 /dev/ttyUSB0 usb:0403:6001:A1B2C3' '  COM34 /dev/ttyUSB1 usb:0403:6001:A1B2D4' \
  '  COM65 /dev/ttyACM0 usb:16c0:0483:42 interface=02 location=2-1'
refused 'usb:0403' 'usb:0403 is no USB identity'
echo "PASS usb_identity"
