#!/usr/bin/env python3
"""HASH of a large file against the system's tools, and what it costs other sessions.

1. A file of --size MiB (random bytes, on the root file system, read once so that every round
   hashes from the page cache): `sha256sum`'s time, `openssl dgst -sha256`'s, and the time of
   halvik-ftpd's HASH (SHA-256) over the same file, median of --rounds, interleaved.
2. Another session's NOOP round trips, back to back, alone and while the first session's HASH
   runs: p50, p99 and the longest, in milliseconds. Hashing runs off the event loop, so the
   second should be close to the first.
3. With --big: a sparse file above 4 GiB (5 GiB of holes and a tail), whole-file HASH with each
   algorithm against sha256sum, sha1sum, md5sum and zlib.crc32 (slow: sha256sum alone takes
   about 20 s here), which the tests leave to this script.

Usage: bench/hash_bench.py [--size MiB] [--rounds R] [--big]
"""

import argparse
import ftplib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402


def timed(args):
    start = time.perf_counter()
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - start, out.split()[-1 if args[0] == "openssl" else 0]


def login(port):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=600)
    ftp.login("bob", "pw")
    return ftp


def noop_times(ftp, stop, out):
    while not stop.is_set():
        start = time.perf_counter()
        ftp.voidcmd("NOOP")
        out.append(time.perf_counter() - start)


def figures(samples):
    ms = sorted(s * 1000 for s in samples)
    return "p50 %.3f ms, p99 %.3f ms, max %.3f ms (%d NOOPs)" % (
        ms[len(ms) // 2], ms[min(len(ms) - 1, int(len(ms) * 0.99))], ms[-1], len(ms))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big", action="store_true")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="halvik-hash-bench-", dir=os.path.expanduser("~"))
    server = None
    try:
        path = os.path.join(root, "data.bin")
        with open(path, "wb") as f:
            for _ in range(args.size):
                f.write(os.urandom(1 << 20))
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
        home = peers.drive_form(root)
        server = peers.Halvik(root, users_ini="[bob]\nPassword=pw\nHomePath=%s\n"
                              "Access0=%s|D_______S__\n" % (home, home),
                              setup={"Encryption": "0"}).start()
        hashing, other = login(server.port), login(server.port)
        rows = {"sha256sum": [], "openssl dgst -sha256": [], "halvik HASH": []}
        for _ in range(args.rounds):
            seconds, tool = timed(["sha256sum", path])
            rows["sha256sum"].append(seconds)
            seconds, ssl = timed(["openssl", "dgst", "-sha256", path])
            rows["openssl dgst -sha256"].append(seconds)
            start = time.perf_counter()
            reply = hashing.sendcmd("HASH data.bin")
            rows["halvik HASH"].append(time.perf_counter() - start)
            assert reply.split()[3] == tool == ssl, (reply, tool, ssl)
        print("SHA-256 of %d MiB, median of %d:" % (args.size, args.rounds))
        for name, samples in rows.items():
            median = statistics.median(samples)
            print("  %-22s %.3f s  (%.0f MiB/s)" % (name, median, args.size / median))

        alone = []
        stop = threading.Event()
        threading.Timer(2.0, stop.set).start()
        noop_times(other, stop, alone)
        during = []
        stop = threading.Event()
        runner = threading.Thread(target=noop_times, args=(other, stop, during))
        runner.start()
        for _ in range(args.rounds):
            hashing.sendcmd("HASH data.bin")
        stop.set()
        runner.join()
        print("Another session's NOOP alone:        " + figures(alone))
        print("... while HASH runs (%d of them):     " % args.rounds + figures(during))

        if args.big:
            big = os.path.join(root, "big.bin")
            size = 5 * (1 << 30) + 12345
            with open(big, "wb") as f:
                f.truncate(size - 4)
                f.seek(size - 4)
                f.write(b"tail")
            tools = {"SHA-256": ["sha256sum"], "SHA-1": ["sha1sum"], "MD5": ["md5sum"]}
            for algorithm in ("CRC32", "MD5", "SHA-1", "SHA-256"):
                if algorithm == "CRC32":
                    start = time.perf_counter()
                    crc = 0
                    with open(big, "rb") as f:
                        for block in iter(lambda: f.read(1 << 22), b""):
                            crc = zlib.crc32(block, crc)
                    expected, tool_time = "%08x" % crc, time.perf_counter() - start
                else:
                    tool_time, expected = timed(tools[algorithm] + [big])
                hashing.sendcmd("OPTS HASH " + algorithm)
                start = time.perf_counter()
                reply = hashing.sendcmd("HASH big.bin")
                mine = time.perf_counter() - start
                ok = reply == "213 %s 0-%d %s big.bin" % (algorithm, size, expected)
                print("%-7s of 5 GiB (sparse): %s; halvik %.2f s, the tool %.2f s" % (
                    algorithm, "agrees" if ok else "DIFFERS: " + reply, mine, tool_time))
        hashing.quit()
        other.quit()
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
