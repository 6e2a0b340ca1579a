#!/usr/bin/env bash
# Builds Quillon and quillon-sim, starts the simulated module on a pseudo-terminal and
# opens Quillon on it at 115200 baud. Extra arguments go to quillon-sim (for example
# --module BRD128x64 or --family omniLC). The module goes away when Quillon ends.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
quillon_install "${quillon_packages_base[@]}"

# QUILLON_RUN_BUILD names another build folder (one made for the tests, say); a folder
# configured before is only brought up to date.
build=${QUILLON_RUN_BUILD:-build/run}
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== configuring the build in $build (first run only)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TESTS=OFF
fi
# The first build takes a minute or two; cmake's own lines show how far it has come.
echo "== building quillon and quillon-sim in $build"
cmake --build "$build" -j "$(nproc)" --target quillon quillon-sim
echo "== starting quillon-sim and quillon"

announce=$(mktemp)
"$build/sim/quillon-sim" --pty --echo "$@" >"$announce" &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -f "$announce"
}
trap cleanup EXIT

# The module announces its line as the first line of its output.
pty=""
for _ in $(seq 100); do
  pty=$(head -n1 "$announce")
  [ -n "$pty" ] && break
  kill -0 "$sim" 2>/dev/null || { echo "quillon-sim did not start" >&2; exit 1; }
  sleep 0.05
done
[ -n "$pty" ] || { echo "quillon-sim announced no line" >&2; exit 1; }

set +e
"$build/src/quillon" "-C$pty" -B115200
rc=$?
# Quillon ends with 1 after a normal quit (ALT+F4); only other codes are failures here.
[ "$rc" -eq 1 ] && exit 0
exit "$rc"
