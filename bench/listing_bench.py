#!/usr/bin/env python3
"""Cost of a machine listing against the Unix one: halvik-ftpd with an account whose folder holds
N files, LIST and MLSD of it timed in one run, interleaved round by round. MLSD judges the perm
fact of every item from the rights; this shows what that costs.

Before/after: --baseline BIN_FOLDER (the bin folder of another build) runs that build's
halvik-ftpd as "halvik-baseline" with the same account and folder, one session on each server,
the servers' order rotating round by round, and prints this build's ratio to it for LIST and
MLSD (baseline time / this build's time: above 1.00, this build lists faster), e.g.
  bench/listing_bench.py --baseline ../base/build/bin

Usage: bench/listing_bench.py [--files N] [--rounds R] [--baseline BIN_FOLDER]
"""

import argparse
import ftplib
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

COMMANDS = ("LIST", "MLSD")


def timed(ftp, command):
    lines = []
    start = time.perf_counter()
    ftp.retrlines(command, lines.append)
    return time.perf_counter() - start, len(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=5)
    peers.add_baseline_argument(parser)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="halvik-listing-bench-")
    servers = []
    sessions = {}
    try:
        folder = os.path.join(root, "pub")
        os.makedirs(folder)
        for n in range(args.files):
            with open(os.path.join(folder, "file%05d.txt" % n), "wb") as f:
                f.write(b"x" * (n % 100))
        home = "C:" + root.replace("/", "\\") + "\\"
        users = ("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D___M___S__\n"
                 "Access1=%spub\\|DU_E_R_____\n" % (home, home, home))
        for name, bin_dir in peers.halvik_builds(args.baseline):
            server = peers.Halvik(root, users_ini=users, setup={"Encryption": "0"},
                                  bin_dir=bin_dir)
            server.name = name
            servers.append(server.start())
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=60)
            ftp.login("bob", "pw")
            ftp.cwd("pub")
            sessions[name] = ftp
        results = {s.name: {command: [] for command in COMMANDS} for s in servers}
        items = {}
        for r in range(args.rounds):
            for server in peers.rotated(servers, r):
                for command in COMMANDS:
                    seconds, items[command] = timed(sessions[server.name], command)
                    results[server.name][command].append(seconds)
        for ftp in sessions.values():
            ftp.quit()
        sessions.clear()
    finally:
        for ftp in sessions.values():
            ftp.close()
        for server in servers:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)

    median = {name: {command: 1000 * statistics.median(times) for command, times in res.items()}
              for name, res in results.items()}
    for name, res in median.items():
        label = "%-16s " % name if args.baseline else ""
        for command in COMMANDS:
            print("%s%-4s %6d items  median %7.1f ms" % (label, command, items[command],
                                                         res[command]))
        print("%sMLSD / LIST: %.2f" % (label, res["MLSD"] / res["LIST"]))
    if args.baseline:
        peers.print_baseline_ratios(
            args.baseline, [(command, "ms", median["halvik"][command],
                             median[peers.BASELINE][command], False) for command in COMMANDS])


if __name__ == "__main__":
    main()
