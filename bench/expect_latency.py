#!/usr/bin/env python3
"""Expect latency: the time from the module's side writing a byte to the expect that
waits for it returning, for a script's q.expect and for --expect, over a pty pair.

    python3 bench/expect_latency.py build/test/src/quillon [--runs 200] [--only=--expect]

The module's side is this program on one end of a pseudo-terminal pair; Quillon is on the
other. Each run writes "x" and times until Quillon's answer "y" comes back: q.expect
returns and the script writes "y" (one process for all runs), or --expect x returns and
the next action --type y writes it (one process a run, timed from the write only, after
Quillon has opened the port). The figure includes the answer's way back, the same for
both, so it is an upper bound of expect's own latency.
"""
import argparse, os, pty, select, subprocess, sys, tempfile, time, tty, termios


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def read_until(fd, want, timeout):
    end = time.monotonic() + timeout
    got = b""
    while want not in got:
        left = end - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no {want!r} (got {got!r})")
        r, _, _ = select.select([fd], [], [], left)
        if r:
            got += os.read(fd, 4096)
    return got


def pair():
    master, slave = pty.openpty()
    tty.setraw(master, termios.TCSANOW)
    return master, os.ttyname(slave), slave


def script_runs(quillon, runs):
    master, path, slave = pair()
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write('q.write("r")\nfor i = 1, %d do\n  assert(q.expect("x", 10000))\n  q.write("y")\nend\n' % runs)
        script = f.name
    p = subprocess.Popen([quillon, "-C" + path, "-B115200", "--script", script],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    read_until(master, b"r", 30)
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        os.write(master, b"x")
        read_until(master, b"y", 10)
        times.append((time.perf_counter() - t0) * 1000)
        time.sleep(0.002)  # the next byte after the answer, not with it
    p.wait(30)
    os.unlink(script)
    os.close(slave)
    os.close(master)
    return times


def action_runs(quillon, runs):
    times = []
    for _ in range(runs):
        master, path, slave = pair()
        # "r" tells that the port is open and the expect about to wait.
        p = subprocess.Popen([quillon, "-C" + path, "-B115200", "--type", "r", "--expect", "x",
                              "--within", "10000", "--type", "y"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        read_until(master, b"r", 30)
        time.sleep(0.02)  # inside its wait, not at its first look
        t0 = time.perf_counter()
        os.write(master, b"x")
        read_until(master, b"y", 10)
        times.append((time.perf_counter() - t0) * 1000)
        p.wait(30)
        os.close(slave)
        os.close(master)
    return times


def main():
    a = argparse.ArgumentParser()
    a.add_argument("quillon")
    a.add_argument("--runs", type=int, default=200)
    a.add_argument("--only", choices=["q.expect", "--expect"], help="one of the two (a build without scripts)")
    args = a.parse_args()
    for name, f in (("q.expect", script_runs), ("--expect", action_runs)):
        if args.only and name != args.only:
            continue
        t = f(args.quillon, args.runs)
        print(f"{name:9} runs {len(t)}  median {pct(t, 50):6.3f} ms  p95 {pct(t, 95):6.3f} ms  max {max(t):6.3f} ms")


if __name__ == "__main__":
    main()
