"""The defender in halvik-ftpd, driven by real clients on loopback: every 127.x.y.z is an address
of its own on Linux, so one test plays the attacker, a bystander and a safe address at once. The
default safe list holds loopback; these servers set their own.

Waits are for log lines or closed connections, with generous deadlines; no figure of time decides
a result.
"""

import ftplib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BANNER, BIN, Ftpd, drive_form, free_port


def failed_log_in(port, source, user="bob", password="wrong"):
    """The refusal a real client gets for a log-in that fails."""
    ftp = ftplib.FTP(source_address=(source, 0))
    ftp.connect("127.0.0.1", port, timeout=20)
    try:
        ftp.login(user, password)
        raise AssertionError("%s logged in from %s" % (user, source))
    except ftplib.error_perm as refused:
        return str(refused)
    finally:
        ftp.close()


def first_bytes(port, source):
    """What the server sends a new connection from source before it closes it: b"" for a
    connection closed before any byte; otherwise the first line (the banner)."""
    with socket.create_connection(("127.0.0.1", port), timeout=20,
                                  source_address=(source, 0)) as s:
        data = b""
        try:
            while not data.endswith(b"\n"):
                chunk = s.recv(1024)
                if not chunk:
                    break
                data += chunk
        except ConnectionResetError:
            pass
        return data


def greeted(port, source):
    return first_bytes(port, source) == (BANNER + "\r\n").encode()


class DefenderTestBase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-defender-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "ftp"))
        self.users = "[bob]\nPassword=pw\nHomePath=%s\n" % drive_form(
            os.path.join(self.root, "ftp"))

    def serve(self, setup, home=None):
        settings = {"Encryption": "0", "DefenderSafeList": "", "DefenderBanTime": "600",
                    "FailedLoginDelay": "20"}
        settings.update(setup)
        server = Ftpd(setup=settings, users=self.users, home=home)
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        return server

    def ban(self, server, source):
        """Five failed log-ins, three wrong passwords and two unknown accounts: 15 points."""
        for user, password in (("bob", "x"), ("nobody", ""), ("bob", "y"), ("eve", "z"),
                               ("bob", "w")):
            self.assertEqual(failed_log_in(server.port, source, user, password),
                             "530 Login incorrect.")
        line = server.wait_for_line("Defender: %s banned until " % source)
        self.assertIsNotNone(line, server.lines)
        return line


class BanTest(DefenderTestBase):
    def test_failed_log_ins_ban_the_address_before_the_banner(self):
        server = self.serve({})
        line = self.ban(server, "127.0.0.2")
        self.assertRegex(line, r"Defender: 127\.0\.0\.2 banned until "
                               r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(10 min\), score 15, "
                               r"last: wrong password$")
        self.assertEqual(first_bytes(server.port, "127.0.0.2"), b"")
        # A refused connection is no session: nothing of it reaches the log.
        connects = len([l for l in server.lines if "Connect to 127.0.0.2." in l])
        self.assertEqual(first_bytes(server.port, "127.0.0.2"), b"")
        self.assertEqual(len([l for l in server.lines if "Connect to 127.0.0.2." in l]),
                         connects)
        # The ban is the address's, never the account's: bob logs in from elsewhere.
        self.assertTrue(greeted(server.port, "127.0.0.3"))
        ftp = ftplib.FTP(source_address=("127.0.0.3", 0))
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login("bob", "pw")
        ftp.quit()

    def test_an_unknown_account_reads_as_a_wrong_password(self):
        server = self.serve({"Defender": "0"})
        for user, password in (("bob", "wrong"), ("bob", ""), ("nobody", "wrong"),
                               ("nobody", "")):
            with self.subTest(user=user, password=password):
                sock = socket.create_connection(("127.0.0.1", server.port), timeout=20)
                f = sock.makefile("rb")
                self.assertEqual(f.readline(), (BANNER + "\r\n").encode())
                sock.sendall(("USER %s\r\n" % user).encode())
                self.assertEqual(f.readline(), ("331 Password required for %s.\r\n" % user).encode())
                sock.sendall(("PASS %s\r\nNOOP\r\n" % password).encode())
                # Nothing before the refusal, for either.
                self.assertEqual(f.readline(), b"530 Login incorrect.\r\n")
                self.assertEqual(f.readline(), b"200 NOOP Command okay.\r\n")
                f.close()
                sock.close()

    def test_a_safe_address_is_never_banned(self):
        server = self.serve({"DefenderSafeList": "127.0.0.4, 10.0.0.0/8"})
        for _ in range(10):
            failed_log_in(server.port, "127.0.0.4")
        self.ban(server, "127.0.0.5")  # the same failures ban an address that is not safe
        self.assertTrue(greeted(server.port, "127.0.0.4"))
        self.assertFalse([l for l in server.lines if "Defender: 127.0.0.4" in l])

    def test_the_ban_lifts_at_its_time(self):
        server = self.serve({"DefenderBanTime": "2"})
        self.assertIn("(2 s)", self.ban(server, "127.0.0.6"))
        self.assertIsNotNone(
            server.wait_for_line("Defender: 127.0.0.6 released (ban ended)", timeout=60),
            server.lines)
        self.assertTrue(greeted(server.port, "127.0.0.6"))

    def test_turned_off_it_bans_no_one(self):
        server = self.serve({"Defender": "0"})
        for _ in range(10):
            failed_log_in(server.port, "127.0.0.9")
        self.assertTrue(greeted(server.port, "127.0.0.9"))
        self.assertFalse([l for l in server.lines if "Defender:" in l])


class ReloadTest(DefenderTestBase):
    def test_sighup_takes_the_defender_settings(self):
        """A safe list read again ends the bans it now covers; a value the defender cannot work
        with leaves every setting as it was."""
        server = self.serve({})
        self.ban(server, "127.0.0.10")
        config = os.path.join(server.home, "config.ini")
        with open(config) as f:
            original = f.read()
        with open(config, "w") as f:
            f.write(original + "DefenderThreshold=0\n")
        server.proc.send_signal(signal.SIGHUP)
        self.assertIsNotNone(server.wait_for_line(
            "Settings not read again, the previous ones stay: DefenderThreshold: 0 is less than 1"))
        self.assertEqual(first_bytes(server.port, "127.0.0.10"), b"")
        with open(config, "w") as f:
            f.write(original.replace("DefenderSafeList=\n", "DefenderSafeList=127.0.0.10/32\n"))
        server.proc.send_signal(signal.SIGHUP)
        self.assertIsNotNone(
            server.wait_for_line("Defender: 127.0.0.10 released (on the safe list)"), server.lines)
        self.assertTrue(greeted(server.port, "127.0.0.10"))


class RestartTest(DefenderTestBase):
    def test_bans_survive_a_restart_and_a_stale_one_bans_no_one(self):
        home = tempfile.mkdtemp(prefix="halvik-defender-home-")
        self.addCleanup(shutil.rmtree, home, True)
        first = self.serve({}, home=home)
        self.ban(first, "127.0.0.7")
        self.assertEqual(first.stop(), 0)
        path = os.path.join(home, "defender.ini")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path) as f:
            text = f.read()
        self.assertIn("[127.0.0.7]\nAddress=127.0.0.7\nReason=WrongPassword\nScore=15\n", text)
        # An entry past its time, as a server stopped long ago leaves it.
        past = int(time.time()) - 60
        with open(path, "a") as f:
            f.write("[127.0.0.8]\nAddress=127.0.0.8\nReason=UnknownAccount\nScore=15\n"
                    "Since=%d\nUntil=%d\nLevel=1\n" % (past - 600, past))

        # halvik-admin lists the bans in force from the file, and leaves lifting to the window.
        admin = os.path.join(BIN, "halvik-admin")
        env = dict(os.environ, HALVIK_HOME=home)
        listed = subprocess.run([admin, "--json", "ban", "list", "--temporary"], env=env,
                                capture_output=True, text=True, timeout=20)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        bans = json.loads(listed.stdout)
        self.assertEqual([(b["key"], b["reason"], b["permanent"]) for b in bans],
                         [("127.0.0.7", "wrong password", False)])
        refused = subprocess.run([admin, "ban", "remove", "--temporary", "127.0.0.7"], env=env,
                                 capture_output=True, text=True, timeout=20)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("Bans", refused.stderr)

        second = self.serve({}, home=home)
        self.assertIsNotNone(second.wait_for_line("Defender: 1 ban(s) kept from defender.ini"))
        self.assertEqual(first_bytes(second.port, "127.0.0.7"), b"")
        self.assertTrue(greeted(second.port, "127.0.0.8"))

    def test_a_defender_ini_that_cannot_be_read_is_said_and_kept(self):
        kept = "[127.0.0.9]\nAddress=127.0.0.9\nReason=WrongPassword\nScore=15\n"
        cases = [("a folder in its place", lambda path: os.mkdir(path), "not a regular file")]
        if os.geteuid() != 0:  # the superuser reads a file of mode 0
            def unreadable(path):
                with open(path, "w") as f:
                    f.write(kept)
                os.chmod(path, 0)
            cases.append(("a file without read permission", unreadable, "Permission denied"))
        for what, make, reason in cases:
            with self.subTest(what):
                home = tempfile.mkdtemp(prefix="halvik-defender-home-")
                self.addCleanup(shutil.rmtree, home, True)
                path = os.path.join(home, "defender.ini")
                make(path)
                server = self.serve({}, home=home)
                self.assertIsNotNone(server.wait_for_line(
                    "Defender: defender.ini cannot be read (%s); its bans are not taken, and it "
                    "is not written over until it can be read" % reason), server.lines)
                self.ban(server, "127.0.0.10")  # the defender works on; the file stays
                self.assertEqual(server.stop(), 0)
                self.assertFalse([l for l in server.lines if "bans not saved" in l])
                if os.path.isfile(path):
                    os.chmod(path, 0o600)
                    with open(path) as f:
                        self.assertEqual(f.read(), kept)
                else:
                    self.assertEqual(os.listdir(path), [])


class OffenceTest(DefenderTestBase):
    """Each kind of offence counts: with a threshold of one offence's points, one bans."""

    def test_each_offence_bans(self):
        server = self.serve({"DefenderThreshold": "3", "TLS": "1", "RequireTLS": "1",
                             "LoginTimeOut": "1"})

        def no_tls(source):
            ftp = ftplib.FTP(source_address=(source, 0))
            ftp.connect("127.0.0.1", server.port, timeout=20)
            with self.assertRaises(ftplib.error_perm):
                ftp.login("bob", "pw")
            ftp.close()

        def failed_handshake(source):
            with socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                          source_address=(source, 0)) as s:
                f = s.makefile("rb")
                f.readline()
                s.sendall(b"AUTH TLS\r\n")
                self.assertTrue(f.readline().startswith(b"234"))
                s.sendall(b"GET / HTTP/1.0\r\n\r\n")  # no TLS client hello
                try:
                    f.read()  # until the server closes it
                except ConnectionResetError:
                    pass  # with bytes of ours unread

        def silent(source):
            with socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                          source_address=(source, 0)) as s:
                s.makefile("rb").read()  # until the log-in time-out closes it

        def refused_commands(source, per_connection=10):
            for _ in range(10 // per_connection):
                with socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                              source_address=(source, 0)) as s:
                    f = s.makefile("rb")
                    f.readline()
                    for _ in range(per_connection):
                        s.sendall(b"PWD\r\n")
                        self.assertEqual(f.readline(),
                                         b"530 Please login with USER and PASS.\r\n")

        rows = [
            ("127.0.1.1", no_tls, "log-in without TLS"),
            ("127.0.1.2", failed_handshake, "failed TLS handshake"),
            ("127.0.1.3", silent, "no log-in in time"),
            ("127.0.1.4", refused_commands, "commands before log-in"),
            # Counted by address: a client that reconnects before each tenth is no way out.
            ("127.0.1.5", lambda source: refused_commands(source, 5), "commands before log-in"),
        ]
        for source, act, reason in rows:
            with self.subTest(reason):
                self.assertTrue(greeted(server.port, source))
                act(source)
                line = server.wait_for_line("Defender: %s banned" % source)
                self.assertIsNotNone(line, server.lines)
                self.assertTrue(line.endswith("score 3, last: " + reason), line)
                self.assertEqual(first_bytes(server.port, source), b"")


def until_closed(sock):
    """Everything the server sends until it closes the connection."""
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
    except (ConnectionResetError, socket.timeout):
        return data


class GuessingTest(DefenderTestBase):
    """A ban and the per-connection cap stop guessing on connections that are open already, and
    a pipeline of guesses is taken one at a time."""

    def connect(self, server, source):
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                        source_address=(source, 0))
        self.addCleanup(sock.close)
        f = sock.makefile("rb")
        self.assertEqual(f.readline(), (BANNER + "\r\n").encode())
        return sock, f

    def pipeline(self, server, source, pairs):
        """pairs wrong USER/PASS pairs and then the right one, in one write from a thread (the
        server may stop reading them); returns what came back until the close."""
        sock, f = self.connect(server, source)
        lines = b"".join(b"USER bob\r\nPASS wrong%d\r\n" % i for i in range(pairs))
        lines += b"USER bob\r\nPASS pw\r\nNOOP\r\n"

        def send():
            try:
                sock.sendall(lines)
            except OSError:
                pass  # closed by the server before it took them all
        sender = threading.Thread(target=send)
        sender.start()
        self.addCleanup(sender.join)
        return until_closed(sock)

    def test_a_pipeline_of_guesses_ends_at_the_ban(self):
        server = self.serve({"MaxLoginAttempts": "0"})
        received = self.pipeline(server, "127.0.2.1", 5000)
        self.assertNotIn(b"230", received)
        self.assertEqual(received.count(b"530 Login incorrect."), 5, received[-300:])
        self.assertIsNotNone(server.wait_for_line("Defender: 127.0.2.1 banned until "))
        self.assertEqual(len([l for l in server.lines if "IP: 127.0.2.1" in l]), 5)

    def test_a_connection_gets_max_login_attempts(self):
        server = self.serve({"DefenderThreshold": "1000"})
        received = self.pipeline(server, "127.0.2.2", 5000)
        pair = b"331 Password required for bob.\r\n530 Login incorrect.\r\n"
        self.assertEqual(received, pair * 3)
        ftp = ftplib.FTP(source_address=("127.0.2.2", 0))
        ftp.connect("127.0.0.1", server.port, timeout=20)
        for _ in range(2):
            with self.assertRaises(ftplib.error_perm):
                ftp.login("bob", "wrong")
        ftp.login("bob", "pw")  # the third try, on the same connection
        ftp.quit()

    def test_a_ban_ends_the_connections_opened_before_it(self):
        # Long enough that no session's reply (and its next line) comes before all have guessed.
        server = self.serve({"FailedLoginDelay": "2000"})
        waiting = []
        for _ in range(50):
            sock, f = self.connect(server, "127.0.2.3")
            sock.sendall(b"USER bob\r\n")
            self.assertEqual(f.readline(), b"331 Password required for bob.\r\n")
            waiting.append(sock)
        # Every one of them guesses at once; the guesses past the threshold are never judged.
        for sock in waiting:
            sock.sendall(b"PASS wrong\r\nUSER bob\r\nPASS pw\r\n")
        received = [until_closed(sock) for sock in waiting]
        self.assertFalse([r for r in received if b"230" in r])
        self.assertEqual(sum(r.count(b"530 Login incorrect.") for r in received), 5)
        self.assertIsNotNone(server.wait_for_line("Defender: 127.0.2.3 banned until "))
        self.assertEqual(len([l for l in server.lines if "IP: 127.0.2.3" in l]), 5)
        self.assertEqual(first_bytes(server.port, "127.0.2.3"), b"")
        self.assertTrue(greeted(server.port, "127.0.2.4"))

    def test_a_late_reply_does_not_hold_another_session(self):
        server = self.serve({"FailedLoginDelay": "600000", "Defender": "0"})
        guesser, guessed = self.connect(server, "127.0.2.5")
        guesser.sendall(b"USER bob\r\nPASS wrong\r\nNOOP\r\n")
        self.assertEqual(guessed.readline(), b"331 Password required for bob.\r\n")
        ftp = ftplib.FTP(source_address=("127.0.2.6", 0))
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login("bob", "pw")
        self.assertEqual(ftp.voidcmd("NOOP"), "200 NOOP Command okay.")
        ftp.quit()
        # The guesser's NOOP still waits behind its PASS's reply.
        guesser.setblocking(False)
        with self.assertRaises(BlockingIOError):
            guesser.recv(100)


class HealthCheckTest(DefenderTestBase):
    def test_a_connection_that_closes_before_any_byte_is_no_offence(self):
        implicit = free_port()
        server = self.serve({"DefenderThreshold": "3", "TLS": "1",
                             "ImplicitTLSPort": str(implicit)})
        self.assertIsNotNone(server.wait_for_line("Implicit TLS Port: %d" % implicit))
        for _ in range(10):  # a load balancer's TCP check: connect, close
            socket.create_connection(("127.0.0.1", implicit), timeout=20,
                                     source_address=("127.0.3.1", 0)).close()
        # A byte that is no TLS is a failed handshake, and bans at this threshold.
        with socket.create_connection(("127.0.0.1", implicit), timeout=20,
                                      source_address=("127.0.3.2", 0)) as s:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            until_closed(s)
        self.assertIsNotNone(server.wait_for_line("Defender: 127.0.3.2 banned"), server.lines)
        self.assertFalse([l for l in server.lines
                          if "TLS failed for 127.0.3.1" in l or "Defender: 127.0.3.1" in l])
        self.assertTrue(greeted(server.port, "127.0.3.1"))


if __name__ == "__main__":
    unittest.main()
