#!/usr/bin/env bash
# quillon.exe --trace under wine against quillon-sim on COM8 refusing every 5th frame:
# the trace has the port's opening, the small protocol with the identification, a
# refused frame sent again, the line pulled and put back, and its end, each line with a
# time stamp that never goes back; CTRL+F3 stops and starts it again with the file
# question on the bottom line.
. "$(dirname "$0")/lib.bash"
need python3
start_sim ttySIM --echo --replug 300 --fault nak=5
sim=$SIM_PID
com_map 8 "$E2E_DIR/ttySIM"

wine_pane --trace "$(winpath "$E2E_DIR/line.trace")" -C8 -B115200
wait_screen 'F1=\$01  F2=\$02' 60
wait_title 'Trace to File: line.trace' 30
wait_file "$E2E_DIR/line.trace" '\* port opened: .*COM8.*, 115200 baud' 30

keys S-F8
wait_title '\[smallprotocol\] .*quillon-sim' 30
for w in Hi " " there; do keys "$w"; sleep 0.3; done
wait_file "$E2E_DIR/line.trace" '< 15  NAK' 30
wait_file "$E2E_DIR/line.trace" '\* module identified: .*quillon-sim' 5

kill -USR1 "$sim"
wait_title 'Quillon - COM8: disconnected' 20
wait_title '^Quillon - COM8: 115200 baud' 30
wait_file "$E2E_DIR/line.trace" '\* port lost' 10
wait_file "$E2E_DIR/line.trace" '\* port reopened' 10

keys C-F3
wait_screen 'Trace ended in File' 20
wait_file "$E2E_DIR/line.trace" '\* trace stopped$' 10
keys C-F3
wait_screen 'Trace to File' 20
# The question offers the last trace file: its name is replaced by another one.
keys End
for _ in $(seq 10); do keys BSpace; done
keys second.trace Enter
wait_title 'Trace to File: second.trace' 20
keys M-F4
wait_file "$E2E_DIR/exit.code" '^1$' 30
wait_file "$E2E_DIR/second.trace" '\* trace stopped$' 5

python3 - "$E2E_DIR/line.trace" <<'PY' || fail "trace: $(head -c 3000 "$E2E_DIR/line.trace")"
import re, sys
lines = open(sys.argv[1], newline='').read().split('\n')
assert lines[-1] == '', "the last line is not ended"
stamp = re.compile(r'^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([<>*]) (.*)$')
parsed = [stamp.match(l).groups() for l in lines[:-1]]
for a, b in zip(parsed, parsed[1:]):
    assert a[0] <= b[0], "time went back: %s / %s" % (a, b)
i = next(i for i, p in enumerate(parsed) if p[2] == '15  NAK')
assert parsed[i - 1][1] == '>' and parsed[i + 1][2] == 'repeat 2 of 3' and parsed[i + 2][2] == parsed[i - 1][2], \
    parsed[i - 1:i + 3]
PY
echo "PASS trace_wine"
