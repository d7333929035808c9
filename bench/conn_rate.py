#!/usr/bin/env python3
"""Connections per second: 50 parallel clients, each session connect, NOOP, QUIT.

Runs halvik-ftpd, vsftpd and pyftpdlib side by side in one run, interleaved round by round so
machine drift hits all alike, and prints the median rate of each and halvik's ratio to each.
Usage: bench/conn_rate.py [--sessions N] [--rounds R]
"""

import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sessions", type=int, default=3000)
    parser.add_argument("--parallel", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="bench-root-")
    os.chmod(root, 0o755)  # vsftpd refuses a writable anonymous root
    servers = [peers.pin_server(s.start()) for s in (
        peers.Halvik(root), peers.Vsftpd(root), peers.Pyftpdlib(root))]
    rates = {s.name: [] for s in servers}
    try:
        for r in range(args.rounds):
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for server in order:
                rates[server.name].append(peers.run_session_load(server.port, args.sessions, args.parallel))
    finally:
        for s in servers:
            s.stop()
        os.rmdir(root)

    medians = {name: statistics.median(v) for name, v in rates.items()}
    print("connect+NOOP+QUIT, %d sessions, %d parallel, median of %d rounds"
          % (args.sessions, args.parallel, args.rounds))
    for name, value in medians.items():
        print("  %-10s %9.0f sessions/s   runs: %s" % (name, value,
                                                      " ".join("%.0f" % x for x in rates[name])))
    for name, value in medians.items():
        if name != "halvik":
            print("  halvik / %-10s %.2f" % (name, medians["halvik"] / value))


if __name__ == "__main__":
    main()
