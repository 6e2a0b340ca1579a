#!/usr/bin/env bash
# Hardcopies under wine of the colour and grey rows (see hardcopy.bash).
HARDCOPY_ROWS="BRD320x240C vPANTFT320x240 vPANTFT480x272 vPANTFT640x480 vPANTFT800x480
  xSLATE172x72" . "$(dirname "$0")/hardcopy.bash"
