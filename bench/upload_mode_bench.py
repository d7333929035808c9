#!/usr/bin/env python3
"""Uploads under each UploadMode of halvik-ftpd, with curl on loopback onto the disk's file
system, and what queued upload actions cost other sessions.

1. STOR of --mib MiB (1024) over an existing file, in modes 0 (in place), 1 (temporary name,
   renamed at the end) and 2 (resumable partial), rounds interleaved (the order rotates), the
   median of --rounds: MiB/s and each mode's ratio to mode 0. A --fsync row times the same
   upload size written by this script with and without an fsync before a rename, to show what
   flushing each upload would cost.
2. The NOOP round trip (p50, p99 of --noops) of another session while 100 upload actions
   (sleep 30, UploadActionsAtOnce 4) run or wait, against the same server with none.

Servers and clients run unpinned. Usage: bench/upload_mode_bench.py [--rounds 5] [--mib 1024]
[--dir /var/tmp] [--build DIR] [--fsync]
"""

import argparse
import ftplib
import io
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import drive_form, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


class Server:
    def __init__(self, binary, folder, setup):
        self.program = tempfile.mkdtemp(prefix="halvik-bench-program-")
        self.home = os.path.join(folder, "home")
        os.makedirs(self.home, exist_ok=True)
        self.port = free_port()
        with open(os.path.join(self.program, "config.ini"), "w") as f:
            f.write("[Setup]\nPort=%d\nEncryption=0\n" % self.port)
            for key, value in setup.items():
                f.write("%s=%s\n" % (key, value))
        with open(os.path.join(self.program, "users.ini"), "w") as f:
            f.write("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU_E____S__\n"
                    % (drive_form(self.home), drive_form(self.home)))
        self.proc = subprocess.Popen([binary], env=dict(os.environ, HALVIK_HOME=self.program),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("server did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.program, ignore_errors=True)


def upload_seconds(server, source):
    url = "ftp://bob:pw@127.0.0.1:%d/target.bin" % server.port
    started = time.perf_counter()
    subprocess.run(["curl", "-sS", "-T", source, url], check=True)
    return time.perf_counter() - started


def fsync_row(folder, source, size, rounds):
    """Median seconds to write size bytes and rename the file over another, without and with an
    fsync before the rename; rounds alternate, each after a sync, so neither inherits the
    other's dirty pages."""
    with open(source, "rb") as f:
        data = f.read(64 * MIB)
    target = os.path.join(folder, "fsync-target.bin")
    with open(target, "wb") as out:
        out.write(data)
    times = {False: [], True: []}
    for round_ in range(2 * rounds):
        flush = round_ % 2 == 1
        temporary = os.path.join(folder, ".fsync-temp")
        subprocess.run(["sync"], check=True)
        started = time.perf_counter()
        with open(temporary, "wb") as out:
            left = size
            while left > 0:
                out.write(data[:min(left, len(data))])
                left -= len(data)
            if flush:
                out.flush()
                os.fsync(out.fileno())
        os.rename(temporary, target)
        times[flush].append(time.perf_counter() - started)
    return {flush: statistics.median(t) for flush, t in times.items()}


def noop_percentiles(server, count):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", server.port, timeout=30)
    ftp.login("bob", "pw")
    times = []
    for _ in range(count):
        started = time.perf_counter()
        ftp.voidcmd("NOOP")
        times.append(time.perf_counter() - started)
    ftp.close()
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--dir", default="/var/tmp")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--noops", type=int, default=2000)
    parser.add_argument("--fsync", action="store_true")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "halvik-ftpd")
    folder = tempfile.mkdtemp(prefix="halvik-upload-bench-", dir=args.dir)
    try:
        source = os.path.join(folder, "source.bin")
        with open(source, "wb") as f:
            block = os.urandom(MIB)
            for _ in range(args.mib):
                f.write(block)
        modes = [0, 1, 2]
        rates = {mode: [] for mode in modes}
        for round_ in range(args.rounds):
            order = modes[round_ % 3:] + modes[:round_ % 3]
            for mode in order:
                server = Server(binary, os.path.join(folder, "m%d" % mode),
                                {"UploadMode": mode})
                try:
                    shutil.copyfile(source, os.path.join(server.home, "target.bin"))
                    subprocess.run(["sync"], check=True)
                    seconds = upload_seconds(server, source)
                    rates[mode].append(args.mib / seconds)
                finally:
                    server.close()
                os.unlink(os.path.join(folder, "m%d" % mode, "home", "target.bin"))
        print("STOR of %d MiB over an existing file on %s, median of %d rounds (MiB/s):"
              % (args.mib, args.dir, args.rounds))
        base = statistics.median(rates[0])
        for mode in modes:
            median = statistics.median(rates[mode])
            print("  UploadMode=%d  %8.1f  (runs %s)  ratio to mode 0: %.3f" % (
                mode, median, ", ".join("%.0f" % r for r in rates[mode]), median / base))
        if args.fsync:
            row = fsync_row(folder, source, args.mib * MIB, args.rounds)
            print("Write %d MiB and rename it over a file: %.2f s without fsync, %.2f s with "
                  "(%.1fx)"
                  % (args.mib, row[False], row[True], row[True] / row[False]))

        for label, setup in (("no actions", {}),
                             ("100 actions (sleep 30) queued",
                              {"UploadAction": "sleep 30", "UploadActionsAtOnce": 4})):
            server = Server(binary, os.path.join(folder, "n"), setup)
            try:
                if setup:
                    ftp = ftplib.FTP()
                    ftp.connect("127.0.0.1", server.port, timeout=30)
                    ftp.login("bob", "pw")
                    for i in range(100):
                        ftp.storbinary("STOR a%d.bin" % i, io.BytesIO(b"x"))
                    ftp.close()
                p50, p99 = noop_percentiles(server, args.noops)
                print("NOOP round trip of another session, %s: p50 %.3f ms, p99 %.3f ms"
                      % (label, p50 * 1000, p99 * 1000))
            finally:
                server.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
