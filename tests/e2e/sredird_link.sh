#!/usr/bin/env bash
# A module reached through sredird (under socat, in place of inetd) on the loopback.
SERVER=sredird . "$(dirname "$0")/network.bash"
