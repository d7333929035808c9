#!/usr/bin/env python3
"""Transfers with curl against halvik and its peers, in one run, interleaved.

Measures RETR and STOR of 1 GiB passive, RETR of 1 GiB active, LIST of a folder of 10,000
files, and the server's peak resident memory over the run. Prints medians and halvik's ratio
to the best peer (throughput and listing speed: >= 1.0 means at least as fast).

halvik is measured as its engine (halvik-test-engine, every log-in accepted), since the point
is the data path. The peers serve user ftp's home anonymously; everything the benchmark puts
there sits in one subfolder that it removes at the end.
Usage: bench/transfer_bench.py [--rounds 5] [--size-mib 1024]
"""

import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

SUB = "halvik-bench"


def prepare(root, size_mib, files):
    base = os.path.join(root, SUB)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(os.path.join(base, "many"))
    up = os.path.join(base, "up")
    os.makedirs(up)
    # Uploads land in memory when the system lets us mount it: the disk's write-back would
    # otherwise decide the STOR figures (runs of one server varied by 3x).
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % (2 * size_mib + 64), "tmpfs", up],
                   stderr=subprocess.DEVNULL)
    ftp = pwd.getpwnam("ftp")
    os.chown(up, ftp.pw_uid, ftp.pw_gid)
    os.chmod(up, 0o777)
    with open(os.path.join(base, "big.bin"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(size_mib):
            f.write(block)
    for i in range(files):
        with open(os.path.join(base, "many", "file%05d.txt" % i), "w") as f:
            f.write("x")
    return base


def curl_time(args):
    out = subprocess.run(["curl", "-s", "-S", "--user", "anonymous:bench@", "-w",
                          "%{time_total}"] + args, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError("curl failed: %s" % out.stderr)
    return float(out.stdout.strip().splitlines()[-1])


def url(server, path):
    return "ftp://127.0.0.1:%d/%s/%s" % (server.port, SUB, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=10000)
    args = parser.parse_args()

    peers.ensure_packages("vsftpd", "python3-pyftpdlib", "curl")
    root = peers.ftp_home()
    base = prepare(root, args.size_mib, args.files)
    source = os.path.join(base, "big.bin")
    servers = []
    try:
        servers = [peers.HalvikEngine(root).start(), peers.Vsftpd(root).start(),
                   peers.Pyftpdlib(root).start(), peers.PureFtpd(root).start()]
        results = {s.name: {"retr": [], "stor": [], "retr-active": [], "list": []}
                   for s in servers}
        size = os.path.getsize(source)
        for r in range(args.rounds):
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for s in order:
                res = results[s.name]
                res["retr"].append(size / curl_time(
                    ["--disable-epsv", "-o", "/dev/null", url(s, "big.bin")]))
                res["stor"].append(size / curl_time(
                    ["--disable-epsv", "-T", source, url(s, "up/put-%s.bin" % s.name)]))
                os.unlink(os.path.join(base, "up", "put-%s.bin" % s.name))
                res["retr-active"].append(size / curl_time(
                    ["-P", "127.0.0.1", "--disable-eprt", "-o", "/dev/null",
                     url(s, "big.bin")]))
                res["list"].append(curl_time(["--disable-epsv", "-o", "/dev/null",
                                              url(s, "many/")]))
        memory = {s.name: peers.peak_rss_kib(s.pid()) for s in servers}
    finally:
        for s in servers:
            s.stop()
        subprocess.run(["umount", os.path.join(base, "up")], stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)

    med = {n: {k: statistics.median(v) for k, v in res.items()} for n, res in results.items()}
    print("%d MiB transfers, LIST of %d files, median of %d rounds, interleaved"
          % (args.size_mib, args.files, args.rounds))
    print("  %-10s %12s %12s %12s %10s %12s" % ("server", "RETR MB/s", "STOR MB/s",
                                                "RETR act", "LIST ms", "peak RSS"))
    for n, m in med.items():
        print("  %-10s %12.0f %12.0f %12.0f %10.1f %9.1f MiB" % (
            n, m["retr"] / 1e6, m["stor"] / 1e6, m["retr-active"] / 1e6, m["list"] * 1000,
            memory[n] / 1024))
    others = [n for n in med if n != "halvik"]
    for key in ("retr", "stor", "retr-active"):
        best = max(others, key=lambda n: med[n][key])
        print("  %-12s halvik / best peer (%s) = %.2f" % (key, best,
                                                          med["halvik"][key] / med[best][key]))
    best = min(others, key=lambda n: med[n]["list"])
    print("  %-12s best peer (%s) time / halvik time = %.2f" % ("list", best,
                                                             med[best]["list"] / med["halvik"]["list"]))
    print("  (peak RSS is the main server process; vsftpd and pure-ftpd serve each session in "
          "a child process)")


if __name__ == "__main__":
    main()
