#!/usr/bin/env python3
"""Log-in cost with accounts: halvik-ftpd (users.ini of 10 and of 10,000 accounts) side by side
with the two peer servers of peers.py (anonymous log-ins) in one run, interleaved round by round.

1. Latency: 500 sessions in a row, each connect, USER, PASS, QUIT; median milliseconds per session.
2. Load: 200 sessions, 50 at a time, each logs in and downloads a 64 KiB file; sessions per second.

Usage: bench/login_bench.py [--rounds R] [--accounts N ...]
"""

import argparse
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

FILE_NAME = "file64k.bin"
FILE_SIZE = 64 * 1024


class Session:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        self.reply()

    def reply(self):
        while True:
            line = self.file.readline()
            if not line:
                raise EOFError("closed")
            if len(line) >= 4 and line[3:4] == b" ":
                return line.decode("latin-1").rstrip()

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def log_in(self, user, password):
        self.command("USER " + user)
        reply = self.command("PASS " + password)
        if not reply.startswith("230"):
            raise RuntimeError("log-in refused: " + reply)

    def download(self, name):
        reply = self.command("PASV")
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        port = int(numbers[4]) * 256 + int(numbers[5])
        with socket.create_connection(("127.0.0.1", port), timeout=30) as data:
            self.command("TYPE I")
            opening = self.command("RETR " + name)
            if not opening.startswith(("125", "150")):
                raise RuntimeError("RETR refused: " + opening)
            received = 0
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                received += len(chunk)
        closing = self.reply()
        if received != FILE_SIZE or not closing.startswith("226"):
            raise RuntimeError("download failed: %d bytes, %s" % (received, closing))

    def quit(self):
        self.command("QUIT")
        self.file.close()
        self.sock.close()


def latency_ms(server, sessions):
    start = time.perf_counter()
    for _ in range(sessions):
        s = Session(server.port)
        s.log_in(server.user, server.password)
        s.quit()
    return (time.perf_counter() - start) * 1000 / sessions


def load_rate(server, sessions, parallel):
    remaining = [sessions]
    lock = threading.Lock()
    errors = []

    def worker():
        while True:
            with lock:
                if remaining[0] == 0:
                    return
                remaining[0] -= 1
            try:
                s = Session(server.port)
                s.log_in(server.user, server.password)
                s.download(FILE_NAME)
                s.quit()
            except Exception as e:  # noqa: BLE001 - counted and reported
                errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(parallel)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("%s: %d sessions failed, first: %r" % (server.name, len(errors), errors[0]))
    return sessions / (time.perf_counter() - start)


def users_ini(accounts, root):
    """accounts sections; the one that logs in is the last, so a lookup walks the whole file."""
    home = "C:" + root.replace("/", "\\") + "\\"
    parts = []
    for n in range(accounts):
        name = "bench" if n == accounts - 1 else "user%05d" % n
        parts.append("[%s]\nPassword=pw%d\nHomePath=%s\nAccess0=%s|D_______S__\nTime-Out=5\n"
                     % (name, n, home, home))
    return "".join(parts), "pw%d" % (accounts - 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--accounts", type=int, nargs="+", default=[10, 10000])
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="bench-root-")
    os.chmod(root, 0o755)  # a peer refuses a writable anonymous root
    with open(os.path.join(root, FILE_NAME), "wb") as f:
        f.write(os.urandom(FILE_SIZE))
    servers = []
    try:
        for accounts in args.accounts:
            text, password = users_ini(accounts, root)
            server = peers.Halvik(root, users_ini=text, setup={"Encryption": "0"})
            server.name = "halvik-%d" % accounts
            server.user, server.password = "bench", password
            servers.append(server.start())
        for cls in (peers.Vsftpd, peers.Pyftpdlib):
            server = cls(root).start()
            server.user, server.password = "anonymous", "bench@"
            servers.append(server)
        latency = {s.name: [] for s in servers}
        rate = {s.name: [] for s in servers}
        for r in range(args.rounds):
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for server in order:
                latency[server.name].append(latency_ms(server, args.sessions))
                rate[server.name].append(load_rate(server, 200, 50))
    finally:
        for s in servers:
            s.stop()
        os.remove(os.path.join(root, FILE_NAME))
        os.rmdir(root)

    print("log-in latency: connect, USER, PASS, QUIT; %d in a row; median of %d rounds"
          % (args.sessions, args.rounds))
    for name, values in latency.items():
        print("  %-14s %7.3f ms   runs: %s" % (name, statistics.median(values),
                                              " ".join("%.3f" % v for v in values)))
    print("log-in + 64 KiB download: 200 sessions, 50 at a time; median of %d rounds" % args.rounds)
    for name, values in rate.items():
        print("  %-14s %7.0f sessions/s   runs: %s" % (name, statistics.median(values),
                                                      " ".join("%.0f" % v for v in values)))


if __name__ == "__main__":
    main()
