#!/usr/bin/env python3
"""A far end that takes a line's bytes at the line's pace, as a module on a real line.

Usage: slow_reader.py PTY RATE OUT COUNT

Reads the pty at RATE bytes a second (after the first byte, with a burst of 50 ms),
appends every byte to OUT and keeps the running count in COUNT (replaced whole, so a
reader never sees half a number). A reader held up by a loaded machine catches up
afterwards, as a line that kept going would have. Runs until killed.
"""
import os
import select
import sys
import time


def main():
    path, rate, out_path, count_path = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
    burst = max(1.0, rate * 0.05)
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY)
    got = 0
    first = None
    tmp = count_path + ".tmp"

    def publish():
        with open(tmp, "w") as f:
            f.write("%d\n" % got)
        os.replace(tmp, count_path)

    publish()
    with open(out_path, "ab", buffering=0) as out:
        while True:
            if first is None:
                want = 1
            else:
                want = int(burst + (time.monotonic() - first) * rate) - got
                if want <= 0:
                    time.sleep(min(0.05, (1 - want) / rate))
                    continue
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            data = os.read(fd, min(want, 4096))
            if not data:
                time.sleep(0.05)
                continue
            if first is None:
                first = time.monotonic()
            out.write(data)
            got += len(data)
            publish()


if __name__ == "__main__":
    main()
