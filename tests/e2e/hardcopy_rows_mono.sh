#!/usr/bin/env bash
# CTRL+F1 against quillon-sim playing each black-and-white module type of the table
# (vertical bytes, both bit orders, bitmap rows, the three vPAN header forms, and a
# 128x64 module mounted in portrait): the saved Hardcopy.bmp shows the module's screen
# (text and a test picture) pixel for pixel, the closing message names it, and the
# terminal goes on afterwards.
. "$(dirname "$0")/hardcopy.bash"
for spec in "0" "1" "2" "3" "3 --portrait" "4" "5" "6" "7" "8" "10" "12" "13"; do
  set -- $spec
  hc_sim --module "$@"
  hc_quillon -B115200
  hc_text "r$1"
  hc_take
  hc_same
  hc_confirm
  hc_quit
  echo "row $spec: same picture"
done
echo "PASS hardcopy_rows_mono"
