#!/usr/bin/env python3
"""Resident memory of halvik-ftpd around a burst of sessions.

N sessions (1,000 by default) connect and log in together; each then makes one LIST over a
passive connection while all of them stay connected; with --upload-kib K each then also uploads
K KiB, all uploads open at once; then all quit. The figures are the server's resident memory
(VmRSS) before the burst, with every session open after its transfers, a few seconds after the
last one closed, and the high-water mark (VmHWM).

Usage: bench/burst_memory.py [--sessions N] [--files F] [--upload-kib K] [--quiet-seconds S]
"""

import argparse
import os
import resource
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402


def rss_kib(pid, field="VmRSS:"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


class Session:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.file = self.sock.makefile("rb")
        self.reply()  # banner

    def reply(self):
        while True:
            line = self.file.readline().decode("latin-1")
            if not line:
                raise EOFError("connection closed")
            if len(line) >= 4 and line[3] == " ":
                return line.rstrip("\r\n")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def close(self):
        self.file.close()
        self.sock.close()


def passive_port(reply):
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return int(numbers[4]) * 256 + int(numbers[5])


def upload(sessions, kib):
    """Every session uploads kib KiB; all data connections are open before any of them closes."""
    links = []
    for n, s in enumerate(sessions):
        port = passive_port(s.command("PASV"))
        data = socket.create_connection(("127.0.0.1", port), timeout=60)
        if not s.command("STOR up%04d.bin" % n).startswith("150"):
            raise RuntimeError("STOR refused")
        data.sendall(b"u" * (kib * 1024))
        links.append(data)
    for s, data in zip(sessions, links):
        data.close()
        if not s.reply().startswith("226"):
            raise RuntimeError("STOR failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--upload-kib", type=int, default=0)
    parser.add_argument("--quiet-seconds", type=float, default=3.0)
    args = parser.parse_args()
    resource.setrlimit(resource.RLIMIT_NOFILE, (20000, 20000))

    root = tempfile.mkdtemp(prefix="bench-burst-")
    for n in range(args.files):
        with open(os.path.join(root, "file%03d.txt" % n), "wb") as f:
            f.write(b"x" * (n * 100))
    home = "C:" + root.replace("/", "\\") + "\\"
    users = "[bench]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU______S__\n" % (home, home)
    server = peers.Halvik(root, users_ini=users, setup={"Encryption": "0"}).start()
    pid = server.pid()
    sessions = []
    try:
        time.sleep(1)
        before = rss_kib(pid)
        for _ in range(args.sessions):
            s = Session(server.port)
            s.command("USER bench")
            if not s.command("PASS pw").startswith("230"):
                raise RuntimeError("log-in refused")
            sessions.append(s)
        for s in sessions:
            port = passive_port(s.command("PASV"))
            with socket.create_connection(("127.0.0.1", port), timeout=60) as data:
                if not s.command("LIST").startswith("150"):
                    raise RuntimeError("LIST refused")
                while data.recv(65536):
                    pass
            if not s.reply().startswith("226"):
                raise RuntimeError("LIST failed")
        if args.upload_kib:
            upload(sessions, args.upload_kib)
        open_kib = rss_kib(pid)
        for s in sessions:
            s.command("QUIT")
            s.close()
        sessions = []
        time.sleep(args.quiet_seconds)  # the server's one-second tick runs while it is quiet
        after = rss_kib(pid)
        peak = rss_kib(pid, "VmHWM:")
        print("sessions=%d before=%.1fMiB open=%.1fMiB after=%.1fMiB peak=%.1fMiB"
              % (args.sessions, before / 1024, open_kib / 1024, after / 1024, peak / 1024))
    finally:
        for s in sessions:
            s.close()
        server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
