#!/usr/bin/env bash
# CTRL+F1 against quillon-sim playing the modules with grey levels and colours: the
# sixteen-colour module (its palette in the reply), the grey-capable vPAN in grey ('G')
# and in black and white ('L', saved at 1 bit), the four colour TFTs with run-length
# coded and plain replies, and the four-level label display. Each saved bitmap shows
# the module's screen pixel for pixel.
. "$(dirname "$0")/hardcopy.bash"
for spec in BRD320x240C vPAN160x104 "vPAN160x104 --mono" vPANTFT320x240 "vPANTFT480x272 --coding plain" \
  "vPANTFT640x480 --coding rle" vPANTFT800x480 "vPANTFT800x480 --coding plain" xSLATE172x72; do
  set -- $spec
  hc_sim --module "$@"
  hc_quillon -B115200
  hc_text "r$HC_RUN"
  hc_take
  hc_same
  case "$spec" in
    *--coding\ plain*) grep -qx 'screen read' "$HC_DIR/sim.log" || fail "no plain screen read: $(cat "$HC_DIR/sim.log")" ;;
    vPANTFT*) grep -qx 'screen read run-length' "$HC_DIR/sim.log" || fail "no coded screen read: $(cat "$HC_DIR/sim.log")" ;;
  esac
  if [ "$spec" = "vPAN160x104 --mono" ]; then
    [ "$(od -An -tu2 -j28 -N2 "$HC_DIR/Hardcopy.bmp" | tr -d ' ')" = 1 ] || fail "the black-and-white reply was not saved at 1 bit"
  fi
  hc_confirm
  if [ "$spec" = vPANTFT800x480 ]; then
    # The comparison itself can fail: once the screen has changed, the copy differs.
    hc_text "cx"
    python3 "$COMPARE" "$HC_DIR/Hardcopy.bmp" "$HC_DIR/screen.bmp" > /dev/null &&
      fail "an old copy compared equal to a changed screen"
  fi
  hc_quit
  echo "$spec: same picture"
done
echo "PASS hardcopy_rows_colour"
