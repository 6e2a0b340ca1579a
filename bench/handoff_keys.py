#!/usr/bin/env python3
"""How soon keys end Quillon's wait for an editor that keeps the port (whole process).

quillon-sim serves the module's pty and, a second time, plays GlyphDesk asking for the
port without end (--editor -1). Each round: Quillon closes its port and waits; ESC is
typed and the time until "Waiting stopped" shows is taken; the editor goes, the port
comes back; a new editor asks again, ALT+F4 is typed and the time until the process has
ended is taken.

Usage: bench/handoff_keys.py path/to/quillon path/to/quillon-sim [--rounds 5]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flood_capture import ScreenPty  # noqa: E402


def start(argv, env):
    return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def must(ok, what):
    if not ok:
        raise RuntimeError(what)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("quillon")
    ap.add_argument("sim")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    q, sim = os.path.abspath(args.quillon), os.path.abspath(args.sim)
    esc, quit_ms = [], []
    for _ in range(args.rounds):
        d = tempfile.mkdtemp(prefix="handoff-")
        env = dict(os.environ, TERM="xterm-256color", XDG_RUNTIME_DIR=d)
        link = os.path.join(d, "module")
        procs = [start([sim, "--pty", "--link", link], env)]
        screen = None
        try:
            end = time.monotonic() + 10
            while not os.path.exists(link):
                must(time.monotonic() < end, "quillon-sim made no pty")
                time.sleep(0.05)
            screen = ScreenPty([q, f"-C{link}", "-B115200"], env, d)
            must(screen.wait_for(b"F10", 20), "Quillon did not start")
            editor = start([sim, "--editor", "-1"], env)
            must(screen.wait_for(b"closed for Compiler", 20), "the editor was not given the port")
            time.sleep(0.5)
            screen.mark()
            t = time.monotonic()
            screen.send(b"\x1b")
            must(screen.wait_for(b"Waiting stopped", 20), "ESC did not end the wait")
            esc.append((time.monotonic() - t) * 1000)
            editor.terminate()
            editor.wait()
            must(screen.wait_for(b"115200 baud", 20), "the port did not come back")
            screen.mark()
            procs.append(start([sim, "--editor", "-1"], env))
            must(screen.wait_for(b"closed for Compiler", 20), "the second editor was not given the port")
            time.sleep(0.5)
            t = time.monotonic()
            screen.send(b"\x1b[1;3S")  # ALT+F4
            screen.proc.wait(20)
            quit_ms.append((time.monotonic() - t) * 1000)
        finally:
            if screen is not None:
                screen.close()
            for p in procs:
                p.terminate()
                p.wait()
            shutil.rmtree(d, ignore_errors=True)
    print(f"wait for an editor that keeps the port, {args.rounds} rounds")
    print("ESC to 'Waiting stopped': " + " ".join(f"{x:.0f}" for x in esc) + " ms")
    print("ALT+F4 to the end of the process: " + " ".join(f"{x:.0f}" for x in quit_ms) + " ms")


if __name__ == "__main__":
    main()
