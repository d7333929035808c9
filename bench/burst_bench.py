#!/usr/bin/env python3
"""Connection bursts and held sessions: halvik-ftpd against vsftpd and pyftpdlib, unpinned.

For each size N, every server is started afresh and bench/conn_burst opens N control
connections at once (logged in with --login), then reports how long the burst took, how long a
client arriving right behind it waited for its banner, NOOP round trips on one more session with
all N held, and the server's proportional set size (PSS, all its processes) with all N held. A
NOOP figure with no other session is taken first, so the ratio shows what holding N costs.
With --accounts, halvik-ftpd's users.ini holds one account per session and each session logs
in as its own (the peers stay anonymous): the per-user work of the log-in and of the idle check
then meets as many users as sessions.

--rounds R repeats every size R times, each round starting one server later. Before/after:
--baseline BIN_FOLDER (the bin folder of another build) adds that build's halvik-ftpd as
"halvik-baseline", set up exactly as this build's (accounts included) and run right after it in
the servers' order, and ends with this build's ratio to it for every figure of every size,
medians over the rounds (all these figures are times or sizes: baseline / this build, above
1.00 = this build better). --servers halvik leaves the peers out, e.g.
  bench/burst_bench.py --servers halvik --login --rounds 3 --baseline ../base/build/bin
Usage: bench/burst_bench.py [--sizes 1000,10000] [--servers halvik,vsftpd,pyftpdlib] [--login]
                            [--accounts] [--rounds 1] [--baseline BIN_FOLDER]
"""

import argparse
import os
import resource
import subprocess
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

SERVERS = {"halvik": None, "vsftpd": peers.Vsftpd, "pyftpdlib": peers.Pyftpdlib}


ACCOUNT_PASSWORD = "bench-pw"


def halvik(root, accounts=0, bin_dir=peers.BIN):
    # Folders in the drive form the accounts file holds; a bare host path cannot log in.
    home = "C:" + root.replace("/", "\\") + "\\"
    # An idle time-out as accounts usually have: the check walks every held session each second.
    account = "HomePath=%s\nAccess0=%s|DU_EMRYZS__\nTime-Out=10\n" % (home, home)
    users = "[anonymous]\n" + account + "".join(
        "[user%d]\nPassword=%s\n%s" % (i, ACCOUNT_PASSWORD, account) for i in range(accounts))
    return peers.Halvik(root, users_ini=users, setup={"Encryption": "0"}, bin_dir=bin_dir)


def descendants(pid):
    found = [pid]
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    found += descendants(int(child))
        except OSError:
            pass
    return found


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def burst(port, n, login, own_accounts=False):
    cmd = [os.path.join(peers.BIN, "conn_burst"), "127.0.0.1", str(port), str(n)]
    if own_accounts:
        cmd += ["user%d", ACCOUNT_PASSWORD]
    elif login:
        cmd += ["anonymous", "bench@"]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    figures = dict(kv.split("=") for kv in proc.stdout.readline().split())
    proc.stdout.readline()  # "held"
    return proc, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sizes", default="1000,10000")
    parser.add_argument("--servers", default="halvik,vsftpd,pyftpdlib")
    parser.add_argument("--login", action="store_true")
    parser.add_argument("--accounts", action="store_true")
    parser.add_argument("--rounds", type=int, default=1)
    peers.add_baseline_argument(parser)
    args = parser.parse_args()
    builds = dict(peers.halvik_builds(args.baseline))
    names = args.servers.split(",")
    if args.baseline and peers.BASELINE not in names:
        names.insert(names.index("halvik") + 1 if "halvik" in names else len(names),
                     peers.BASELINE)
    unknown = [n for n in names if n not in builds and n not in SERVERS]
    if unknown:
        parser.error("unknown servers: %s (%s needs --baseline)"
                     % (",".join(unknown), peers.BASELINE))
    # The servers and the client inherit it: 10,000 sessions need more than the usual 1,024.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    root = tempfile.mkdtemp(prefix="bench-root-")
    os.chmod(root, 0o755)  # vsftpd refuses a writable anonymous root
    rows = []
    width = max(10, max(len(n) for n in names))
    sizes = [int(s) for s in args.sizes.split(",")]
    try:
        for n in sizes:
            for r in range(args.rounds):
                for name in peers.rotated(names, r):
                    rows.append(run_one(root, name, builds, n, args, width))
    finally:
        os.rmdir(root)
    if args.baseline and "halvik" in names:
        print_ratios(args.baseline, sizes, rows)


def run_one(root, name, builds, n, args, width):
    """One server started afresh, one burst of n; prints its line and gives its row."""
    own = args.accounts and name in builds
    server = (halvik(root, n if own else 0, builds[name]) if name in builds
              else SERVERS[name](root)).start()
    try:
        idle_proc, idle = burst(server.port, 0, args.login or own)
        idle_proc.stdin.close()
        idle_proc.wait()
        proc, fig = burst(server.port, n, args.login or own, own)
        pss = pss_kib(server.pid())
        proc.stdin.close()
        proc.wait()
        print("%6d %-*s burst %7.3f s  fresh %7.3f s  NOOP p50 %6.1f us (idle %6.1f)"
              "  p99 %7.1f us  max %8.1f us  PSS %7.1f MiB (%.2f per 1,000)"
              "  failures %s  retries %s"
              % (n, width, name, float(fig["burst"]), float(fig["fresh"]),
                 float(fig["noop_p50_us"]), float(idle["noop_p50_us"]),
                 float(fig["noop_p99_us"]), float(fig["noop_max_us"]), pss / 1024,
                 pss / 1024 / n * 1000, fig["failures"], fig["retries"]), flush=True)
        return n, name, {"burst": float(fig["burst"]), "fresh": float(fig["fresh"]),
                         "NOOP p50": float(fig["noop_p50_us"]),
                         "NOOP p99": float(fig["noop_p99_us"]),
                         "NOOP max": float(fig["noop_max_us"]), "PSS": pss / 1024}
    finally:
        server.stop()


# The figures of a row and their units: times and a size, lower is better for each.
UNITS = {"burst": "s", "fresh": "s", "NOOP p50": "us", "NOOP p99": "us", "NOOP max": "us",
         "PSS": "MiB"}


def print_ratios(baseline, sizes, rows):
    """This build against the baseline for each size, medians over the rounds."""
    def median(n, name, label):
        return statistics.median(figures[label] for size, server, figures in rows
                                 if size == n and server == name)

    peers.print_baseline_ratios(baseline, [
        ("%d: %s" % (n, label), unit, median(n, "halvik", label),
         median(n, peers.BASELINE, label), False) for n in sizes for label, unit in UNITS.items()])


if __name__ == "__main__":
    main()
