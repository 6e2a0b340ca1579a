#!/usr/bin/env python3
"""Whole-process comparison of Quillon, picocom and cat (the floor) on one pty flood.

For each program, in one run and on the same data:
  * a socat pty pair stands in for the serial line; the program opens one end, the
    bench holds the other ("the module's side");
  * the program runs on a pseudo-terminal whose master this script drains as fast as
    output comes (no terminal emulator in the way: its drawing would be the bottleneck);
  * idle: with the port open and capture on, CPU time and wake-ups (voluntary context
    switches) over a few seconds with nothing arriving;
  * key to wire (Quillon, picocom): a key typed on the program's terminal, the time
    until its byte is readable at the module's side;
  * flood: N MB of random bytes written at full speed into the module's side while the
    program captures to a file (Quillon: CTRL+F10, picocom: --logfile, cat: > file);
    wall time until the capture holds every byte, MB/s, CPU, wake-ups, peak memory,
    and a byte-for-byte comparison;
  * silent module (Quillon): CPU and wake-ups while SHIFT+F8 waits for a module that
    never answers, how soon ESC ends that wait, and how soon ALT+F4 ends the program
    while a typed key waits for its acknowledgement;
  * unplug (Quillon): the line is pulled (socat ends) and put back; the time until the
    title says disconnected, and from replug until the port is open again.

Usage: bench/flood_capture.py path/to/quillon [--mb 20] [--idle 5] [--keys 200] [--unplug 5]
       [--only quillon,quillon-trace,...] [--other path/to/another/quillon]
Needs socat and picocom (scripts/deps.sh installs both).
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

CLK_TCK = os.sysconf("SC_CLK_TCK")


def proc_sample(pid):
    """CPU seconds (user + system), voluntary and involuntary switches, RSS kB."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime
    # The scheduler's run time of every thread, in nanoseconds: the clock ticks above are
    # 10 ms, too coarse for a flood of a quarter of a second.
    try:
        ns = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                ns += int(f.read().split()[0])
        cpu = ns / 1e9
    except (OSError, ValueError, IndexError):
        pass
    vol = invol = rss = hwm = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k == "voluntary_ctxt_switches":
                vol = int(v)
            elif k == "nonvoluntary_ctxt_switches":
                invol = int(v)
            elif k == "VmRSS":
                rss = int(v.split()[0])
            elif k == "VmHWM":
                hwm = int(v.split()[0])
    return {"cpu": cpu, "vol": vol, "invol": invol, "rss": rss, "hwm": hwm, "t": time.monotonic()}


class ScreenPty:
    """Runs a command on a fresh pty of 100 x 30 and drains its output in a thread."""

    def __init__(self, argv, env, cwd):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                                     start_new_session=True, close_fds=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.lock = threading.Lock()
        self.tail = b""   # the last 64 kB of output, to wait for texts
        self.total = 0
        self.stop = False
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.2)
            if not r:
                continue
            try:
                data = os.read(self.master, 1 << 16)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.total += len(data)
                self.tail = (self.tail + data)[-65536:]

    def send(self, data):
        os.write(self.master, data)

    def wait_for(self, text, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if text in self.tail:
                    return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def mark(self):
        with self.lock:
            self.tail = b""

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stop = True
        self.thread.join(2)
        os.close(self.master)


class Line:
    """A socat pty pair: `program` is the path the program opens, `module` our end."""

    def __init__(self, d):
        self.program = os.path.join(d, "line-a")
        self.module_path = os.path.join(d, "line-b")
        for p in (self.program, self.module_path):
            if os.path.lexists(p):
                os.unlink(p)
        self.socat = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.program}", f"pty,raw,echo=0,link={self.module_path}"],
            stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not (os.path.exists(self.program) and os.path.exists(self.module_path)):
            if time.monotonic() > end:
                raise RuntimeError("socat did not create the pty pair")
            time.sleep(0.02)
        self.module = os.open(self.module_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.module)

    def drain_module(self):
        while select.select([self.module], [], [], 0)[0]:
            os.read(self.module, 4096)

    def close(self):
        if self.module < 0:
            return
        os.close(self.module)
        self.module = -1
        self.socat.terminate()
        self.socat.wait()


def measure_idle(pid, seconds):
    a = proc_sample(pid)
    time.sleep(seconds)
    b = proc_sample(pid)
    dt = b["t"] - a["t"]
    return {"cpu_pct": 100.0 * (b["cpu"] - a["cpu"]) / dt,
            "wakeups": (b["vol"] - a["vol"]) / dt}


def measure_keys(screen, line, count):
    """Median and 95th percentile of key-to-wire latency in ms."""
    line.drain_module()
    times = []
    keys = b"abcdefghijklmnopqrstuvwxyz"
    for i in range(count):
        k = keys[i % len(keys):i % len(keys) + 1]
        t0 = time.perf_counter()
        screen.send(k)
        got = b""
        end = t0 + 2.0
        while k not in got and time.perf_counter() < end:
            r, _, _ = select.select([line.module], [], [], 0.5)
            if r:
                got += os.read(line.module, 4096)
        if k not in got:
            return None
        times.append((time.perf_counter() - t0) * 1000.0)
        time.sleep(0.005)
    times.sort()
    return {"median": times[len(times) // 2], "p95": times[int(len(times) * 0.95) - 1]}


def same_bytes(path, data):
    """Compares the file with data a megabyte at a time (a 1 GB flood fits in memory once)."""
    view = memoryview(data)
    off = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return off == len(data)
            if view[off:off + len(chunk)] != chunk:
                return False
            off += len(chunk)


def flood(pid, line, data, capture, timeout):
    """Writes data into the module's side; returns figures once the capture holds it all."""
    size = len(data)
    before = proc_sample(pid)
    start = time.monotonic()
    done = threading.Event()

    def writer():
        view = memoryview(data)
        off = 0
        while off < size:
            off += os.write(line.module, view[off:off + 65536])
        done.set()

    w = threading.Thread(target=writer, daemon=True)
    w.start()
    got = 0
    peak_rss = 0
    end = start + timeout
    while time.monotonic() < end:
        try:
            got = os.stat(capture).st_size
        except FileNotFoundError:
            got = 0
        if got >= size:
            break
        peak_rss = max(peak_rss, proc_sample(pid)["rss"])
        time.sleep(0.002)
    wall = time.monotonic() - start
    after = proc_sample(pid)
    same = got == size and same_bytes(capture, data)
    return {"wall": wall, "mbps": size / 1e6 / wall, "cpu": after["cpu"] - before["cpu"],
            "wakeups": after["vol"] - before["vol"], "got": got, "same": same,
            "rss_kb": max(peak_rss, after["rss"])}


def measure_unplug(args, d, env):
    """Quillon on the line, which is then pulled (socat ends) and put back, `cycles` times:
    seconds until the title says disconnected, and from replug until it shows the port."""
    line = Line(d)
    screen = ScreenPty([args.quillon, f"-C{line.program}", "-B921600"], env, d)
    lost, back = [], []
    try:
        if not screen.wait_for(b"F10", 20):
            raise RuntimeError("Quillon did not show its help line")
        for _ in range(args.unplug):
            screen.mark()
            t0 = time.monotonic()
            line.close()
            if not screen.wait_for(b"disconnected", 20):
                raise RuntimeError("the loss of the port was not shown")
            lost.append(time.monotonic() - t0)
            screen.mark()
            t1 = time.monotonic()
            line = Line(d)
            if not screen.wait_for(b" baud", 20):
                raise RuntimeError("the port was not reopened")
            back.append(time.monotonic() - t1)
            time.sleep(0.3)
    finally:
        screen.close()
        line.close()
    lost.sort()
    back.sort()
    return lost[len(lost) // 2], back[len(back) // 2], max(back)


def measure_silent(args, d, env):
    """Quillon against a module that never answers: CPU and wake-ups while SHIFT+F8
    waits for it, the time from ESC until that command has ended, and the time from
    ALT+F4, pressed while a typed key waits for its acknowledgement, until the process
    has ended."""
    line = Line(d)
    screen = ScreenPty([args.quillon, f"-C{line.program}", "-B921600"], env, d)
    try:
        if not screen.wait_for(b"F10", 20):
            raise RuntimeError("Quillon did not show its help line")
        pid = screen.proc.pid
        screen.mark()
        screen.send(b"\x1b[19;2~")  # SHIFT+F8: small protocol on, identification waits
        time.sleep(1.0)
        idle = measure_idle(pid, args.idle)
        t0 = time.monotonic()
        screen.send(b"\x1b")  # ESC
        if not screen.wait_for(b"smallprotocol", 20):
            raise RuntimeError("ESC did not end the identification")
        esc_ms = (time.monotonic() - t0) * 1000
        time.sleep(0.5)
        screen.send(b"a")  # waits for an acknowledgement that never comes
        time.sleep(1.0)
        t1 = time.monotonic()
        screen.send(b"\x1b[1;3S")  # ALT+F4
        try:
            screen.proc.wait(20)
        except subprocess.TimeoutExpired:
            raise RuntimeError("ALT+F4 did not end Quillon during a wait")
        quit_ms = (time.monotonic() - t1) * 1000
        return idle, esc_ms, quit_ms, screen.proc.returncode
    finally:
        screen.close()
        line.close()


def run_program(name, d, data, args, env):
    line = Line(d)
    capture = os.path.join(d, f"{name}.cap")
    screen = None
    proc = None
    result = {"name": name}
    try:
        if name == "cat":
            src = os.open(line.program, os.O_RDONLY | os.O_NOCTTY)
            tty.setraw(src)
            with open(capture, "wb") as out:
                proc = subprocess.Popen(["cat"], stdin=src, stdout=out)
            os.close(src)
            pid = proc.pid
            time.sleep(0.5)
        elif name == "picocom":
            screen = ScreenPty(["picocom", "-q", "-b", "921600", "--logfile", capture, line.program], env, d)
            pid = screen.proc.pid
            end = time.monotonic() + 20
            while not os.path.exists(capture) and time.monotonic() < end:
                time.sleep(0.05)
            time.sleep(0.5)
        else:
            binary = args.other if name.startswith("other") else args.quillon
            argv = [binary, f"-C{line.program}", "-B921600"]
            if name.endswith("-trace"):
                # The same run with the time-stamped trace of the line written beside it.
                result["trace_file"] = os.path.join(d, f"{name}.trace")
                argv.insert(1, f"--trace={result['trace_file']}")
            screen = ScreenPty(argv, env, d)
            pid = screen.proc.pid
            if not screen.wait_for(b"F10", 20):
                raise RuntimeError("Quillon did not show its help line")
            screen.mark()
            screen.send(b"\x1b[21;5~")  # CTRL+F10: capture on, asks for the file
            if not screen.wait_for(b"Capture to File", 20):
                raise RuntimeError("Quillon did not ask for the capture file")
            screen.mark()
            screen.send(capture.encode() + b"\r")
            if not screen.wait_for(b"Capture all incoming", 20):
                raise RuntimeError("Quillon did not start the capture")
            time.sleep(0.5)
        result["idle"] = measure_idle(pid, args.idle)
        if screen is not None and args.keys > 0:
            result["keys"] = measure_keys(screen, line, args.keys)
            # The typed bytes must not count as received data: nothing echoes them.
        result.update(flood(pid, line, data, capture, args.timeout))
    finally:
        if screen is not None:
            screen.close()
        if proc is not None:
            proc.terminate()
            proc.wait()
        line.close()
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("quillon")
    ap.add_argument("--mb", type=float, default=20, help="flood size in MiB (default 20)")
    ap.add_argument("--idle", type=float, default=5, help="seconds of idle measurement (default 5)")
    ap.add_argument("--keys", type=int, default=200, help="keys for the key-to-wire latency (default 200)")
    ap.add_argument("--timeout", type=float, default=300, help="give up a flood after this many seconds")
    ap.add_argument("--unplug", type=int, default=5,
                    help="times the line is pulled and put back under Quillon (0: none)")
    ap.add_argument("--no-silent", dest="silent", action="store_false",
                    help="leave out the run against a module that never answers")
    ap.add_argument("--only", default="cat,picocom,quillon",
                    help="programs to run, comma-separated; quillon-trace is Quillon with --trace, "
                         "and a name given again runs again (A/B pairs); other and other-trace run --other")
    ap.add_argument("--other", help="a second Quillon build (say, before a change), run as 'other' in --only")
    args = ap.parse_args()
    args.quillon = os.path.abspath(args.quillon)
    if args.other:
        args.other = os.path.abspath(args.other)
    elif any(n.startswith("other") for n in args.only.split(",")):
        sys.exit("'other' in --only needs --other PATH")
    for tool in ("socat", "picocom"):
        if not shutil.which(tool):
            sys.exit(f"needs {tool} (scripts/deps.sh installs it)")

    d = tempfile.mkdtemp(prefix="flood-")
    env = dict(os.environ, TERM="xterm-256color", XDG_RUNTIME_DIR=d)
    data = os.urandom(int(args.mb * 1024 * 1024))
    results = []
    try:
        for name in args.only.split(","):
            r = run_program(name, d, data, args, env)
            if "trace_file" in r:
                r["trace_bytes"] = os.path.getsize(r["trace_file"]) if os.path.exists(r["trace_file"]) else 0
                if os.path.exists(r["trace_file"]):
                    os.remove(r["trace_file"])
            results.append(r)
        unplug = measure_unplug(args, d, env) if args.unplug > 0 and "quillon" in args.only else None
        silent = measure_silent(args, d, env) if args.silent and "quillon" in args.only else None
    finally:
        shutil.rmtree(d, ignore_errors=True)

    print(f"flood {len(data)} bytes; idle {args.idle:g} s; {args.keys} keys")
    print(f"{'program':<8} {'wall s':>7} {'MB/s':>6} {'CPU s':>6} {'wake-ups':>8} {'peak RSS':>9} "
          f"{'bytes':>9} {'same':>4} | {'idle CPU':>8} {'idle wk/s':>9} | {'key ms med':>10} {'p95':>5}")
    for r in results:
        k = r.get("keys")
        kt = f"{k['median']:10.3f} {k['p95']:5.2f}" if k else f"{'-':>10} {'-':>5}" if "keys" not in r else f"{'lost':>10} {'':>5}"
        print(f"{r['name']:<8} {r['wall']:7.2f} {r['mbps']:6.1f} {r['cpu']:6.2f} {r['wakeups']:8d} "
              f"{r['rss_kb'] / 1024:7.1f}MB {r['got']:9d} {'yes' if r['same'] else 'NO':>4} | "
              f"{r['idle']['cpu_pct']:7.2f}% {r['idle']['wakeups']:9.1f} | {kt}")
    if unplug:
        print(f"unplug x{args.unplug} (quillon): loss shown after {unplug[0] * 1000:.0f} ms (median); "
              f"replug to reopened {unplug[1] * 1000:.0f} ms median, {unplug[2] * 1000:.0f} ms at most")
    if silent:
        idle, esc_ms, quit_ms, code = silent
        print(f"silent module (quillon): while SHIFT+F8 waits {idle['cpu_pct']:.2f}% CPU, "
              f"{idle['wakeups']:.1f} wake-ups/s; ESC ended it after {esc_ms:.0f} ms; "
              f"ALT+F4 during a wait ended the program after {quit_ms:.0f} ms (exit code {code})")
    def pairs(a_name, b_name):
        a_runs = [r for r in results if r["name"] == a_name]
        b_runs = [r for r in results if r["name"] == b_name]
        return list(zip(a_runs, b_runs))

    def ratio(a, b):
        return f"{a / b:.3f}" if b > 0 else "-"

    for a_name, b_name in (("quillon-trace", "quillon"), ("other-trace", "other"), ("quillon", "other"),
                           ("quillon-trace", "other-trace")):
        runs = pairs(a_name, b_name)
        for a, b in runs:
            extra = f"; trace file {a['trace_bytes'] / 1e6:.1f} MB" if "trace_bytes" in a else ""
            print(f"ratio {a_name}/{b_name} (wall): {ratio(a['wall'], b['wall'])}  "
                  f"(CPU {ratio(a['cpu'], b['cpu'])}{extra})")
        if len(runs) > 1:
            # Single pairs swing widely on a shared machine; the sums are the figure to quote.
            wall = ratio(sum(a["wall"] for a, _ in runs), sum(b["wall"] for _, b in runs))
            cpu = ratio(sum(a["cpu"] for a, _ in runs), sum(b["cpu"] for _, b in runs))
            print(f"summed over {len(runs)} pairs {a_name}/{b_name}: wall {wall}, CPU {cpu}")
    by = {r["name"]: r for r in results}
    if "quillon" in by:
        for other in ("picocom", "cat"):
            if other in by:
                print(f"ratio quillon/{other} (wall): {by['quillon']['wall'] / by[other]['wall']:.2f}")
    sys.exit(0 if all(r["same"] for r in results) else 1)


if __name__ == "__main__":
    main()
