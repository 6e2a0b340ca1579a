#!/usr/bin/env python3
"""Measures quillon-sim's paced line: sends N bytes to an echoing module at a baud
rate and reports how long the echo took against the line's limit (10 bit-times a
byte). Usage: measure_pacing.py QUILLON_SIM BAUD N   (BAUD 0: unpaced)"""
import os
import select
import subprocess
import sys
import time
import tty

sim, baud, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
p = subprocess.Popen([sim, "--pty", "--echo", "--baud", str(baud)], stdout=subprocess.PIPE)
try:
    fd = os.open(p.stdout.readline().decode().strip(), os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    data = b"x" * n
    sent = got = 0
    t0 = time.monotonic()
    while got < n:
        r, w, _ = select.select([fd], [fd] if sent < n else [], [], 5)
        if not r and not w:
            sys.exit("the module stopped answering")
        if w:
            sent += os.write(fd, data[sent:sent + 256])
        if r:
            got += len(os.read(fd, 4096))
    dt = time.monotonic() - t0
    limit = f", line limit {n * 10 / baud:.3f} s" if baud else " (unpaced)"
    print(f"{n} bytes echoed in {dt:.3f} s{limit}")
finally:
    p.terminate()
    p.wait()
