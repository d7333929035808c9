#!/usr/bin/env python3
"""What a client that names missing files costs everyone else: in a folder of N files, one
session writes 1,000 pipelined `SIZE nothereK` lines at once (one write, as an attacker would)
while another session's NOOP round trip is timed, right after the burst was sent. A miss is
looked for in every letter case; answered by reading the whole folder, each held the one loop
for as long as the read took. Also the time until the burst's last reply.

The folder is left to settle (more than a second unchanged) before the burst, as a served
folder mostly is: the index of a folder changed within its clock's tick is not trusted.

Before/after: --baseline BIN_FOLDER runs another build's halvik-ftpd on the same folder, e.g.
  bench/miss_stall_bench.py --baseline ../base/build/bin

Usage: bench/miss_stall_bench.py [--files N ...] [--misses M] [--baseline BIN_FOLDER]
"""

import argparse
import ftplib
import os
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402


def read_replies(sock, count, timeout):
    """Reads until count final reply lines (three digits and a blank) have come."""
    sock.settimeout(timeout)
    data = b""
    seen = 0
    while seen < count:
        chunk = sock.recv(1 << 16)
        if not chunk:
            raise RuntimeError("connection closed after %d replies" % seen)
        data += chunk
        *lines, data = data.split(b"\r\n")
        seen += sum(1 for line in lines if len(line) > 3 and line[3:4] == b" ")
    return seen


def login(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    read_replies(sock, 1, 60)
    sock.sendall(b"USER bob\r\nPASS pw\r\nCWD pub\r\n")
    read_replies(sock, 3, 60)
    return sock


def burst(port, misses):
    attacker = login(port)
    other = ftplib.FTP()
    other.connect("127.0.0.1", port, timeout=600)
    other.login("bob", "pw")
    lines = b"".join(b"SIZE nothere%d\r\n" % k for k in range(misses))
    start = time.perf_counter()
    attacker.sendall(lines)
    time.sleep(0.01)  # the burst reaches the server first
    sent = time.perf_counter()
    other.voidcmd("NOOP")
    noop = time.perf_counter() - sent
    read_replies(attacker, misses, 600)
    total = time.perf_counter() - start
    attacker.close()
    other.quit()
    return noop, total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, nargs="+", default=[20000, 200000])
    parser.add_argument("--misses", type=int, default=1000)
    peers.add_baseline_argument(parser)
    args = parser.parse_args()
    for files in args.files:
        root = tempfile.mkdtemp(prefix="halvik-miss-bench-")
        servers = []
        try:
            folder = os.path.join(root, "pub")
            os.makedirs(folder)
            for n in range(files):
                open(os.path.join(folder, "file%06d.txt" % n), "wb").close()
            time.sleep(1.5)  # past the tick of the folder's last change
            home = "C:" + root.replace("/", "\\") + "\\"
            users = ("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D___M___S__\n"
                     "Access1=%spub\\|DU_E_R_____\n" % (home, home, home))
            for name, bin_dir in peers.halvik_builds(args.baseline):
                server = peers.Halvik(root, users_ini=users, setup={"Encryption": "0"},
                                      bin_dir=bin_dir)
                server.name = name
                servers.append(server.start())
            for server in servers:
                noop, total = burst(server.port, args.misses)
                print("%-16s %7d files: NOOP of another session %8.3f s, %d misses answered "
                      "in %8.3f s" % (server.name, files, noop, args.misses, total))
        finally:
            for server in servers:
                server.stop()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
