#!/usr/bin/env bash
# A module reached through ser2net speaking RFC 2217 on the loopback.
SERVER=ser2net . "$(dirname "$0")/network.bash"
