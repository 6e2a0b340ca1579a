# Helpers for whole-program tests of quillon.exe under wine: the tmux and waiting
# helpers of the POSIX tests, a COM number mapped to a pseudo-terminal, and panes that
# run the Windows program. scripts/wine-tests.sh sets up the prefix and the variables.
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.bash"
: "${QUILLON_EXE:?path of quillon.exe}" "${WINEPREFIX:?the wine prefix}" "${QUILLON_SIM:?path of quillon-sim}"
need tmux
need wine

# com_map N PATH: COMn of the wine prefix is the device PATH (a pty or a link to one).
com_map() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
  E2E_COMS+=("$WINEPREFIX/dosdevices/com$1")
}
E2E_COMS=()
wine_cleanup() {
  local c
  for c in "${E2E_COMS[@]}"; do rm -f "$c"; done
  e2e_cleanup
}
trap wine_cleanup EXIT

# The Windows path of a Unix path (wine's drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# wine_pane ARGS...: quillon.exe in the test folder with these arguments; its exit code
# lands in exit.code. --foreground keeps the program in the terminal's foreground
# process group: without it wine's console cannot read the keys.
wine_pane() {
  local args="" a
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  start_pane "cd $E2E_DIR && timeout --foreground 150 wine $QUILLON_EXE$args; echo \$? > exit.code; sleep 120"
}

