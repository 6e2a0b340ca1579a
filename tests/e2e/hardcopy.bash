# Helpers for the hardcopy tests: quillon-sim on a pty with a test picture on its screen
# (kept as screen.bmp), Quillon in tmux against it, CTRL+F1, and the saved bitmap held
# against the module's own picture pixel for pixel.
. "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
need tmux
need python3
: "${QUILLON:?path of the quillon program}" "${QUILLON_BUILD:?build folder}"
COMPARE="$(dirname "${BASH_SOURCE[0]}")/picture_compare.py"
export XDG_RUNTIME_DIR="$E2E_DIR"
HC_RUN=0

# hc_sim ARGS...: a fresh quillon-sim on $E2E_DIR/ttySIM with the test picture; its
# screen picture is $HC_DIR/screen.bmp and its events $HC_DIR/sim.log. Each call starts
# a new folder $HC_DIR in which Quillon then runs and saves.
hc_sim() {
  HC_RUN=$((HC_RUN + 1))
  HC_DIR="$E2E_DIR/run$HC_RUN"
  mkdir -p "$HC_DIR"
  run_sim "run$HC_RUN/sim.out" --pty --link "$HC_DIR/ttySIM" --pattern --screen-file "$HC_DIR/screen.bmp" \
    --log "$HC_DIR/sim.log" "$@"
  HC_SIM_PID=$SIM_PID
}

# hc_quillon ARGS...: Quillon in the tmux pane, in $HC_DIR, on the simulator's pty
# (HC_TARGET, when set, names the target instead), with no desktop display unless
# HC_DISPLAY names one (without, the preview is the console's progress line).
hc_quillon() {
  local display="env -u DISPLAY -u WAYLAND_DISPLAY"
  [ -n "${HC_DISPLAY:-}" ] && display="env -u WAYLAND_DISPLAY DISPLAY=$HC_DISPLAY"
  local cmd="cd $HC_DIR && $display XDG_RUNTIME_DIR=$E2E_DIR $QUILLON ${HC_TARGET:--C$HC_DIR/ttySIM} $*; echo \$? > exit.code; sleep 600"
  # One pane for all runs: the previous run's pane is restarted with the new command.
  if "${E2E_TMUX[@]}" has-session -t e2e 2>/dev/null; then
    "${E2E_TMUX[@]}" respawn-pane -k -t e2e "$cmd"
  else
    start_pane "$cmd"
  fi
  wait_screen 'F1=\$01  F2=\$02' 30
  wait_title '^Quillon - (COM[0-9]+: |ZR )' 30
}

# hc_text TEXT: types TEXT (under 12 keys, or it counts as pasted) and a line end onto the module's screen, and waits until the
# screen picture shows a change and has then settled (it is rewritten at most every
# 50 ms while the screen changes).
hc_text() {
  local first before now
  for _ in $(seq 300); do [ -s "$HC_DIR/screen.bmp" ] && break; sleep 0.1; done
  first=$(cksum < "$HC_DIR/screen.bmp")
  keys "$1" Enter
  before=$first
  for _ in $(seq 300); do
    sleep 0.3
    now=$(cksum < "$HC_DIR/screen.bmp")
    [ "$now" != "$first" ] && [ "$now" = "$before" ] && return 0
    before=$now
  done
  fail "the module's screen picture never showed '$1'"
}

# hc_take [FILE] [SECONDS]: CTRL+F1, then waits for the closing message and FILE (default
# Hardcopy.bmp) in $HC_DIR; confirms the message afterwards.
hc_take() {
  local file="${1:-Hardcopy.bmp}"
  keys C-F1
  wait_screen 'Hardcopy ready' "${2:-60}"
  wait_screen "saved as file:" 5
  [ -f "$HC_DIR/$file" ] || fail "no $file after the hardcopy (folder: $(ls "$HC_DIR"))"
}

# hc_confirm: answers the closing message.
hc_confirm() {
  keys Enter
  for _ in $(seq 100); do screen | grep -q '(press a key)' || return 0; sleep 0.1; done
  # The message stays in the scrolled text; the terminal takes keys again once the
  # help line is redrawn below it.
  return 0
}

# hc_same [FILE]: the saved picture equals the module's own picture pixel for pixel.
hc_same() {
  local file="${1:-Hardcopy.bmp}" out
  out=$(python3 "$COMPARE" "$HC_DIR/$file" "$HC_DIR/screen.bmp" 2>&1) ||
    fail "$file is not the module's screen: $out"
}

# hc_logged LINE...: the simulator's event log holds these lines in this order.
hc_logged() {
  local want
  want=$(printf '%s\n' "$@")
  for _ in $(seq 100); do
    grep -xF -f <(printf '%s\n' "$@") "$HC_DIR/sim.log" | uniq | grep -qzF -- "$want" && return 0
    sleep 0.1
  done
  fail "the simulator did not log, in order: $* (log: $(tr '\n' '|' < "$HC_DIR/sim.log"))"
}

# hc_quit: ALT+F4 and a normal end; then the simulator is stopped.
hc_quit() {
  keys M-F4
  wait_file "$HC_DIR/exit.code" '^1$' 30
  kill "$HC_SIM_PID" 2>/dev/null || true
  wait "$HC_SIM_PID" 2>/dev/null || true
}
