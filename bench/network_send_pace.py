#!/usr/bin/env python3
"""A 64 KiB file sent over rfc2217:// through ser2net to a far end that reads at 9600
baud (960 bytes a second, about 68 s of line time), from the terminal as a user sends
it. Reports whether it arrived whole, the largest gap between the percentage shown and
the far end's share (sampled every 0.25 s), and the send's time against the line time.

Goal: whole, progress within 5 %, at most 1.1 x the line time.
Usage: bench/network_send_pace.py path/to/quillon
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BAUD = 9600
SIZE = 64 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.path.join(HERE, "..", "tests", "e2e", "slow_reader.py")


def until(seconds, check, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(step)
    return False


def main():
    quillon = os.path.realpath(sys.argv[1])
    for tool in ("ser2net", "socat", "tmux"):
        if not shutil.which(tool):
            sys.exit("needs " + tool)
    d = tempfile.mkdtemp(prefix="netpace.")
    tmux = ["tmux", "-L", "netpace-%d" % os.getpid(), "-f", "/dev/null"]
    procs = []
    env = dict(os.environ, XDG_RUNTIME_DIR=d)
    try:
        procs.append(subprocess.Popen(["socat", "pty,raw,echo=0,link=%s/port" % d,
                                       "pty,raw,echo=0,link=%s/module" % d], stderr=subprocess.DEVNULL))
        if not until(30, lambda: os.path.exists(d + "/port") and os.path.exists(d + "/module")):
            sys.exit("socat made no ptys")
        count_path = d + "/count"
        procs.append(subprocess.Popen([sys.executable, READER, d + "/module", str(BAUD / 10), d + "/got", count_path]))
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        with open(d + "/s.yaml", "w") as f:
            f.write("connection: &b\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s/port,%dn81,local\n" % (port, d, BAUD))
        procs.append(subprocess.Popen(["ser2net", "-n", "-u", "-c", d + "/s.yaml", "-P", d + "/s.pid"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        # A probe connection would be taken as the line's user: wait on ss instead.
        if not until(30, lambda: subprocess.run(["ss", "-Hltn", "sport = :%d" % port],
                                                capture_output=True, text=True).stdout.strip() != ""):
            sys.exit("ser2net did not listen")
        data = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(SIZE))
        with open(d + "/file.bin", "wb") as f:
            f.write(data)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-pt", "b"], capture_output=True, text=True).stdout

        def count():
            try:
                with open(count_path) as f:
                    return int(f.read().strip() or 0)
            except (OSError, ValueError):
                return 0
        subprocess.run(tmux + ["new-session", "-d", "-s", "b", "-x", "100", "-y", "30",
                               "cd %s && %s -Crfc2217://127.0.0.1:%d -B%d; sleep 600" % (d, quillon, port, BAUD)],
                       env=env, check=True)
        if not until(60, lambda: "F1=$01" in screen()):
            sys.exit("the terminal did not start:\n" + screen())
        subprocess.run(tmux + ["send-keys", "-t", "b", "-l", d + "/file.bin"], check=True)
        start = time.monotonic()
        worst = 0.0
        worst_at = ""
        shown = 0
        end_text = ""
        percent = re.compile(r"with %d bytes:.*?(\d+)%%( ok)?" % SIZE, re.S)
        while time.monotonic() - start < 300:
            text = screen()
            far = count()
            found = percent.findall(text)
            if found:
                shown = int(found[-1][0])
                gap = shown - far * 100.0 / SIZE
                if abs(gap) > abs(worst):
                    worst = gap
                    worst_at = "%d %% shown, far end %d bytes, %.1f s" % (shown, far, time.monotonic() - start)
                if found[-1][1]:
                    end_text = "ok"
                    break
            if "Timeout" in text or "Port lost" in text:
                end_text = "failed"
                break
            time.sleep(0.25)
        run = time.monotonic() - start
        far_at_end = count()
        # Leave the terminal: the connection closes, and what arrives after is counted.
        subprocess.run(tmux + ["send-keys", "-t", "b", "M-F4"], check=True)
        until(120, lambda: count() >= SIZE, 0.2)
        with open(d + "/got", "rb") as f:
            got = f.read()
        line = SIZE * 10.0 / BAUD
        print("end of send: %s" % (end_text or "none seen"))
        print("arrived whole: %s (%d of %d bytes)" % ("yes" if got == data else "no", len(got), SIZE))
        print("far end when the send showed its end: %d bytes" % far_at_end)
        print("largest gap progress - far end: %+.1f %% (%s)" % (worst, worst_at))
        print("send time %.1f s, line time %.1f s, ratio %.3f" % (run, line, run / line))
    finally:
        subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
