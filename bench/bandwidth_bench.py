#!/usr/bin/env python3
"""Bandwidth limits of halvik-ftpd, with curl on loopback, uploads onto the disk's file system.

1. 1 GiB RETR and STOR with no limit: this build against --baseline (a bin folder of a build
   from before the limits), interleaved, median of --rounds; the ratio should stay near 1.
2. RETR and STOR of --limited-mib under a limit of --limit-mib MiB/s on the account: achieved
   rate over the limit.
3. Four sessions of one account downloading at once under that limit: each session's rate over
   the fair share (limit / 4), and all together over the limit.
4. The server's CPU time per MiB moved under the limit (user + system, from /proc).

Usage: bench/bandwidth_bench.py [--baseline DIR] [--rounds 3] [--limit-mib 50]
                                [--limited-mib 600] [--build DIR]
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def drive_form(path):
    return "C:" + path.replace("/", "\\") + "\\"


class Server:
    """halvik-ftpd from bin_dir with one account, "bench", whose home is `home`."""

    def __init__(self, bin_dir, home, limits=""):
        self.folder = tempfile.mkdtemp(prefix="halvik-bw-")
        self.port = free_port()
        with open(os.path.join(self.folder, "config.ini"), "w") as f:
            f.write("[Setup]\nPort=%d\nEncryption=0\nLog=0\n" % self.port)
        with open(os.path.join(self.folder, "users.ini"), "w") as f:
            f.write("[bench]\nPassword=pw\nHomePath=%s\nVirtualDir=1\nAccess0=%s|DU_EMR__S__\n%s"
                    % (drive_form(home), drive_form(home), limits))
        self.proc = subprocess.Popen([os.path.join(bin_dir, "halvik-ftpd")],
                                     env=dict(os.environ, HALVIK_HOME=self.folder),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("halvik-ftpd did not start")

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def url(self, name):
        return "ftp://bench:pw@127.0.0.1:%d/%s" % (self.port, name)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)


def curl(args):
    """Runs curl and gives its speed in bytes per second."""
    out = subprocess.run(["curl", "-s", "-S", "--ftp-pasv", "-w", "%{speed_download} "
                          "%{speed_upload}"] + args, capture_output=True, text=True, check=True)
    down, up = out.stdout.split()
    return max(float(down), float(up))


def retr(server, name):
    return curl(["-o", "/dev/null", server.url(name)])


def stor(server, source, name):
    return curl(["-T", source, server.url(name)])


def make_file(path, mib):
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--baseline", help="bin folder of a build from before the limits")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--limit-mib", type=int, default=50)
    parser.add_argument("--limited-mib", type=int, default=600)
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")

    work = tempfile.mkdtemp(prefix="halvik-bw-data-", dir="/var/tmp")
    try:
        make_file(os.path.join(work, "big.bin"), 1024)
        make_file(os.path.join(work, "limited.bin"), args.limited_mib)

        print("== no limit: 1 GiB, median of %d rounds (MB/s)" % args.rounds)
        builds = [("this build", bin_dir)] + ([("baseline", args.baseline)] if args.baseline else [])
        figures = {name: {"retr": [], "stor": []} for name, _ in builds}
        for _ in range(args.rounds):
            for name, folder in builds:
                server = Server(folder, work)
                try:
                    figures[name]["retr"].append(retr(server, "big.bin") / 1e6)
                    figures[name]["stor"].append(
                        stor(server, os.path.join(work, "big.bin"), "up.bin") / 1e6)
                finally:
                    server.close()
                os.remove(os.path.join(work, "up.bin"))
        for name, _ in builds:
            print("  %-10s RETR %8.1f   STOR %8.1f   (rounds: %s / %s)" % (
                name, statistics.median(figures[name]["retr"]),
                statistics.median(figures[name]["stor"]),
                ", ".join("%.0f" % v for v in figures[name]["retr"]),
                ", ".join("%.0f" % v for v in figures[name]["stor"])))
        if args.baseline:
            for op in ("retr", "stor"):
                print("  ratio %s: %.3f" % (op.upper(), statistics.median(
                    figures["this build"][op]) / statistics.median(figures["baseline"][op])))

        limit = args.limit_mib * MIB
        kib = args.limit_mib * 1024
        server = Server(bin_dir, work, "DownloadLimit=%d\nUploadLimit=%d\n" % (kib, kib))
        try:
            print("== one session under %d MiB/s (%d MiB each way)" % (args.limit_mib,
                                                                        args.limited_mib))
            cpu = server.cpu_seconds()
            down = retr(server, "limited.bin")
            up = stor(server, os.path.join(work, "limited.bin"), "limited-up.bin")
            cpu = server.cpu_seconds() - cpu
            print("  RETR %.1f MiB/s = %.3f of the limit" % (down / MIB, down / limit))
            print("  STOR %.1f MiB/s = %.3f of the limit" % (up / MIB, up / limit))
            print("  server CPU: %.2f ms per MiB moved" % (1000 * cpu / (2 * args.limited_mib)))

            print("== four sessions of the account at once, one limit of %d MiB/s"
                  % args.limit_mib)
            per = max(args.limited_mib // 4, 1)
            make_file(os.path.join(work, "quarter.bin"), per)
            started = time.time()
            procs = [subprocess.Popen(["curl", "-s", "-S", "--ftp-pasv", "-o", "/dev/null", "-w",
                                       "%{speed_download}", server.url("quarter.bin")],
                                      stdout=subprocess.PIPE, text=True) for _ in range(4)]
            rates = [float(p.communicate()[0]) for p in procs]
            elapsed = time.time() - started
            fair = limit / 4
            print("  each share / fair share: " + ", ".join("%.3f" % (r / fair) for r in rates))
            print("  together: %.3f of the limit (%.1f s)" % (4 * per * MIB / elapsed / limit,
                                                              elapsed))
        finally:
            server.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
