#!/usr/bin/env python3
"""The operator window against halvik-ftpd, in one run, interleaved round by round.

Under load (4 clients each downloading a 1 GiB file, 200 sessions logging in, 50 at a time, and a
prober sending NOOP on a logged-in session without pause) it measures for each program:
  (a) RETR throughput: 4 GiB over the time the four downloads took together;
  (b) NOOP round trip p99 of the prober during that load;
  (c) peak PSS of the server process over the whole round (from /proc/<pid>/smaps_rollup);
  (d) the longest event-loop stall while 100,000 log lines arrive (10 sessions sending 10,000
      CWD each, every one a log line), measured inside the program by bench/window_stall_bench:
      the longest gap between the ticks of a 1 ms timer (the window with its log view showing,
      and the same host without a window).
The window runs with its "Main" tab, the log view, showing (offscreen unless DISPLAY is set).
Prints medians and the window's ratios to halvik-ftpd.
Usage: bench/window_bench.py [--rounds 3] [--size-mib 1024] [--pipeline 1]
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import multiprocessing
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

DOWNLOADS = 4
SESSIONS, PARALLEL = 200, 50
LOG_SESSIONS, LOG_LINES = 10, 100_000


class Window(peers.Halvik):
    name = "window"

    def command(self):
        return [os.path.join(peers.BIN, "halvik-ftp-server")]

    def environment(self):
        env = dict(super().environment())
        if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
            env["QT_QPA_PLATFORM"] = "offscreen"
        return env


class Ftpd(peers.Halvik):
    name = "halvik-ftpd"


def accounts(root):
    home = "C:" + root.replace("/", "\\") + "\\"
    return "[anonymous]\nHomePath=%s\nAccess0=%s|DU_EMRYZS__\nTime-Out=0\n" % (home, home)


class Control:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""
        self.reply()
        self.command("USER anonymous")
        self.command("PASS bench@")

    def reply(self):
        while True:
            end = self.pending.find(b"\r\n")
            while end >= 0:
                line, self.pending = self.pending[:end], self.pending[end + 2:]
                if len(line) >= 4 and line[3:4] == b" ":
                    return line
                end = self.pending.find(b"\r\n")
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("server closed")
            self.pending += data

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def close(self):
        self.sock.close()


def probe(port, phase, stop, out):
    """NOOP after NOOP on one session, in its own process (no shared interpreter lock) at a
    raised priority, so the client side adds as little as it can to the round trips."""
    try:
        os.nice(-10)
    except OSError:
        pass
    peers.pin_client()
    control = Control(port)
    samples = []
    while not stop.is_set():
        start = time.perf_counter()
        control.command("NOOP")
        took = time.perf_counter() - start
        if phase.value == 1:
            samples.append(took)
        time.sleep(0.0005)
    control.close()
    out.put(samples)


class Prober:
    def __init__(self, port):
        self.phase = multiprocessing.Value("i", 0)
        self.stop_event = multiprocessing.Event()
        self.out = multiprocessing.Queue()
        self.proc = multiprocessing.Process(target=probe,
                                            args=(port, self.phase, self.stop_event, self.out))
        self.proc.start()

    def measure(self, on):
        self.phase.value = 1 if on else 0

    def stop(self):
        self.stop_event.set()
        samples = self.out.get(timeout=60)
        self.proc.join()
        return samples


class PssSampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.running = pid, 0, True

    def run(self):
        while self.running:
            try:
                with open("/proc/%d/smaps_rollup" % self.pid) as f:
                    for line in f:
                        if line.startswith("Pss:"):
                            self.peak = max(self.peak, int(line.split()[1]) * 1024)
            except OSError:
                return
            time.sleep(0.05)


def download(port, seconds):
    done = subprocess.run(["curl", "-s", "-S", "-o", "/dev/null", "-w", "%{size_download}",
                           "ftp://anonymous:bench@127.0.0.1:%d/big.bin" % port],
                          capture_output=True, text=True, timeout=900, preexec_fn=peers.pin_client)
    if done.returncode != 0:
        raise RuntimeError("curl failed: %s" % done.stderr)
    seconds.append((time.perf_counter(), int(done.stdout)))


def log_burst(port, commands, depth):
    """commands CWDs, each logging "Current Directory", depth of them sent before the replies
    are read (1: a command waits for the previous reply, as clients do)."""
    peers.pin_client()
    control = Control(port)
    batch = b"CWD .\r\n" * depth
    for _ in range(commands // depth):
        control.sock.sendall(batch)
        for _ in range(depth):
            control.reply()
    control.close()


def round_for(server_class, root, size):
    """(a), (b), (c) for one program: the downloads, the log-ins and the prober together."""
    server = peers.pin_server(server_class(root, users_ini=accounts(root)).start())
    sampler = PssSampler(server.pid())
    sampler.start()
    prober = Prober(server.port)
    try:
        times = []
        threads = [threading.Thread(target=download, args=(server.port, times))
                   for _ in range(DOWNLOADS)]
        load = threading.Thread(target=peers.run_session_load,
                                args=(server.port, SESSIONS, PARALLEL, "anonymous", "bench@"))
        prober.measure(True)
        start = time.perf_counter()
        for t in threads + [load]:
            t.start()
        for t in threads + [load]:
            t.join()
        prober.measure(False)
        if len(times) != DOWNLOADS or any(n != size for _, n in times):
            raise RuntimeError("a download failed: %r" % times)
        throughput = DOWNLOADS * size / (max(end for end, _ in times) - start)
    finally:
        noop = sorted(prober.stop())
        sampler.running = False
        sampler.join()
        server.stop()
    return {"retr": throughput / 1e6, "noop_p99": noop[int(len(noop) * 0.99)] * 1e3,
            "pss": sampler.peak / (1 << 20)}


def stall_for(mode, root, depth):
    """(d): the longest gap of a 1 ms timer inside the program while 100,000 log lines arrive."""
    work = tempfile.mkdtemp(prefix="halvik-stall-")
    try:
        with open(os.path.join(work, "config.ini"), "w") as f:
            f.write("[Setup]\nPort=0\nLog=0\nDisableExitMessage=1\n")
        with open(os.path.join(work, "users.ini"), "w") as f:
            f.write(accounts(root))
        env = dict(os.environ, HALVIK_HOME=work)
        if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
            env["QT_QPA_PLATFORM"] = "offscreen"
        proc = subprocess.Popen([os.path.join(peers.BIN, "window_stall_bench"), mode], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        peers.pin_server(type("P", (), {"pid": lambda self: proc.pid})())
        port = int(proc.stdout.readline().split()[1])
        bursts = [multiprocessing.Process(target=log_burst, args=(port, LOG_LINES // LOG_SESSIONS, depth))
                  for _ in range(LOG_SESSIONS)]
        for p in bursts:
            p.start()
        for p in bursts:
            p.join()
        time.sleep(0.3)  # the last lines reach the view
        proc.stdin.write("stop\n")
        proc.stdin.flush()
        figures = dict(kv.split("=") for kv in proc.stdout.readline().split())
        proc.wait(timeout=30)
        if int(figures["lines"]) < LOG_LINES:
            raise RuntimeError("only %s log lines arrived" % figures["lines"])
        return float(figures["stall_ms"]), float(figures["stall_cpu_ms"])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--pipeline", type=int, default=1,
                        help="CWDs each log-line client sends before reading replies")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="halvik-window-bench-")
    try:
        size = args.size_mib << 20
        with open(os.path.join(root, "big.bin"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(args.size_mib):
                f.write(block)
        os.sync()
        results = {Ftpd: [], Window: []}
        for r in range(args.rounds):
            for server_class in (Ftpd, Window) if r % 2 == 0 else (Window, Ftpd):
                figures = round_for(server_class, root, size)
                figures["stall"], figures["stall_cpu"] = stall_for(
                    "window" if server_class is Window else "headless", root, args.pipeline)
                results[server_class].append(figures)
                print("round %d %-12s RETR %7.0f MB/s  NOOP p99 %6.2f ms  peak PSS %5.1f MiB  "
                      "longest stall %6.1f ms (CPU %5.1f ms)" % (
                          r + 1, server_class.name, figures["retr"], figures["noop_p99"],
                          figures["pss"], figures["stall"], figures["stall_cpu"]), flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    med = {cls: {k: statistics.median(f[k] for f in runs) for k in runs[0]}
           for cls, runs in results.items()}
    w, d = med[Window], med[Ftpd]
    print()
    print("%-12s %10s %12s %12s %14s %16s" % ("program", "RETR MB/s", "NOOP p99 ms",
                                              "peak PSS MiB", "stall ms (d)", "stall CPU ms"))
    for cls in (Ftpd, Window):
        m = med[cls]
        print("%-12s %10.0f %12.2f %12.1f %14.1f %16.1f" % (
            cls.name, m["retr"], m["noop_p99"], m["pss"], m["stall"], m["stall_cpu"]))
    print()
    print("(a) RETR window / halvik-ftpd:     %.3f  (target >= 0.95)" % (w["retr"] / d["retr"]))
    print("(b) NOOP p99 window / halvik-ftpd: %.2f   (target <= 1.2)" % (w["noop_p99"] / d["noop_p99"]))
    print("(c) window peak PSS:               %.1f MiB (target < 64)" % w["pss"])
    print("(d) window longest stall:          %.1f ms wall, %.1f ms of loop CPU (target < 50)"
          % (w["stall"], w["stall_cpu"]))


if __name__ == "__main__":
    main()
