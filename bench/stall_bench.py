#!/usr/bin/env python3
"""How long one client can hold every other session of halvik-ftpd, measured over loopback as
another session's NOOP round trips (and, for the pipeline, a newcomer's wait for its banner).

pipeline  One logged-in session sends --commands pipelined `SIZE nothereN` (one write, about
          22 KB for 1,000) in a folder of --files files; every miss looks for the name. Another
          session sends NOOP after NOOP until the pipeline's last reply is in. Reports the
          pipeline's time, the NOOPs' median and longest round trip, and a newcomer's wait for
          its banner, sent while the pipeline runs.
save      defender.ini holds --bans bans when the server starts; then a fresh address is banned
          every second (one failed log-in at DefenderThreshold=3), so the table is saved at
          every tick, for --seconds seconds while the other session sends NOOP after NOOP.
          Reports the NOOPs' median, p99 and longest round trip.

Usage: bench/stall_bench.py [pipeline|save ...] [--files 20000] [--commands 1000]
                            [--bans 49000] [--seconds 10] [--baseline BIN_FOLDER]
Figures are wall times on a machine shared with whatever else runs: compare runs made together.
"""

import argparse
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

NOOP_OK = b"200 NOOP Command okay.\r\n"


def account(home):
    drive = "C:" + home.replace("/", "\\") + "\\"
    return "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DUWE_M_LS__\n" % (drive, drive)


def log_in(port, source="127.0.0.1"):
    sock = socket.create_connection(("127.0.0.1", port), timeout=600,
                                    source_address=(source, 0))
    f = sock.makefile("rb")
    f.readline()
    sock.sendall(b"USER bob\r\nPASS pw\r\n")
    f.readline()
    if not f.readline().startswith(b"230"):
        raise RuntimeError("log-in refused")
    return sock, f


class NoopProbe:
    """NOOP after NOOP on a session of its own until stopped; the round trips in seconds."""

    def __init__(self, port):
        self.sock, self.f = log_in(port)
        self.times = []
        self.stopping = False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stopping:
            start = time.perf_counter()
            self.sock.sendall(b"NOOP\r\n")
            if self.f.readline() != NOOP_OK:
                raise RuntimeError("NOOP failed")
            self.times.append(time.perf_counter() - start)

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()
        return self.times


def summary(times):
    ordered = sorted(times)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return "NOOPs %d, median %.2f ms, p99 %.1f ms, longest %.1f ms" % (
        len(ordered), statistics.median(ordered) * 1e3, p99 * 1e3, ordered[-1] * 1e3)


def pipeline(bin_dir, files, commands):
    home = tempfile.mkdtemp(prefix="stall-bench-home-")
    try:
        for i in range(files):
            open(os.path.join(home, "file%06d.txt" % i), "w").close()
        server = peers.Halvik(home, users_ini=account(home),
                              setup={"Encryption": "0", "Defender": "0"}, bin_dir=bin_dir)
        server.start()
        try:
            sock, f = log_in(server.port)
            probe = NoopProbe(server.port)
            time.sleep(0.2)
            lines = b"".join(b"SIZE nothere%d\r\n" % i for i in range(commands))
            start = time.perf_counter()
            sock.sendall(lines)
            banner_wait = [None]

            def newcomer():
                time.sleep(0.05)
                t = time.perf_counter()
                with socket.create_connection(("127.0.0.1", server.port), timeout=600) as s:
                    s.makefile("rb").readline()
                banner_wait[0] = time.perf_counter() - t
            comer = threading.Thread(target=newcomer)
            comer.start()
            for _ in range(commands):
                f.readline()
            took = time.perf_counter() - start
            comer.join()
            times = probe.stop()
            sock.close()
            print("pipeline: %d misses in a folder of %d files: %.2f s; %s; a newcomer's banner "
                  "after %.1f ms" % (commands, files, took, summary(times),
                                     banner_wait[0] * 1e3))
        finally:
            server.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def save(bin_dir, bans, seconds):
    home = tempfile.mkdtemp(prefix="stall-bench-home-")
    try:
        server = peers.Halvik(home, users_ini=account(home),
                              setup={"Encryption": "0", "DefenderThreshold": "3",
                                     "DefenderSafeList": "127.0.0.1", "FailedLoginDelay": "0",
                                     "DefenderMaxAddresses": str(bans + 1000)},
                              bin_dir=bin_dir)
        now = int(time.time())
        with open(os.path.join(server.work, "defender.ini"), "w") as f:
            for i in range(bans):
                f.write("[10.%d.%d.%d]\nAddress=10.%d.%d.%d\nReason=WrongPassword\nScore=15\n"
                        "Since=%d\nUntil=%d\nLevel=1\n"
                        % ((i >> 16) & 255, (i >> 8) & 255, i & 255,
                           (i >> 16) & 255, (i >> 8) & 255, i & 255, now, now + 7200))
        server.start()
        try:
            time.sleep(2)  # the start's own save of what it read
            probe = NoopProbe(server.port)
            for i in range(seconds):
                source = "127.1.%d.%d" % (i // 250, i % 250 + 1)
                with socket.create_connection(("127.0.0.1", server.port), timeout=60,
                                              source_address=(source, 0)) as s:
                    f = s.makefile("rb")
                    f.readline()
                    s.sendall(b"USER bob\r\nPASS wrong\r\n")
                    f.readline()
                    f.readline()
                time.sleep(1)
            times = probe.stop()
            print("save: %d bans, one more each second for %d s: %s" % (bans, seconds,
                                                                       summary(times)))
        finally:
            server.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("what", nargs="*", default=["pipeline", "save"],
                        choices=["pipeline", "save"])
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--commands", type=int, default=1000)
    parser.add_argument("--bans", type=int, default=49000)
    parser.add_argument("--seconds", type=int, default=10)
    peers.add_baseline_argument(parser)
    args = parser.parse_args()
    for name, bin_dir in peers.halvik_builds(args.baseline):
        print("== %s (%s)" % (name, bin_dir))
        if "pipeline" in args.what:
            pipeline(bin_dir, args.files, args.commands)
        if "save" in args.what:
            save(bin_dir, args.bans, args.seconds)


if __name__ == "__main__":
    main()
