#!/usr/bin/env python3
"""A NOOP's round trip on halvik-ftpd while a storm of log lines runs, with and without admin
clients following the log through the admin socket (halvik-admin log --follow, reading into
/dev/null), and with one follower that never reads (dropped by the server once 4 MiB wait).

The storm: processes that log in with a wrong password again and again from loopback (on the
safe list, so never banned): three log lines each. One ftplib session measures NOOP round trips
meanwhile: median and p99, and the log lines the server wrote per second.

--sessions N (list mode): N logged-in sessions held, then the time of the admin socket's
sessions.list (its reply read whole) and of a NOOP sent meanwhile on another session.

Usage: bench/admin_follow_bench.py [--noops 5000] [--storm 4] [--followers 1] [--sessions N]
"""

import argparse
import json
import multiprocessing
import resource
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import BIN, Ftpd  # noqa: E402


def storm(port, stop):
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                f = s.makefile("rwb")
                f.readline()
                f.write(b"USER bob\r\n")
                f.flush()
                f.readline()
                f.write(b"PASS wrong\r\n")
                f.flush()
                f.readline()
        except OSError:
            pass


def noop_times(port, count):
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        f = s.makefile("rwb")
        f.readline()
        for line in (b"USER bob\r\n", b"PASS pw\r\n"):
            f.write(line)
            f.flush()
            f.readline()
        times = []
        for _ in range(count):
            started = time.perf_counter()
            f.write(b"NOOP\r\n")
            f.flush()
            f.readline()
            times.append(time.perf_counter() - started)
        return times


def run(server, args, followers, sleeper, with_storm):
    procs = []
    env = dict(os.environ, HALVIK_HOME=server.home)
    for _ in range(followers):
        procs.append(subprocess.Popen([os.path.join(BIN, "halvik-admin"), "log", "--lines", "0",
                                       "--follow"], env=env, stdout=subprocess.DEVNULL))
    lazy = None
    if sleeper:
        lazy = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        lazy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        lazy.connect(server.socket)
        lazy.sendall(b'{"halvik-admin": 1}\n{"id": 1, "op": "log", "lines": 0, "follow": true}\n')
    time.sleep(0.5)
    stop = multiprocessing.Event()
    stormers = [multiprocessing.Process(target=storm, args=(server.port, stop))
                for _ in range(args.storm if with_storm else 0)]
    for p in stormers:
        p.start()
    time.sleep(0.5)
    lines_before = len(server.lines)
    started = time.perf_counter()
    times = noop_times(server.port, args.noops)
    elapsed = time.perf_counter() - started
    lines = len(server.lines) - lines_before
    stop.set()
    for p in stormers:
        p.join()
    for p in procs:
        p.kill()
        p.wait()
    if lazy:
        lazy.close()
    times.sort()
    return (statistics.median(times) * 1e6, times[int(len(times) * 0.99)] * 1e6,
            lines / elapsed)


def hold_sessions(port, count):
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=20)
        s.sendall(b"USER bob\r\nPASS pw\r\n")
        held.append(s)
    for s in held:  # banner, 331, 230
        data = b""
        while data.count(b"\r\n") < 3:
            data += s.recv(4096)
    return held


def list_mode(server, count):
    held = hold_sessions(server.port, count)
    probe = hold_sessions(server.port, 1)[0]
    admin = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    admin.connect(server.socket)
    f = admin.makefile("rwb")
    f.readline()
    f.write(b'{"halvik-admin": 1}\n')
    for _ in range(3):
        started = time.perf_counter()
        f.write(b'{"id": 1, "op": "sessions.list"}\n')
        f.flush()
        probe.sendall(b"NOOP\r\n")
        probe.recv(4096)
        noop = time.perf_counter() - started
        line = f.readline()
        listed = time.perf_counter() - started
        reply = json.loads(line)
        print("sessions.list of %d sessions: %.1f ms (%d bytes); a NOOP sent with it answered "
              "after %.1f ms" % (len(reply["result"]), listed * 1e3, len(line), noop * 1e3))
    for s in held + [probe]:
        s.close()
    admin.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--noops", type=int, default=5000)
    parser.add_argument("--storm", type=int, default=4)
    parser.add_argument("--followers", type=int, default=1)
    parser.add_argument("--sessions", type=int, default=0)
    args = parser.parse_args()
    if args.sessions:
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # No delay of failed log-ins: the storm is their log lines.
    server = Ftpd(setup={"Encryption": "0", "FailedLoginDelay": "0"}, users="[bob]\nPassword=pw\nHomePath=C:\\tmp\\\n")
    try:
        server.wait_ready()
        server.wait_for_line("Admin socket")
        server.socket = os.path.join(server.home, "admin.sock")
        if args.sessions:
            list_mode(server, args.sessions)
            return
        print("%-44s %10s %10s %12s" % ("case", "median us", "p99 us", "log lines/s"))
        for name, followers, sleeper, with_storm in (
                ("no storm, no follower", 0, False, False),
                ("storm, no follower", 0, False, True),
                ("storm, %d follower(s)" % args.followers, args.followers, False, True),
                ("storm, a follower that never reads", 0, True, True),
                ("storm, no follower (again)", 0, False, True)):
            median, p99, rate = run(server, args, followers, sleeper, with_storm)
            print("%-44s %10.0f %10.0f %12.0f" % (name, median, p99, rate))
        dropped = [l for l in server.lines if "dropped" in l]
        print("drops:", dropped[:3])
    finally:
        server.__exit__(None, None, None)


if __name__ == "__main__":
    main()
