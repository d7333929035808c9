#!/usr/bin/env python3
"""The defender's costs, measured on halvik-ftpd over loopback (127/8 all reaches lo on Linux, so
every 127.x.y.z is an address of its own). Unpinned, as users run servers.

burst   A burst of connections from one attacking address while a legitimate client on
        127.0.0.1 logs in again and again: the attacker banned by the defender (refused at the
        accept, before the banner) against the attacker in the permanent ban list of config.ini
        (refused at log-in with "530 Access Denied."), and no burst at all. Each attacking
        connection does what a guesser does: connect, and if greeted USER and PASS, then close.
        Reports the burst's time and the server's CPU time for it (the burst alone), and the
        legitimate log-ins' latency (median, p99) during a second such burst.
memory  PSS of halvik-ftpd after one failed log-in from each of N distinct addresses (each now
        scored, none banned), for several N, the last beyond the table's cap.
timing  A failed log-in's time, PASS sent to the 530 reply read, for an unknown account and
        for a wrong password (enciphered passwords, the default), interleaved on one connection:
        median, quartiles and the spread.

Usage: bench/defender_bench.py [burst|memory|timing ...] [--burst 10000] [--parallel 64]
                               [--addresses 10000,100000,150000] [--tries 4000]
"""

import argparse
import asyncio
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402
from burst_bench import pss_kib  # noqa: E402

ATTACKER = "127.0.0.2"
PASSWORD = "s3cret-pw"
BANNER_END = b"\r\n"
LINGER_RESET = struct.pack("ii", 1, 0)  # close with a reset: no TIME_WAIT on the client's side


def account_setup(root, enciphered):
    home = "C:" + root.replace("/", "\\") + "\\"
    return "[bob]\nPassword=%s\nHomePath=%s\nAccess0=%s|D_______S__\n" % (enciphered, home, home)


def encipher(password):
    """The stored text of the password under the default cipher key, as halvik-passwd gives it."""
    with tempfile.TemporaryDirectory() as home:
        out = subprocess.run([os.path.join(peers.BIN, "halvik-passwd")], input=password + "\n",
                             capture_output=True, text=True, check=True,
                             env=dict(os.environ, HALVIK_HOME=home))
        return out.stdout.split()[0]


def server(root, setup, ban_list=""):
    # What is measured is the defender and the password check: a failed log-in's reply at once
    # and no cap per connection (a build without the keys ignores them).
    setup = dict({"FailedLoginDelay": "0", "MaxLoginAttempts": "0"}, **setup)
    s = peers.Halvik(root, users_ini=account_setup(root, encipher(PASSWORD)), setup=setup)
    if ban_list:
        with open(os.path.join(s.work, "config.ini"), "a") as f:
            f.write(ban_list)
        hour_ago = time.time() - 3600
        os.utime(os.path.join(s.work, "config.ini"), (hour_ago, hour_ago))
    return s.start()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def control(port, source, timeout=20):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                    source_address=(source, 0))
    return sock, sock.makefile("rb")


def reply(file):
    """One reply, multi-line ones whole; its last line."""
    line = file.readline()
    while line[3:4] == b"-" or (line and not line[:3].isdigit()):
        line = file.readline()
    return line.decode("latin-1").rstrip("\r\n")


def fail_log_in(port, source, user="bob", password="wrong"):
    sock, file = control(port, source)
    try:
        if not file.readline():
            return None
        sock.sendall(b"USER %s\r\n" % user.encode())
        reply(file)
        sock.sendall(b"PASS %s\r\n" % password.encode())
        return reply(file)
    finally:
        file.close()
        sock.close()


async def attack_one(port, source):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
    writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RESET)
    try:
        banner = await reader.readline()
        if banner:
            writer.write(b"USER bob\r\nPASS guess\r\n")
            while True:
                line = await reader.readline()
                if not line or (line[:3] == b"530" and line[3:4] == b" "
                                and b"Login incorrect" in line):
                    break
    except ConnectionResetError:
        pass
    finally:
        writer.close()


async def attack(port, source, count, parallel):
    queue = iter(range(count))
    failures = 0

    async def worker():
        nonlocal failures
        for _ in queue:
            try:
                await attack_one(port, source)
            except OSError:
                failures += 1

    await asyncio.gather(*(worker() for _ in range(parallel)))
    return failures


LEGIT_CLIENT = r"""
import socket, sys, time
port = int(sys.argv[1]); password = sys.argv[2]
out = []
def line(f):
    l = f.readline()
    while l[3:4] == b"-":
        l = f.readline()
    return l
while sys.stdin.readline().strip() == "go":
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    f = s.makefile("rb")
    line(f)
    s.sendall(b"USER bob\r\n"); line(f)
    s.sendall(b"PASS " + password.encode() + b"\r\n"); r = line(f)
    s.sendall(b"QUIT\r\n"); line(f)
    f.close(); s.close()
    assert r.startswith(b"230"), r
    print((time.perf_counter() - start) * 1000, flush=True)
"""


class Legit:
    """Log-ins of the right account from 127.0.0.1 in a process of their own, one after another."""

    def __init__(self, port):
        self.proc = subprocess.Popen([sys.executable, "-c", LEGIT_CLIENT, str(port), PASSWORD],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def once(self):
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()
        return float(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def run_burst(root, count, parallel):
    setup = {"Encryption": "1", "DefenderSafeList": "127.0.0.1", "DefenderBanTime": "3600"}
    rows = []
    for case in ("no burst", "defender ban", "permanent ban list"):
        ban_list = "[Ban List]\nIP0=D,%s\n" % ATTACKER if case == "permanent ban list" else ""
        s = server(root, setup, ban_list)
        try:
            if case == "defender ban":
                for _ in range(5):
                    fail_log_in(s.port, ATTACKER)
                assert fail_log_in(s.port, ATTACKER) is None, "not banned"
            elapsed = cpu = None
            failures = 0
            if case != "no burst":
                # The burst alone: its time and what it cost the server.
                cpu0 = cpu_seconds(s.pid())
                start = time.perf_counter()
                failures += asyncio.run(attack(s.port, ATTACKER, count, parallel))
                elapsed = time.perf_counter() - start
                cpu = cpu_seconds(s.pid()) - cpu0
            legit = Legit(s.port)
            for _ in range(20):
                legit.once()  # warm
            latencies = []
            if case == "no burst":
                start = time.perf_counter()
                while time.perf_counter() - start < 2:
                    latencies.append(legit.once())
            else:
                # The burst again, with the legitimate client logging in throughout.
                outcome = {}
                attacker = threading.Thread(target=lambda: outcome.update(
                    failures=asyncio.run(attack(s.port, ATTACKER, count, parallel))))
                attacker.start()
                while attacker.is_alive():
                    latencies.append(legit.once())
                attacker.join()
                failures += outcome.get("failures", count)
            legit.close()
        finally:
            s.stop()
        rows.append((case, elapsed, cpu, latencies, failures))
    print("Burst of %d connections from %s (%d at a time); legitimate log-ins from 127.0.0.1 "
          "during a second such burst" % (count, ATTACKER, parallel))
    print("%-20s %8s %13s %8s %13s %13s %9s" % ("attacker", "burst s", "server CPU s",
                                              "log-ins", "log-in p50 ms", "log-in p99 ms",
                                              "failures"))
    for case, elapsed, cpu, latencies, failures in rows:
        print("%-20s %8s %13s %8d %13.2f %13.2f %9d" % (
            case, "-" if elapsed is None else "%.2f" % elapsed,
            "-" if cpu is None else "%.2f" % cpu, len(latencies),
            statistics.median(latencies), percentile(latencies, 0.99), failures))


async def score_addresses(port, addresses, parallel):
    queue = iter(addresses)

    async def worker():
        for source in queue:
            reader, writer = await asyncio.open_connection("127.0.0.1", port,
                                                           local_addr=(source, 0))
            writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                       LINGER_RESET)
            await reader.readline()
            writer.write(b"USER bob\r\nPASS guess\r\n")
            while not (await reader.readline()).startswith(b"530 Login incorrect."):
                pass
            writer.close()

    await asyncio.gather(*(worker() for _ in range(parallel)))


def address(n):
    """The n-th address of 127.16.0.0/12: none of them is 127.0.0.1."""
    n += 1 << 20
    return "127.%d.%d.%d" % ((n >> 16) & 255, (n >> 8) & 255, n & 255)


def run_memory(root, sizes, parallel):
    setup = {"Encryption": "1", "DefenderSafeList": "", "Log": "0"}
    s = server(root, setup)
    rows = []
    try:
        time.sleep(1)
        rows.append((0, pss_kib(s.pid())))
        done = 0
        for size in sizes:
            start = time.perf_counter()
            asyncio.run(score_addresses(s.port, [address(n) for n in range(done, size)], parallel))
            elapsed = time.perf_counter() - start
            done = size
            time.sleep(1.5)  # a tick or so, for the heap trim
            rows.append((size, pss_kib(s.pid()), elapsed))
    finally:
        s.stop()
    print("PSS of halvik-ftpd with N distinct addresses scored (one failed log-in each; the table "
          "holds 100,000 at most)")
    print("%10s %10s %12s" % ("addresses", "PSS MiB", "scoring s"))
    for row in rows:
        print("%10d %10.1f %12s" % (row[0], row[1] / 1024, "%.1f" % row[2] if len(row) > 2 else "-"))


def run_timing(root, tries):
    setup = {"Encryption": "1"}  # loopback is on the default safe list: no ban ends the run
    s = server(root, setup)
    times = {"unknown account": [], "wrong password": []}
    try:
        sock, file = control(s.port, "127.0.0.1", timeout=60)
        file.readline()
        plan = [("unknown account", "nobody%d"), ("wrong password", "bob")]
        for n in range(tries + 200):
            for what, user in (plan if n % 2 == 0 else plan[::-1]):
                sock.sendall(b"USER " + (user % n if "%d" in user else user).encode() + b"\r\n")
                reply(file)
                start = time.perf_counter_ns()
                sock.sendall(b"PASS wrong-guess\r\n")
                answer = reply(file)
                elapsed = (time.perf_counter_ns() - start) / 1000
                assert answer == "530 Login incorrect.", answer
                if n >= 200:  # the first ones warm the caches
                    times[what].append(elapsed)
        file.close()
        sock.close()
    finally:
        s.stop()
    print("A failed log-in, PASS to its 530 reply, %d tries each, interleaved on one connection"
          % tries)
    print("%-16s %9s %9s %9s %9s %9s" % ("", "p25 us", "median", "p75 us", "stdev", "mean"))
    for what, values in times.items():
        q = statistics.quantiles(values, n=4)
        print("%-16s %9.1f %9.1f %9.1f %9.1f %9.1f" % (what, q[0], q[1], q[2],
                                                      statistics.stdev(values),
                                                      statistics.mean(values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("parts", nargs="*", default=["burst", "memory", "timing"])
    parser.add_argument("--burst", type=int, default=10000)
    parser.add_argument("--parallel", type=int, default=64)
    parser.add_argument("--addresses", default="10000,100000,150000")
    parser.add_argument("--tries", type=int, default=4000)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="bench-root-")
    try:
        for part in args.parts:
            if part == "burst":
                run_burst(root, args.burst, args.parallel)
            elif part == "memory":
                run_memory(root, [int(n) for n in args.addresses.split(",")], args.parallel)
            elif part == "timing":
                run_timing(root, args.tries)
            print()
    finally:
        os.rmdir(root)


if __name__ == "__main__":
    main()
