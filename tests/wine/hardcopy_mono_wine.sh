#!/usr/bin/env bash
# Hardcopies under wine of the monochrome BRD and vPAN rows (see hardcopy.bash), and of
# one of them with a simulator window as the target.
HARDCOPY_ROWS="BRD120x32 BRD122x32 QF128x64 BRD128x64 BRD160x80 BRD160x128 BRD240x64
  BRD240x128 BRD320x240 vPAN128x64 vPAN160x104 vPAN240x128 vPAN320x240" HARDCOPY_SIMULATOR=1 \
  . "$(dirname "$0")/hardcopy.bash"
