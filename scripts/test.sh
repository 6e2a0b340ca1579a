#!/usr/bin/env bash
# Builds Quillon and runs every test: the plain build, the sanitizer build, the
# Windows build (quillon.exe, its tests and its zip) under wine, a short run of every
# fuzz target, and the Debian package (built, installed on this machine, run and removed
# again; skipped without root or sudo). Every build treats warnings as errors. Installs
# what it needs. Each stage says when it starts and what it took; a table of all stages
# closes the run, also one that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
jobs=$(nproc)

stage_lines=()
stage_name=""
stage_start=$SECONDS
run_start=$SECONDS
# stage NAME: the previous stage ends here, NAME begins.
stage() {
  end_stage
  stage_name=$1
  stage_start=$SECONDS
  echo "== $stage_name"
}
end_stage() {
  [ -n "$stage_name" ] || return 0
  local took=$((SECONDS - stage_start))
  stage_lines+=("$(printf '%6d s  %s' "$took" "$stage_name")")
  echo "== $stage_name: $took s"
  stage_name=""
}
summary() {
  local status=$?
  [ -n "$stage_name" ] && stage_name="$stage_name (did not finish)"
  end_stage
  echo "== time per stage"
  printf '%s\n' "${stage_lines[@]}"
  printf '%6d s  all\n' "$((SECONDS - run_start))"
  exit $status
}
trap summary EXIT

stage "installing the build and test tools"
quillon_install "${quillon_packages_base[@]}" "${quillon_packages_test[@]}" \
  "${quillon_packages_package[@]}"

stage "plain build"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_BENCH=ON -DQUILLON_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"

stage "plain build: unit, backend and layer tests"
(cd build/test && ctest --output-on-failure -j "$jobs" -E '^e2e\.')

# The whole-program tests mostly wait (on tmux, the simulator, a serial server), and each
# keeps its own tmux server, bus folder, ports and files: a few at a time fill the time
# one alone leaves idle.
e2e_jobs=${QUILLON_E2E_JOBS:-$((jobs * 2))}
stage "plain build: whole-program tests, $e2e_jobs at a time"
(cd build/test && ctest --output-on-failure -j "$e2e_jobs" -R '^e2e\.')

stage "sanitizer build (ASan + UBSan)"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_WERROR=ON >/dev/null
cmake --build build/asan -j "$jobs"

stage "sanitizer build: the tests"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^e2e\.')

stage "Windows build (mingw-w64) and its tests under wine"
# The Linux quillon and quillon-sim the wine tests run beside quillon.exe are the plain
# build's: the same build type, so nothing is compiled twice.
QUILLON_NATIVE_BUILD=build/test bash scripts/wine-tests.sh

stage "fuzz targets (clang, libFuzzer): build"
CXX=clang++ cmake -S . -B build/fuzz -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF -DQUILLON_WERROR=ON >/dev/null
# Only the targets: each carries its own instrumented copy of the code it fuzzes, so the
# plain libraries and programs of this configuration would be built for nothing.
cmake --build build/fuzz -j "$jobs" --target quillon_fuzz_all

# A smoke run, not a campaign: it catches a target that crashes or leaks on what it
# finds in a few seconds. The corpus grows between runs in build/fuzz/corpus. The
# targets run side by side, one a core.
fuzz_seconds=${QUILLON_FUZZ_SECONDS:-15}
stage "fuzz targets: ${fuzz_seconds} s each, $jobs at a time"
fuzz_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "build/fuzz/corpus/$name"
  if "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "build/fuzz/corpus/$name" \
      > "build/fuzz/$name.log" 2>&1; then
    echo "-- $name: no finding"
  else
    echo "-- $name: FAILED"
    tail -40 "build/fuzz/$name.log"
    touch "build/fuzz/$name.failed"
  fi
}
rm -f build/fuzz/*.failed
fuzz_count=0
for target in build/fuzz/fuzz/fuzz_* build/fuzz/sim/fuzz_*; do
  [ -x "$target" ] && [ -f "$target" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$target" &
  fuzz_count=$((fuzz_count + 1))
done
wait
[ "$fuzz_count" -gt 0 ] || { echo "== no fuzz target was built"; exit 1; }
if ls build/fuzz/*.failed >/dev/null 2>&1; then
  echo "== fuzz targets failed: $(cd build/fuzz && ls *.failed | sed 's/\.failed$//' | tr '\n' ' ')"
  exit 1
fi

stage "Debian package: built from the plain build, installed here, run, removed"
QUILLON_PACKAGE_BUILD=build/test bash scripts/deb-test.sh
end_stage
echo "== all tests passed"
