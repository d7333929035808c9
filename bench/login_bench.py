#!/usr/bin/env python3
"""Log-in cost with accounts: halvik-ftpd (users.ini of 10 and of 10,000 accounts) side by side
with the two peer servers of peers.py (anonymous log-ins) in one run, interleaved round by round.

1. Latency: 500 sessions in a row, each connect, USER, PASS, QUIT; median milliseconds per session.
2. Load: 200 sessions, 50 at a time, each logs in and downloads a 64 KiB file; sessions per second.

The client is bench/ftp_session_load (C++ threads), so the servers, not the client, set the pace.

Before/after: --baseline BIN_FOLDER (the bin folder of another build) runs that build's
halvik-ftpd as "halvik-baseline-N" beside each "halvik-N", with the same users.ini, interleaved
with the other servers round by round, and ends with this build's ratio to it for each account
count (latency: baseline / this build; sessions per second: this build / baseline; above 1.00,
this build is better). --no-peers leaves vsftpd and pyftpdlib out, e.g.
  bench/login_bench.py --no-peers --baseline ../base/build/bin

Usage: bench/login_bench.py [--rounds R] [--accounts N ...] [--baseline BIN_FOLDER] [--no-peers]
"""

import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

FILE_NAME = "file64k.bin"
FILE_SIZE = 64 * 1024


def latency_ms(server, sessions):
    """One client, sessions in a row: connect, USER, PASS, QUIT."""
    return 1000 / peers.run_session_load(server.port, sessions, 1, server.user, server.password)


def load_rate(server, sessions, parallel):
    return peers.run_session_load(server.port, sessions, parallel, server.user, server.password,
                                  FILE_NAME, FILE_SIZE)


def users_ini(accounts, root):
    """accounts sections; the one that logs in is the last, so a lookup walks the whole file."""
    home = "C:" + root.replace("/", "\\") + "\\"
    parts = []
    for n in range(accounts):
        name = "bench" if n == accounts - 1 else "user%05d" % n
        parts.append("[%s]\nPassword=pw%d\nHomePath=%s\nAccess0=%s|D_______S__\nTime-Out=5\n"
                     % (name, n, home, home))
    return "".join(parts), "pw%d" % (accounts - 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--accounts", type=int, nargs="+", default=[10, 10000])
    parser.add_argument("--no-peers", action="store_true",
                        help="halvik alone (with --baseline: before/after only)")
    peers.add_baseline_argument(parser)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="bench-root-")
    os.chmod(root, 0o755)  # a peer refuses a writable anonymous root
    with open(os.path.join(root, FILE_NAME), "wb") as f:
        f.write(os.urandom(FILE_SIZE))
    servers = []
    try:
        for accounts in args.accounts:
            text, password = users_ini(accounts, root)
            for name, bin_dir in peers.halvik_builds(args.baseline):
                server = peers.Halvik(root, users_ini=text, setup={"Encryption": "0"},
                                      bin_dir=bin_dir)
                server.name = "%s-%d" % (name, accounts)
                server.user, server.password = "bench", password
                servers.append(peers.pin_server(server.start()))
        for cls in () if args.no_peers else (peers.Vsftpd, peers.Pyftpdlib):
            server = peers.pin_server(cls(root).start())
            server.user, server.password = "anonymous", "bench@"
            servers.append(server)
        latency = {s.name: [] for s in servers}
        rate = {s.name: [] for s in servers}
        for r in range(args.rounds):
            for server in peers.rotated(servers, r):
                latency[server.name].append(latency_ms(server, args.sessions))
                rate[server.name].append(load_rate(server, 200, 50))
    finally:
        for s in servers:
            s.stop()
        os.remove(os.path.join(root, FILE_NAME))
        os.rmdir(root)

    width = max(14, max(len(name) for name in latency))
    print("log-in latency: connect, USER, PASS, QUIT; %d in a row; median of %d rounds"
          % (args.sessions, args.rounds))
    for name, values in latency.items():
        print("  %-*s %7.3f ms   runs: %s" % (width, name, statistics.median(values),
                                             " ".join("%.3f" % v for v in values)))
    print("log-in + 64 KiB download: 200 sessions, 50 at a time; median of %d rounds" % args.rounds)
    for name, values in rate.items():
        print("  %-*s %7.0f sessions/s   runs: %s" % (width, name, statistics.median(values),
                                                     " ".join("%.0f" % v for v in values)))
    if args.baseline:
        rows = []
        for accounts in args.accounts:
            mine, theirs = "halvik-%d" % accounts, "%s-%d" % (peers.BASELINE, accounts)
            rows += [("latency, %d accounts" % accounts, "ms",
                      statistics.median(latency[mine]), statistics.median(latency[theirs]), False),
                     ("load, %d accounts" % accounts, "sessions/s",
                      statistics.median(rate[mine]), statistics.median(rate[theirs]), True)]
        peers.print_baseline_ratios(args.baseline, rows, "halvik-N", peers.BASELINE + "-N")


if __name__ == "__main__":
    main()
