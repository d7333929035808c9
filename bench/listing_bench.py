#!/usr/bin/env python3
"""Cost of a machine listing against the Unix one: halvik-ftpd with an account whose folder holds
N files, LIST and MLSD of it timed in one run, interleaved round by round. MLSD judges the perm
fact of every item from the rights; this shows what that costs.

Usage: bench/listing_bench.py [--files N] [--rounds R]
"""

import argparse
import ftplib
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../tests/e2e"))
from harness import Ftpd  # noqa: E402


def timed(ftp, command):
    lines = []
    start = time.perf_counter()
    ftp.retrlines(command, lines.append)
    return time.perf_counter() - start, len(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="halvik-listing-bench-")
    try:
        folder = os.path.join(root, "pub")
        os.makedirs(folder)
        for n in range(args.files):
            with open(os.path.join(folder, "file%05d.txt" % n), "wb") as f:
                f.write(b"x" * (n % 100))
        home = "C:" + root.replace("/", "\\") + "\\"
        users = ("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D___M___S__\n"
                 "Access1=%spub\\|DU_E_R_____\n" % (home, home, home))
        with Ftpd(setup={"Encryption": "0"}, users=users) as server:
            server.wait_ready()
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=60)
            ftp.login("bob", "pw")
            ftp.cwd("pub")
            results = {"LIST": [], "MLSD": []}
            for _ in range(args.rounds):
                for command in results:
                    seconds, count = timed(ftp, command)
                    results[command].append(seconds)
            ftp.quit()
        for command, times in results.items():
            print("%-4s %6d items  median %7.1f ms" % (command, count, 1000 * statistics.median(times)))
        print("MLSD / LIST: %.2f" % (statistics.median(results["MLSD"]) /
                                      statistics.median(results["LIST"])))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
