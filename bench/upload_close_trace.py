#!/usr/bin/env python3
"""What each server's file system calls cost around an upload: one 1 GiB STOR per server into a
folder on the disk's file system, traced with strace -f -T, reporting how the upload's file was
opened, whether it was truncated, and how long its close() took. On ext4 a file truncated to
zero is written back when it is closed ("replace via truncate"), so a truncate that was not
needed makes the upload's close, and the final reply behind it, wait for the disk.

Run as root (strace attaches to the servers), after tools/run-tests has built build/.
Usage: bench/upload_close_trace.py [--size-mib 1024]
"""

import argparse
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

SUB = "halvik-close-trace"
# One finished call as strace -f -T -o writes it: "PID call(args) = result <seconds>".
CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(?: \w+ \(.*\))? <([\d.]+)>$")


def summary(trace, name):
    """The open flags, the truncates and the close of the upload's file, from one strace log."""
    fds, opened, truncates, closes = set(), [], [], []
    with open(trace) as f:
        for line in f:
            m = CALL.match(line.strip())
            if not m:
                continue
            call, args, result, seconds = m.group(1), m.group(2), int(m.group(3)), m.group(4)
            if call in ("open", "openat") and name in args and result >= 0:
                fds.add(result)
                opened.append(next((a for a in args.split(", ") if "O_" in a), "?"))
            elif call == "ftruncate" and int(args.split(",")[0]) in fds:
                truncates.append("ftruncate(%s) %s s" % (args, seconds))
            elif call == "close" and int(args) in fds:
                closes.append(float(seconds))
                fds.discard(int(args))
    return opened, truncates, closes


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--size-mib", type=int, default=1024)
    args = parser.parse_args()
    peers.ensure_packages("vsftpd", "python3-pyftpdlib", "curl", "strace")
    root = peers.ftp_home()
    base = os.path.join(root, SUB)
    shutil.rmtree(base, ignore_errors=True)
    up = os.path.join(base, "up")
    os.makedirs(up)
    ftp = pwd.getpwnam("ftp")
    os.chown(up, ftp.pw_uid, ftp.pw_gid)
    os.chmod(up, 0o777)
    source = os.path.join(tempfile.mkdtemp(prefix="halvik-close-trace-"), "source.bin")
    with open(source, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(args.size_mib):
            f.write(block)
    os.sync()
    home = "C:" + root.replace("/", "\\") + "\\"
    accounts = "[anonymous]\nHomePath=%s\nAccess0=%s|DU_EMRYZS__\nTime-Out=0\n" % (home, home)
    servers = [peers.Halvik(root, users_ini=accounts), peers.Vsftpd(root), peers.Pyftpdlib(root),
               peers.PureFtpd(root)]
    try:
        print("%d MiB STOR onto %s, traced" % (args.size_mib, up))
        for server in servers:
            server.start()
            name = "put-%s.bin" % server.name
            trace = os.path.join(server.work, "strace.log")
            tracer = subprocess.Popen(["strace", "-f", "-T", "-o", trace, "-e",
                                       "trace=open,openat,ftruncate,close", "-p",
                                       str(server.pid())], stderr=subprocess.DEVNULL)
            time.sleep(1)  # strace attached
            started = time.monotonic()
            subprocess.run(["curl", "-s", "-S", "--user", "anonymous:bench@", "--disable-epsv",
                            "-T", source, "ftp://127.0.0.1:%d/%s/up/%s" % (server.port, SUB,
                                                                           name)], check=True)
            elapsed = time.monotonic() - started
            tracer.terminate()
            tracer.wait()
            opened, truncates, closes = summary(trace, name)
            print("  %-10s %.2f s (traced); open %s; %s; close of the file %s" % (
                server.name, elapsed, " / ".join(opened) or "?",
                "; ".join(truncates) or "no truncate",
                ", ".join("%.6f s" % c for c in closes) or "?"))
            server.stop()
            os.unlink(os.path.join(up, name))
            os.sync()
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(os.path.dirname(source), ignore_errors=True)


if __name__ == "__main__":
    main()
