#!/usr/bin/env bash
# The link around a hardcopy: a colour module read in the small protocol has its framing
# switched off for the read and on again after it (the title keeps [smallprotocol]),
# also from the 16-bit protocol; a V1.0 firmware of the 480x272 TFT is read framed,
# without the switch; a module at 9600 baud is raised to 115200 for the read and set
# back; a module that answers only framed is found by the fallback, and the terminal
# stays in the small protocol afterwards. Every copy equals the module's screen.
. "$(dirname "$0")/hardcopy.bash"

echo "== vPANTFT320x240 in the small protocol"
hc_sim --module vPANTFT320x240
hc_quillon -B115200 -P
hc_text "r14"
hc_take
hc_same
hc_confirm
hc_logged "framing off" "screen read run-length" "framing on"
wait_title '\[smallprotocol\]'
hc_quit

echo "== vPANTFT320x240 in the 16-bit protocol: ends in the small protocol"
hc_sim --module vPANTFT320x240
hc_quillon -B115200 -P512
wait_title '\[shortprotocol\]'
hc_take
hc_same
hc_confirm
hc_logged "framing off" "screen read run-length" "framing on"
wait_title '\[smallprotocol\]'
hc_quit

echo "== vPANTFT480x272 with V1.0 firmware: read framed, no switch"
hc_sim --module vPANTFT480x272 --version-text "vPANTFT480x272 V1.0 quillon-sim"
hc_quillon -B115200 -P
hc_text "r15"
hc_take
hc_same
hc_confirm
hc_logged "screen read run-length"
grep -q '^framing' "$HC_DIR/sim.log" && fail "a V1.0 module was told to switch its framing"
wait_title '\[smallprotocol\]'
hc_quit

echo "== BRD240x128 at 9600 baud: raised to 115200 and back"
hc_sim --module BRD240x128 --baud 9600
hc_quillon -B9600
wait_title ': 9600 baud'
hc_text "r7"
hc_take
hc_same
hc_confirm
hc_logged "baud 115200" "screen read" "baud 9600"
wait_title ': 9600 baud'
# The line still works at the old rate on both sides.
hc_text "ok"
hc_quit

echo "== a module that answers only framed"
hc_sim --module BRD160x128 --framed-only
hc_quillon -B115200
hc_text "r5"
hc_take
hc_same
hc_confirm
wait_title '\[smallprotocol\]'
hc_text "fr"  # typed text now goes in frames, which this module takes
hc_quit
echo "PASS hardcopy_link_modes"
