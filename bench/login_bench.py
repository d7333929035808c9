#!/usr/bin/env python3
"""Log-in cost with accounts: halvik-ftpd (users.ini of 10 and of 10,000 accounts) side by side
with the two peer servers of peers.py (anonymous log-ins) in one run, interleaved round by round.

1. Latency: 500 sessions in a row, each connect, USER, PASS, QUIT; median milliseconds per session.
2. Load: 200 sessions, 50 at a time, each logs in and downloads a 64 KiB file; sessions per second.

The client is bench/ftp_session_load (C++ threads), so the servers, not the client, set the pace.

Usage: bench/login_bench.py [--rounds R] [--accounts N ...]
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
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="bench-root-")
    os.chmod(root, 0o755)  # a peer refuses a writable anonymous root
    with open(os.path.join(root, FILE_NAME), "wb") as f:
        f.write(os.urandom(FILE_SIZE))
    servers = []
    try:
        for accounts in args.accounts:
            text, password = users_ini(accounts, root)
            server = peers.Halvik(root, users_ini=text, setup={"Encryption": "0"})
            server.name = "halvik-%d" % accounts
            server.user, server.password = "bench", password
            servers.append(peers.pin_server(server.start()))
        for cls in (peers.Vsftpd, peers.Pyftpdlib):
            server = peers.pin_server(cls(root).start())
            server.user, server.password = "anonymous", "bench@"
            servers.append(server)
        latency = {s.name: [] for s in servers}
        rate = {s.name: [] for s in servers}
        for r in range(args.rounds):
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for server in order:
                latency[server.name].append(latency_ms(server, args.sessions))
                rate[server.name].append(load_rate(server, 200, 50))
    finally:
        for s in servers:
            s.stop()
        os.remove(os.path.join(root, FILE_NAME))
        os.rmdir(root)

    print("log-in latency: connect, USER, PASS, QUIT; %d in a row; median of %d rounds"
          % (args.sessions, args.rounds))
    for name, values in latency.items():
        print("  %-14s %7.3f ms   runs: %s" % (name, statistics.median(values),
                                              " ".join("%.3f" % v for v in values)))
    print("log-in + 64 KiB download: 200 sessions, 50 at a time; median of %d rounds" % args.rounds)
    for name, values in rate.items():
        print("  %-14s %7.0f sessions/s   runs: %s" % (name, statistics.median(values),
                                                      " ".join("%.0f" % v for v in values)))


if __name__ == "__main__":
    main()
