"""Both programs at their descriptor limit: connections that send nothing, more than the limit
allows, must not end the program nor keep it from logging, reading its setup files or serving
once they leave. The window runs as its real binary on the offscreen platform."""

import ftplib
import glob
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import BANNER, BIN, checks_vptr_with_a_pipe, drive_form, free_port

LOG_LINE = re.compile(r"^\[\d\d:\d\d:\d\d\] - (.*)$")
CONNECTED = "Connect to 127.0.0.1. Get Username."
LOGGED_IN = "User BOB Connected"
PAUSED = "Too many open files"
WAIT = 30  # bound for waits on the program; never decides a result


class Program:
    """One of the two programs in a program folder of its own (account bob, password pw; the
    daily log file on), started with its descriptor limit at (soft, hard). Standard error is
    read as it comes; standard output goes nowhere, so a full pipe cannot stall the server."""

    def __init__(self, binary, soft, hard):
        self.home = tempfile.mkdtemp(prefix="halvik-e2e-fd-")
        self.port = free_port()
        files = os.path.join(self.home, "files")
        os.mkdir(files)
        with open(os.path.join(self.home, "config.ini"), "w") as f:
            f.write("[Setup]\nPort=%d\nLog=1\nEncryption=0\nDisableExitMessage=1\n" % self.port)
        with open(os.path.join(self.home, "users.ini"), "w") as f:
            f.write("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D_______S__\n"
                    % (drive_form(files), drive_form(files)))
        env = dict(os.environ, HALVIK_HOME=self.home, QT_QPA_PLATFORM="offscreen")

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

        self.errors = []
        self._lock = threading.Lock()
        try:
            self.proc = subprocess.Popen([os.path.join(BIN, binary)], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         text=True, preexec_fn=limit)
        except OSError:
            shutil.rmtree(self.home, ignore_errors=True)
            raise
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stderr:
            with self._lock:
                self.errors.append(line.rstrip("\n"))

    def error_text(self):
        with self._lock:
            return "\n".join(self.errors)

    def log_texts(self):
        """The texts of the daily log files' lines, oldest first."""
        texts = []
        for name in sorted(glob.glob(os.path.join(self.home, "log-*.log"))):
            with open(name, "rb") as f:
                for line in f.read().decode("latin-1").split("\r\n"):
                    match = LOG_LINE.match(line)
                    if match:
                        texts.append(match.group(1))
        return texts

    def count(self, text):
        """How many log lines have text after their session number."""
        return sum(1 for t in self.log_texts() if re.fullmatch(r"\[\d+\] " + re.escape(text), t))

    def wait_until(self, condition):
        """Whether condition came true while the program ran, within WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and self.proc.poll() is None:
            if condition():
                return True
            time.sleep(0.05)
        return condition()

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def hard_limit_reachable(hard):
    """Whether a child may set this hard limit on descriptors (a shell whose own hard limit is
    lower cannot raise it without privilege)."""
    current = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if current == resource.RLIM_INFINITY or current >= hard:
        return True
    probe = "import resource; resource.setrlimit(resource.RLIMIT_NOFILE, (64, %d))" % hard
    return subprocess.run([sys.executable, "-c", probe], capture_output=True).returncode == 0


def reply(sock, command):
    sock.sendall(command + b"\r\n")
    return sock.makefile("rb").readline()


@unittest.skipIf(checks_vptr_with_a_pipe(), "UBSan's vptr check fails without descriptors")
class DescriptorLimitTest(unittest.TestCase):
    # (case, soft limit, hard limit, connections). Under a soft limit below the hard one, as
    # desktops set it, the program raises its own and serves every connection; under a hard
    # limit it keeps descriptors in reserve for itself and leaves the rest waiting.
    CASES = [
        ("soft limit below the hard one", 256, 4096, 600),
        ("hard limit", 256, 256, 512),
    ]

    def test_connections_past_the_limit_leave_the_program_serving_and_logging(self):
        for binary in ("halvik-ftpd", "halvik-ftp-server"):
            for case, soft, hard, connections in self.CASES:
                with self.subTest(program=binary, limit=case):
                    if not hard_limit_reachable(hard):
                        self.skipTest("this shell's hard limit on descriptors is below %d and "
                                      "cannot be raised" % hard)
                    self.flood(binary, soft, hard, connections)

    def flood(self, binary, soft, hard, connections):
        everyone_served = hard >= connections * 2
        with Program(binary, soft, hard) as program:
            self.assertTrue(program.wait_until(
                lambda: "FTP Port: %d" % program.port in program.log_texts()),
                program.error_text())
            clients = []
            try:
                for _ in range(connections):
                    clients.append(socket.create_connection(("127.0.0.1", program.port),
                                                            timeout=WAIT))
                if everyone_served:
                    program.wait_until(lambda: program.count(CONNECTED) == connections)
                else:
                    program.wait_until(lambda: PAUSED in program.error_text())
                self.assertIsNone(program.proc.poll(), program.error_text()[-2000:])
                # Every connection taken was logged and greeted; the others wait untouched.
                accepted = program.count(CONNECTED)
                if everyone_served:
                    self.assertEqual(accepted, connections)
                else:
                    self.assertGreater(accepted, 0)
                    self.assertLess(accepted, connections)
                    self.assertEqual(select.select(clients[accepted:], [], [], 0)[0], [])
                for client in clients[:accepted]:
                    self.assertEqual(client.makefile("rb").readline(),
                                     (BANNER + "\r\n").encode())
                # While they are held, the program reads users.ini and writes its log.
                self.assertTrue(reply(clients[0], b"USER bob").startswith(b"331 "))
                self.assertEqual(reply(clients[0], b"PASS pw"), b"230 User bob logged in.\r\n")
                self.assertTrue(program.wait_until(lambda: program.count(LOGGED_IN) == 1),
                                program.error_text()[-2000:])
            finally:
                for client in clients:
                    client.close()
            # Once they have left, a newcomer is served and logged.
            ftp = ftplib.FTP()
            self.assertEqual(ftp.connect("127.0.0.1", program.port, timeout=WAIT), BANNER)
            ftp.login("bob", "pw")
            ftp.quit()
            self.assertTrue(program.wait_until(lambda: program.count(LOGGED_IN) == 2))
            self.assertIsNone(program.proc.poll(), program.error_text()[-2000:])


if __name__ == "__main__":
    unittest.main()
