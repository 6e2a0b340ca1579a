#!/usr/bin/env bash
# A file in the small protocol to a module behind sredird (under socat, in place of inetd).
SERVER=sredird . "$(dirname "$0")/small_protocol_server.bash"
