#!/usr/bin/env bash
# CTRL+F1 against quillon-sim playing the modules with grey levels and colours: the
# sixteen-colour module (its palette in the reply), the grey-capable vPAN in grey ('G')
# and in black and white ('L', saved at 1 bit), the four colour TFTs with run-length
# coded and plain replies, and the four-level label display. Each saved bitmap shows
# the module's screen pixel for pixel.
. "$(dirname "$0")/hardcopy.bash"
for spec in "9" "11" "11 --mono" "14" "15 --coding plain" "16 --coding rle" "17" "17 --coding plain" "18"; do
  set -- $spec
  hc_sim --module "$@"
  hc_quillon -B115200
  hc_text "r$1"
  hc_take
  hc_same
  case "$spec" in
    *--coding\ plain*) grep -qx 'screen read' "$HC_DIR/sim.log" || fail "no plain screen read: $(cat "$HC_DIR/sim.log")" ;;
    1[4-7]*) grep -qx 'screen read run-length' "$HC_DIR/sim.log" || fail "no coded screen read: $(cat "$HC_DIR/sim.log")" ;;
  esac
  if [ "$spec" = "11 --mono" ]; then
    [ "$(od -An -tu2 -j28 -N2 "$HC_DIR/Hardcopy.bmp" | tr -d ' ')" = 1 ] || fail "the black-and-white reply was not saved at 1 bit"
  fi
  hc_confirm
  if [ "$spec" = "17" ]; then
    # The comparison itself can fail: once the screen has changed, the copy differs.
    hc_text "cx"
    python3 "$COMPARE" "$HC_DIR/Hardcopy.bmp" "$HC_DIR/screen.bmp" > /dev/null &&
      fail "an old copy compared equal to a changed screen"
  fi
  hc_quit
  echo "row $spec: same picture"
done
echo "PASS hardcopy_rows_colour"
