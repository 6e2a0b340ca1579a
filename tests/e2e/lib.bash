# Helpers for whole-program tests: a private tmux server, pty pairs, waiting for text.
set -euo pipefail
E2E_DIR=$(mktemp -d /tmp/quillon-e2e.XXXXXX)
# The window bus lives in XDG_RUNTIME_DIR: a folder of its own keeps this test's
# simulators and terminal apart from every other test running beside it.
export XDG_RUNTIME_DIR="$E2E_DIR"
E2E_TMUX=(tmux -L "quillon-e2e-$$" -f /dev/null)
E2E_PIDS=()
# Every process this test starts carries this mark in its environment, also those that
# leave the test's process tree: the tmux server (a daemon), the programs in its panes
# and what they start in turn (a simulator Quillon launches). The sweep finds them by it.
export QUILLON_E2E_RUN="$E2E_DIR"
# e2e_sweep: ends every process marked with this run's folder: TERM first so that they
# restore their terminals and remove their bus sockets, KILL for what is left.
e2e_sweep() {
  local signal p e found
  local -a env
  for signal in TERM TERM KILL; do
    found=0
    for p in /proc/[0-9]*; do
      p=${p#/proc/}
      [[ $p == "$$" || $p == "$BASHPID" ]] && continue
      # A builtin read, so the sweep itself starts no marked process.
      mapfile -d '' env 2>/dev/null < "/proc/$p/environ" || continue
      for e in "${env[@]}"; do
        if [[ $e == "QUILLON_E2E_RUN=$E2E_DIR" ]]; then
          kill "-$signal" "$p" 2>/dev/null && found=1
          break
        fi
      done
    done
    [ "$found" = 1 ] || return 0
    sleep 0.3
  done
}
e2e_cleanup() {
  "${E2E_TMUX[@]}" kill-server 2>/dev/null || true
  for p in "${E2E_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  e2e_sweep
  rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT
# A stop from outside (CTRL+C, a killed ctest, a closed terminal) ends the test through
# its EXIT trap with the signal's usual status.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# A test killed outright (SIGKILL, as ctest does at its time-out) runs no trap: a watcher
# outside the test's process tree (setsid -f, unmarked) sweeps once the test has gone.
env -u QUILLON_E2E_RUN setsid -f bash -c "$(declare -f e2e_sweep)"'
  E2E_DIR=$2
  while kill -0 "$1" 2>/dev/null; do sleep 1; done
  e2e_sweep
  rm -rf "$E2E_DIR"' e2e-watch "$$" "$E2E_DIR" < /dev/null > /dev/null 2>&1
fail() { echo "FAIL: $*" >&2; echo "--- screen:" >&2; "${E2E_TMUX[@]}" capture-pane -pt e2e >&2 || true; exit 1; }
need() { command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (scripts/test.sh installs it)" >&2; exit 1; }; }

# pty_pair A B: two linked pseudo-terminals reachable as the paths A and B.
pty_pair() {
  socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" 2>/dev/null &
  E2E_PIDS+=($!)
  for _ in $(seq 300); do [ -e "$1" ] && [ -e "$2" ] && return 0; sleep 0.1; done
  fail "socat did not create $1 and $2"
}
# port_with_wire: a pty pair $E2E_DIR/port (for Quillon) and $E2E_DIR/module, with every
# byte the module side receives recorded in $E2E_DIR/wire.
port_with_wire() {
  pty_pair "$E2E_DIR/port" "$E2E_DIR/module"
  cat < "$E2E_DIR/module" > "$E2E_DIR/wire" &
  E2E_PIDS+=($!)
}
# start_pane CMD: runs CMD in a 100x30 pane of the private tmux server.
start_pane() { "${E2E_TMUX[@]}" new-session -d -s e2e -x 100 -y 30 "$1"; }
# stop_pane: ends the private tmux server and waits until it has gone, so that a
# start_pane right after it cannot reach a server that is still shutting down.
stop_pane() {
  local pid
  pid=$("${E2E_TMUX[@]}" display -p '#{pid}' 2>/dev/null) || pid=
  "${E2E_TMUX[@]}" kill-server 2>/dev/null || true
  [ -n "$pid" ] || return 0
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  fail "the tmux server $pid did not end"
}
keys() { "${E2E_TMUX[@]}" send-keys -t e2e "$@"; }
screen() { "${E2E_TMUX[@]}" capture-pane -pt e2e; }
pane_title() { "${E2E_TMUX[@]}" display -pt e2e '#{pane_title}'; }
# wait_for WHAT PATTERN [seconds]: until screen/title/file content matches. The default
# bound is generous: a loaded machine may hold a test up for many seconds, and a
# condition that holds ends the wait at once.
wait_screen() { for _ in $(seq $((${2:-30} * 10))); do screen | grep -qE -- "$1" && return 0; sleep 0.1; done; fail "screen never showed /$1/"; }
wait_title() { for _ in $(seq $((${2:-30} * 10))); do pane_title | grep -qE -- "$1" && return 0; sleep 0.1; done; fail "title never matched /$1/ (is: $(pane_title))"; }
wait_file() { for _ in $(seq $((${3:-30} * 10))); do [ -f "$1" ] && grep -qE -- "$2" "$1" && return 0; sleep 0.1; done; fail "$1 never held /$2/"; }

# The simulator: the native build's, also for the tests of the Windows program.
QUILLON_SIM=${QUILLON_SIM:-${QUILLON_BUILD:-}/sim/quillon-sim}
# run_sim OUT ARGS...: quillon-sim with ARGS, its output in $E2E_DIR/OUT and its pid in
# SIM_PID, ended with the test. Returns once it is ready: a pty simulator has announced
# its device (its --link is in place before), a window simulator or the preview tool its
# title.
run_sim() {
  local out="$E2E_DIR/$1"
  shift
  "$QUILLON_SIM" "$@" > "$out" 2>&1 &
  SIM_PID=$!
  E2E_PIDS+=($SIM_PID)
  for _ in $(seq 300); do
    grep -qE '^(/dev/.*|ZR .* simulator|Preview \(ZR Hardcopy\))$' "$out" && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  fail "quillon-sim $* was not ready: $(cat "$out")"
}
# start_sim NAME ARGS...: quillon-sim on a new pty reachable as $E2E_DIR/NAME, its events
# in NAME.log and its output in NAME.out; its pid is in SIM_PID.
start_sim() {
  local name=$1
  shift
  run_sim "$name.out" --pty --link "$E2E_DIR/$name" --log "$E2E_DIR/$name.log" "$@"
}
# wait_bytes FILE HEX: until the file's bytes, as "xx xx" hex, contain HEX.
wait_bytes() { for _ in $(seq $((${3:-30} * 10))); do od -An -v -tx1 "$1" 2>/dev/null | tr -s ' \n' ' ' | grep -q -- "$2" && return 0; sleep 0.1; done; fail "$1 never held bytes $2 (has: $(od -An -tx1 "$1" | head -3))"; }
