#!/usr/bin/env python3
"""A TCP proxy on the loopback whose way back is slow: every chunk the server sends
reaches the client DELAY seconds later, in order; the way there is immediate. With
--raw it is no proxy but a raw TCP server that records all it receives in RECORD.

late_proxy.py PORT_FILE TARGET_PORT DELAY   (proxy; its port is written to PORT_FILE)
late_proxy.py PORT_FILE --raw RECORD        (raw server)
"""
import os
import queue
import socket
import sys
import threading
import time


def listen(port_file):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    return s


def close_both(a, b):
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    close_both(src, dst)


def late_pipe(src, dst, delay):
    """src to dst, each chunk delay seconds after it came, in order."""
    chunks = queue.Queue()

    def sender():
        while True:
            due, data = chunks.get()
            if data is None:
                break
            left = due - time.monotonic()
            if left > 0:
                time.sleep(left)
            try:
                dst.sendall(data)
            except OSError:
                break
        close_both(src, dst)

    threading.Thread(target=sender, daemon=True).start()
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            chunks.put((time.monotonic() + delay, data))
    except OSError:
        pass
    chunks.put((time.monotonic() + delay, None))


def main():
    port_file = sys.argv[1]
    server = listen(port_file)
    if sys.argv[2] == "--raw":
        record = sys.argv[3]
        while True:
            c, _ = server.accept()
            with open(record, "ab", buffering=0) as out:
                while True:
                    data = c.recv(65536)
                    if not data:
                        break
                    out.write(data)
            c.close()
    target, delay = int(sys.argv[2]), float(sys.argv[3])
    while True:
        c, _ = server.accept()
        t = socket.create_connection(("127.0.0.1", target))
        threading.Thread(target=pipe, args=(c, t), daemon=True).start()
        threading.Thread(target=late_pipe, args=(t, c, delay), daemon=True).start()


if __name__ == "__main__":
    main()
