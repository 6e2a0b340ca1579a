# Shared by the wine idle benchmarks: finding quillon.exe's process and counting its
# voluntary context switches, the wake-ups that an idle program should keep few.

switches() {  # PID: "main-thread total" voluntary context switches
  local pid=$1 main total=0 t n
  main=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/task/$pid/status")
  for t in /proc/"$pid"/task/*; do
    n=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || n=0
    total=$((total + ${n:-0}))
  done
  echo "$main $total"
}

quillon_exe_pid() {  # FIRST_ARG: the quillon.exe started with that first argument
  local p pid=
  for p in $(pgrep -x quillon.exe); do
    tr '\0' ' ' < "/proc/$p/cmdline" | grep -q "^$QUILLON_EXE $1" && pid=$p
  done
  [ -n "$pid" ] || fail "quillon.exe not found"
  echo "$pid"
}
