#!/usr/bin/env python3
"""Transfers with curl against halvik and its peers, in one run, interleaved.

Measures RETR and STOR of 1 GiB passive, RETR of 1 GiB active, LIST of a folder of 10,000
files, the server's peak resident memory over the run and its CPU time per operation (what
the server itself spends, apart from waits on the machine: steady within a per cent or two for
the listing; a gigabyte's transfer is mostly the kernel's copying and swings some 10 % anyway).
Prints medians, every round and halvik's ratio to the best peer (throughput and listing speed:
>= 1.0 means at least as fast).

Uploads land where users put them: in a folder on the disk's file system (the benchmark's
folder under user ftp's home). What that file system does when an upload's file is closed is
part of what a user waits for, so it is part of the figure. "stor-tmpfs" (with --ops) uploads
into a memory file system instead, to tell the file system's share from the server's.

Every server serves user ftp's home anonymously (halvik-ftpd through an anonymous account
with every right there, so its account policy is part of what is measured); everything the
benchmark puts there sits in one subfolder that it removes at the end.
With --tls, RETR and STOR run over FTPS (AUTH TLS, PROT P, one self-signed certificate for every
server) against the peers that speak it, vsftpd and pyftpdlib, with bench/ftps_client.py as the
client (timed from the transfer command to its reply); halvik runs a second time with
RequireTLSReuse=0, to show what the data connections' session check costs.

Before/after: --baseline BIN_FOLDER (the bin folder of another build) runs that build's
halvik-ftpd as "halvik-baseline", set up exactly as this build's and interleaved with the other
servers round by round, and prints this build's ratio to it for every figure (above 1.00: this
build better). --no-peers leaves vsftpd, pyftpdlib and Pure-FTPd out, for a quick before/after
run, e.g. with a build of the commit before a change in ../base:
  sudo bench/transfer_bench.py --no-peers --baseline ../base/build/bin
Usage: bench/transfer_bench.py [--rounds 5] [--size-mib 1024] [--tls] [--baseline BIN_FOLDER]
                               [--no-peers]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

SUB = "halvik-bench"
UNITS = {"retr": "MB/s", "stor": "MB/s", "stor-tmpfs": "MB/s", "retr-active": "MB/s",
         "list": "ms"}
SCALE = {"retr": 1e-6, "stor": 1e-6, "stor-tmpfs": 1e-6, "retr-active": 1e-6, "list": 1e3}


def prepare(root, size_mib, files):
    base = os.path.join(root, SUB)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(os.path.join(base, "many"))
    ftp = peers.ftp_user()
    for folder in ("up", "up-tmpfs"):
        up = os.path.join(base, folder)
        os.makedirs(up)
        if folder == "up-tmpfs":
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % (2 * size_mib + 64),
                            "tmpfs", up], check=True)
        os.chown(up, ftp.pw_uid, ftp.pw_gid)
        os.chmod(up, 0o777)
    with open(os.path.join(base, "big.bin"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(size_mib):
            f.write(block)
    for i in range(files):
        with open(os.path.join(base, "many", "file%05d.txt" % i), "w") as f:
            f.write("x")
    os.sync()  # the source's write-back must not run during the measured transfers
    return base


def halvik_server(root, setup=None, name=None, bin_dir=peers.BIN):
    home = "C:" + root.replace("/", "\\") + "\\"
    accounts = "[anonymous]\nHomePath=%s\nAccess0=%s|DU_EMRYZS__\nTime-Out=0\n" % (home, home)
    server = peers.Halvik(root, users_ini=accounts, setup=setup, bin_dir=bin_dir)
    if name:
        server.name = name
    return server.start()


def curl_time(args):
    out = subprocess.run(["curl", "-s", "-S", "--user", "anonymous:bench@", "-w",
                          "%{time_total}"] + args, capture_output=True, text=True, timeout=600,
                         preexec_fn=peers.pin_client)
    if out.returncode != 0:
        raise RuntimeError("curl failed: %s" % out.stderr)
    return float(out.stdout.strip().splitlines()[-1])


def ftps_time(server, *args):
    """Seconds of one FTPS transfer by bench/ftps_client.py (RETR: remote; STOR: remote, local)."""
    out = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "ftps_client.py"),
                          str(server.port)] + list(args), capture_output=True, text=True,
                         timeout=600, preexec_fn=peers.pin_client)
    if out.returncode != 0:
        raise RuntimeError("ftps client failed on %s: %s" % (server.name, out.stderr))
    return float(out.stdout.strip().splitlines()[-1])


def url(server, path):
    return "ftp://127.0.0.1:%d/%s/%s" % (server.port, SUB, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--ops", default=None,
                        help="comma-separated subset of retr, stor, stor-tmpfs, retr-active, list "
                             "(default: all; retr,stor with --tls)")
    parser.add_argument("--tls", action="store_true", help="FTPS against vsftpd and pyftpdlib")
    parser.add_argument("--no-peers", action="store_true",
                        help="halvik alone (with --baseline: before/after only)")
    peers.add_baseline_argument(parser)
    args = parser.parse_args()
    ops = (args.ops or ("retr,stor" if args.tls else "retr,stor,retr-active,list")).split(",")

    peers.ensure_packages(*(["curl"] if args.no_peers else
                            ["vsftpd", "python3-pyftpdlib", "curl"]))
    root = peers.ftp_home()
    base = prepare(root, args.size_mib, args.files)
    source = os.path.join(base, "big.bin")
    servers = []
    pem_folder = tempfile.mkdtemp(prefix="halvik-bench-tls-")
    try:
        if args.tls:
            pem = peers.make_tls_pem(pem_folder)
            # halvik twice: as it runs (data connections must resume the control connection's
            # session) and with that check off, to show what the check costs.
            optional = dict(peers.halvik_tls_setup(pem), RequireTLSReuse="0")
            servers = [peers.pin_server(halvik_server(root, peers.halvik_tls_setup(pem))),
                       peers.pin_server(halvik_server(root, optional, "halvik-no-reuse-check"))]
            servers += [peers.pin_server(halvik_server(root, peers.halvik_tls_setup(pem), name,
                                                       folder))
                        for name, folder in peers.halvik_builds(args.baseline)[1:]]
            if not args.no_peers:
                servers += [peers.pin_server(s) for s in (
                    peers.Vsftpd(root, tls_pem=pem).start(),
                    peers.Pyftpdlib(root, tls_pem=pem).start())]
        else:
            servers = [peers.pin_server(halvik_server(root, None, name, folder))
                       for name, folder in peers.halvik_builds(args.baseline)]
            if not args.no_peers:
                servers += [peers.pin_server(s) for s in (
                    peers.Vsftpd(root).start(), peers.Pyftpdlib(root).start(),
                    peers.PureFtpd(root).start())]
        results = {s.name: {op: [] for op in ops} for s in servers}
        cpu = {s.name: {op: [] for op in ops} for s in servers}
        size = os.path.getsize(source)
        # One untimed upload and download each first: the first gigabyte written to the
        # memory file system after the benchmark's own files made the kernel reclaim cache,
        # and whichever server came first paid for it.
        def retr_seconds(s):
            if args.tls:
                return ftps_time(s, "retr", SUB + "/big.bin")
            return curl_time(["--disable-epsv", "-o", "/dev/null", url(s, "big.bin")])

        def stor_seconds(s, folder="up"):
            remote = "%s/put-%s.bin" % (folder, s.name)
            if args.tls:
                seconds = ftps_time(s, "stor", SUB + "/" + remote, source)
            else:
                seconds = curl_time(["--disable-epsv", "-T", source, url(s, remote)])
            os.unlink(os.path.join(base, remote))
            os.sync()  # the next upload starts with nothing of this one left to write back
            return seconds

        for s in servers:
            stor_seconds(s)
            retr_seconds(s)
        runs = {
            "retr": lambda s: size / retr_seconds(s),
            "stor": lambda s: size / stor_seconds(s),
            "stor-tmpfs": lambda s: size / stor_seconds(s, "up-tmpfs"),
            "retr-active": lambda s: size / curl_time(
                ["-P", "127.0.0.1", "--disable-eprt", "-o", "/dev/null", url(s, "big.bin")]),
            "list": lambda s: curl_time(["--disable-epsv", "-o", "/dev/null", url(s, "many/")]),
        }
        for r in range(args.rounds):
            for s in peers.rotated(servers, r):
                for op in ops:
                    before = peers.cpu_seconds(s.pid())
                    results[s.name][op].append(runs[op](s))
                    cpu[s.name][op].append(peers.cpu_seconds(s.pid()) - before)
        memory = {s.name: peers.peak_rss_kib(s.pid()) for s in servers}
    finally:
        for s in servers:
            s.stop()
        subprocess.run(["umount", os.path.join(base, "up-tmpfs")], stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(pem_folder, ignore_errors=True)

    med = {n: {k: statistics.median(v) for k, v in res.items()} for n, res in results.items()}
    # The server's own CPU time per operation, a mean: at loopback rates the wall figures also
    # carry whatever else the machine does.
    med_cpu = {n: {k: statistics.mean(v) for k, v in res.items()} for n, res in cpu.items()}
    print("%s%d MiB transfers, LIST of %d files, median of %d rounds, interleaved"
          % ("FTPS (PROT P): " if args.tls else "", args.size_mib, args.files, args.rounds))
    columns = [(op, UNITS[op]) for op in ops]
    width = max(10, max(len(n) for n in med))
    print("  %-*s" % (width, "server") + "".join("%18s" % ("%s %s" % c) for c in columns)
          + "%12s" % "peak RSS")
    for n, m in med.items():
        print("  %-*s" % (width, n) + "".join("%18.1f" % (m[op] * SCALE[op]) for op in ops)
              + "%8.1f MiB" % (memory[n] / 1024))
    others = [n for n in med if not n.startswith("halvik")]
    for op in ops if others else []:
        if op == "list":
            best = min(others, key=lambda n: med[n][op])
            print("  %-12s best peer (%s) time / halvik time = %.2f"
                  % (op, best, med[best][op] / med["halvik"][op]))
        else:
            best = max(others, key=lambda n: med[n][op])
            print("  %-12s halvik / best peer (%s) = %.2f"
                  % (op, best, med["halvik"][op] / med[best][op]))
    print("  server CPU ms per operation (mean):")
    for n, m in med_cpu.items():
        print("  %-*s" % (width, n) + "".join("%18.1f" % (m[op] * 1e3) for op in ops))
    print("  runs:")
    for n, res in results.items():
        for op in ops:
            print("    %-*s %-12s %s" % (width, n, op, " ".join("%.1f" % (v * SCALE[op])
                                                                 for v in res[op])))
    print("  (peak RSS is the main server process; vsftpd and pure-ftpd serve each session in "
          "a child process)")
    if args.baseline:
        mine, theirs = med["halvik"], med[peers.BASELINE]
        peers.print_baseline_ratios(
            args.baseline,
            [(op, UNITS[op], mine[op] * SCALE[op], theirs[op] * SCALE[op], op != "list")
             for op in ops]
            + [(op + " server CPU", "ms", med_cpu["halvik"][op] * 1e3,
                med_cpu[peers.BASELINE][op] * 1e3, False) for op in ops]
            + [("peak RSS", "MiB", memory["halvik"] / 1024, memory[peers.BASELINE] / 1024,
                False)])


if __name__ == "__main__":
    main()
