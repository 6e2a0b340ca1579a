#!/usr/bin/env python3
"""A USB adapter's latency timer between the terminal and quillon-sim, for benchmarks.

An FTDI converter holds the bytes it receives until it has a full USB packet (62 bytes of
data) or its latency timer runs out, counted from the first byte it holds; only then does
the host see them. Every short answer of the module (an ACK, a small reply) therefore
costs up to the timer. This relay plays that converter: it starts the real simulator,
opens a pseudo-terminal of its own and passes bytes on, to the module at once and from
the module in held batches.

It is called as quillon-sim is (--pty --baud RATE, anything else passed on) and, like
quillon-sim, prints its pty's path as its first line, so bench_send_block takes it as
its simulator:

  QUILLON_LATENCY_MS=16 QUILLON_REAL_SIM=build/test/sim/quillon-sim \\
      build/test/bench/bench_send_block --sim bench/latency_relay.py --kib 16

QUILLON_LATENCY_MS: the timer in milliseconds (default 16, the chips' default).
"""
import os
import select
import signal
import subprocess
import sys
import time
import tty

PACKET = 62  # data bytes in one of the chip's USB packets


def main():
    sim = os.environ.get("QUILLON_REAL_SIM")
    if not sim:
        sys.exit("latency_relay: QUILLON_REAL_SIM names the simulator")
    latency = float(os.environ.get("QUILLON_LATENCY_MS", "16")) / 1000.0
    child = subprocess.Popen([sim] + sys.argv[1:], stdout=subprocess.PIPE)
    sim_path = child.stdout.readline().decode().strip()
    if not sim_path:
        sys.exit("latency_relay: the simulator printed no pty")
    module = os.open(sim_path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(module)
    host, host_slave = os.openpty()
    tty.setraw(host_slave)
    print(os.ttyname(host_slave), flush=True)

    def stop(*_):
        child.terminate()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    held = bytearray()
    since = 0.0
    while True:
        timeout = None
        if held:
            timeout = max(0.0, since + latency - time.monotonic())
        ready, _, _ = select.select([host, module], [], [], timeout)
        if host in ready:
            try:
                data = os.read(host, 4096)
            except OSError:
                data = b""
            if data:
                os.write(module, data)
        if module in ready:
            data = os.read(module, 4096)
            if data:
                if not held:
                    since = time.monotonic()
                held += data
        # Full packets leave at once; the rest waits out the timer.
        while len(held) >= PACKET:
            os.write(host, bytes(held[:PACKET]))
            del held[:PACKET]
            since = time.monotonic()
        if held and time.monotonic() >= since + latency:
            os.write(host, bytes(held))
            held.clear()


if __name__ == "__main__":
    main()
