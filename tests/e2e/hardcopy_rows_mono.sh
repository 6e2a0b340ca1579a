#!/usr/bin/env bash
# CTRL+F1 against quillon-sim playing each black-and-white module type of the table
# (vertical bytes, both bit orders, bitmap rows, the three vPAN header forms, and a
# 128x64 module mounted in portrait): the saved Hardcopy.bmp shows the module's screen
# (text and a test picture) pixel for pixel, the closing message names it, and the
# terminal goes on afterwards.
. "$(dirname "$0")/hardcopy.bash"
for spec in BRD120x32 BRD122x32 QF128x64 BRD128x64 "BRD128x64 --portrait" BRD160x80 BRD160x128 \
  BRD240x64 BRD240x128 BRD320x240 vPAN128x64 vPAN240x128 vPAN320x240; do
  set -- $spec
  hc_sim --module "$@"
  hc_quillon -B115200
  hc_text "r$HC_RUN"
  hc_take
  hc_same
  hc_confirm
  hc_quit
  echo "$spec: same picture"
done
echo "PASS hardcopy_rows_mono"
