#!/usr/bin/env bash
# Quillon with --trace against quillon-sim refusing every 7th frame in the small
# protocol: the trace shows the refused frame, the NAK, and the same frame sent again,
# in order, with time stamps that never go back; the polls that carried nothing between
# them are folded into lines with their count and span; the capture beside it keeps
# only the data bytes.
. "$(dirname "$0")/lib.bash"
need tmux
need python3
: "${QUILLON:?}" "${QUILLON_BUILD:?}"
SIM="$QUILLON_BUILD/sim/quillon-sim"
"$SIM" --pty --link "$E2E_DIR/module" --echo --fault nak=7 > "$E2E_DIR/sim.out" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 50); do [ -e "$E2E_DIR/module" ] && break; sleep 0.1; done

start_pane "cd $E2E_DIR && $QUILLON --trace $E2E_DIR/line.trace -C$E2E_DIR/module -B115200; echo \$? > exit.code; sleep 60"
wait_screen 'F1=\$01'
wait_title 'Trace to File: line.trace'
wait_file "$E2E_DIR/line.trace" '\* port opened: .*module, 115200 baud'
keys S-F8
wait_title '\[smallprotocol\] .*quillon-sim'
for w in hello " " trace; do keys "$w"; sleep 0.2; done
keys Enter
# The module's echo comes back in the answers to the polls, a few letters each.
wait_file "$E2E_DIR/line.trace" 'DC1 answer to S, [0-9]+ bytes? "[a-z ]*e[a-z ]*", sum right'
# At least one refusal: the module refuses every 7th frame, and the polls go on.
wait_file "$E2E_DIR/line.trace" '< 15  NAK'
# Idle polls between keys: a key's frame ends the run of empty polls before it, which
# then stands in the trace as one line.
for _ in $(seq 60); do
  grep -qE '\* [0-9]+ empty polls, ' "$E2E_DIR/line.trace" && break
  keys x
  sleep 0.5
done

keys F12
wait_screen 'trace +to .*line.trace'
keys F12
wait_screen 'F1=\$01  F2=\$02'
keys C-F3
wait_screen 'Trace ended in File'
wait_file "$E2E_DIR/line.trace" '\* trace stopped$'
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$'

python3 - "$E2E_DIR/line.trace" <<'PY' || fail "trace: $(head -c 3000 "$E2E_DIR/line.trace")"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
stamp = re.compile(r'^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([<>*]) (.*)$')
parsed = []
for l in lines:
    m = stamp.match(l)
    assert m, "line without stamp and mark: " + l
    parsed.append(m.groups())
for a, b in zip(parsed, parsed[1:]):
    assert a[0] <= b[0], "time went back: %s / %s" % (a, b)
assert parsed[0][2].startswith('trace started: '), parsed[0]
assert parsed[-1][2] == 'trace stopped', parsed[-1]
naks = [i for i, p in enumerate(parsed) if p[1] == '<' and p[2] == '15  NAK']
assert naks, "no NAK"
for i in naks:
    before = parsed[i - 1]
    assert before[1] == '>' and re.search(r'DC[12] .*sum right$', before[2]), "before the NAK: %s" % (before,)
    rest = [p for p in parsed[i + 1:] if p[1] != '*' or not p[2].startswith('repeat')]
    events = [p for p in parsed[i + 1:i + 3] if p[1] == '*']
    assert events and events[0][2] == 'repeat 2 of 3', "no repeat after NAK %d: %s" % (i, parsed[i + 1:i + 3])
    assert rest[0][1] == '>' and rest[0][2] == before[2], \
        "frame not sent again after NAK %d: %s" % (i, rest[0])
    assert rest[1][1] == '<' and rest[1][2] == '06  ACK', "no ACK for the frame sent again: %s" % (rest[1],)
runs = [p for p in parsed if p[1] == '*' and
        re.match(r'\d+ empty polls, \d\d:\d\d:\d\d\.\d{3} to \d\d:\d\d:\d\d\.\d{3}$', p[2])]
assert runs, "no run of empty polls folded into a line"
for p in runs:
    first, last = p[2].split(', ')[1].split(' to ')
    assert p[0][11:] == first <= last, "run stamped elsewhere than its first poll: %s" % (p,)
print("naks:", len(naks), "runs of empty polls:", len(runs))
PY

[ -n "${TRACE_KEEP:-}" ] && cp "$E2E_DIR/line.trace" "$TRACE_KEEP"
echo "PASS trace_nak"
