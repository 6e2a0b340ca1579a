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

# q CODE ARGS...: quillon.exe with ARGS as a Windows CI agent runs it (standard input
# closed, output to files, a session of its own), bounded by Q_TIMEOUT seconds; output
# in out and err; fails unless it ends with CODE.
q() {
  local want=$1 code=0
  shift
  timeout "${Q_TIMEOUT:-150}" setsid -w wine "$QUILLON_EXE" "$@" < /dev/null > out.raw 2> err.raw || code=$?
  # Windows ends lines with CR LF; what wine itself says about the machine is no part of
  # the program's output.
  tr -d '\r' < out.raw > out
  tr -d '\r' < err.raw | grep -v -E '^(wine|[0-9a-f]{4}:(err|fixme|warn))' > err || true
  [ "$code" = "$want" ] || { echo "--- stdout:"; cat out; echo "--- stderr:"; cat err.raw; fail "quillon.exe $* ended with $code, not $want"; }
}
# has FILE REGEX: fails unless a line of FILE matches.
has() { grep -qE -- "$2" "$1" || { cat "$1" >&2; fail "$1 lacks /$2/"; }; }
