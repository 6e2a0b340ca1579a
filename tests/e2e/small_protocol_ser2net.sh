#!/usr/bin/env bash
# A file in the small protocol to a module behind ser2net speaking RFC 2217.
SERVER=ser2net . "$(dirname "$0")/small_protocol_server.bash"
