#!/usr/bin/env python3
"""Whole-process wake-ups of an idle Quillon in each protocol mode, against quillon-sim.

quillon-sim serves a pseudo-terminal; Quillon runs on it (on a pty of its own whose output
this script drains) and nobody types. For Raw, then Small (SHIFT+F8), then Short
(SHIFT+F8 off, SHIFT+F7), after the title shows the mode and a settling second, it samples
for --seconds:
  * wake-ups/s: voluntary context switches of the process (/proc/PID/status);
  * writes/s: write calls of the process (/proc/PID/io syscw): with nothing typed and
    nothing shown, these are the polls of the module's send buffer (one frame, and in
    Short its acknowledgement, per poll);
  * CPU %.
Raw has no polling: its wake-ups are the loop's own. In Small and Short the module is asked
once in six passes of the loop; a quiet loop pass sleeps 10 ms, so the polling needs about
100 / 6 = 16.7 polls a second, each with the few wake-ups of its exchange on the line.

Usage: bench/idle_modes.py path/to/quillon path/to/quillon-sim [--seconds 20]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flood_capture import ScreenPty, proc_sample  # noqa: E402

SHIFT_F7 = b"\x1b[18;2~"
SHIFT_F8 = b"\x1b[19;2~"


def io_writes(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k == "syscw":
                return int(v)
    return 0


def sample(pid, seconds):
    a, wa = proc_sample(pid), io_writes(pid)
    time.sleep(seconds)
    b, wb = proc_sample(pid), io_writes(pid)
    dt = b["t"] - a["t"]
    return {"wakeups": (b["vol"] - a["vol"]) / dt, "writes": (wb - wa) / dt,
            "cpu_pct": 100.0 * (b["cpu"] - a["cpu"]) / dt}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("quillon")
    ap.add_argument("sim")
    ap.add_argument("--seconds", type=float, default=20, help="seconds sampled per mode (default 20)")
    args = ap.parse_args()
    d = tempfile.mkdtemp(prefix="idle-modes-")
    env = dict(os.environ, TERM="xterm-256color", XDG_RUNTIME_DIR=d)
    link = os.path.join(d, "module")
    sim = None
    screen = None
    rows = []
    try:
        import subprocess
        sim = subprocess.Popen([os.path.abspath(args.sim), "--pty", "--link", link],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        end = time.monotonic() + 10
        while not os.path.exists(link):
            if time.monotonic() > end:
                raise RuntimeError("quillon-sim made no pty")
            time.sleep(0.05)
        screen = ScreenPty([os.path.abspath(args.quillon), f"-C{link}", "-B115200"], env, d)
        if not screen.wait_for(b"F10", 20):
            raise RuntimeError("Quillon did not show its help line")
        pid = screen.proc.pid
        time.sleep(1.0)
        rows.append(("Raw", sample(pid, args.seconds)))
        screen.mark()
        screen.send(SHIFT_F8)
        if not screen.wait_for(b"[smallprotocol]", 20):
            raise RuntimeError("SHIFT+F8 did not switch to the small protocol")
        time.sleep(1.0)
        rows.append(("Small", sample(pid, args.seconds)))
        screen.send(SHIFT_F8)
        time.sleep(0.5)
        screen.mark()
        screen.send(SHIFT_F7)
        if not screen.wait_for(b"[shortprotocol]", 20):
            raise RuntimeError("SHIFT+F7 did not switch to the short protocol")
        time.sleep(1.0)
        rows.append(("Short", sample(pid, args.seconds)))
    finally:
        if screen is not None:
            screen.close()
        if sim is not None:
            sim.terminate()
            sim.wait()
        shutil.rmtree(d, ignore_errors=True)
    print(f"idle {args.seconds:g} s per mode, Quillon against quillon-sim on a pty")
    print(f"{'mode':<6} {'wake-ups/s':>10} {'writes/s':>9} {'CPU':>7}")
    for name, r in rows:
        print(f"{name:<6} {r['wakeups']:10.1f} {r['writes']:9.1f} {r['cpu_pct']:6.2f}%")


if __name__ == "__main__":
    main()
