"""halvik-ftpd's admin endpoint, driven by the real halvik-admin and by raw socket clients while
real ftplib clients are served: sessions listed and kicked, the defender's bans listed and
lifted, the log read, the settings reloaded; peers of another user refused; a client that floods
or never reads dropped while the FTP sessions are still answered.

Waits are for log lines, replies or closed connections, with generous deadlines; no figure of time
decides a result.
"""

import ftplib
import json
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

from harness import BIN, Ftpd, drive_form

ADMIN = os.path.join(BIN, "halvik-admin")


def admin(server, *args, home=None):
    """halvik-admin run on the server's program folder: (exit status, stdout, stderr)."""
    env = dict(os.environ, HALVIK_HOME=home or server.home)
    done = subprocess.run([ADMIN, *args], env=env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


class RawClient:
    """One admin connection spoken by hand: the welcome read, the hello sent."""

    def __init__(self, path, hello=True):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(20)
        self.sock.connect(path)
        self.buffer = b""
        self.welcome = self.read()
        if hello:
            self.send({"halvik-admin": 1, "client": "test"})

    def send(self, message):
        self.sock.sendall((json.dumps(message) + "\n").encode())

    def read(self):
        """The next message; None at the end of the connection."""
        while b"\n" not in self.buffer:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def ask(self, message):
        self.send(message)
        while True:
            reply = self.read()
            if reply is None or "event" not in reply:
                return reply

    def closed(self):
        """Whether the server ends the connection (after whatever it still sends)."""
        while True:
            if self.read() is None:
                return True

    def close(self):
        self.sock.close()


class AdminEndpointTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-admin-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "ftp"))
        home = drive_form(os.path.join(self.root, "ftp"))
        self.users = "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D_______S__\n" % (home, home)

    def serve(self, setup=None):
        settings = {"Encryption": "0"}
        settings.update(setup or {})
        server = Ftpd(setup=settings, users=self.users)
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        line = server.wait_for_line("Admin socket")
        self.assertEqual(line.split(" - ", 1)[1],
                         "Admin socket: " + os.path.join(server.home, "admin.sock"))
        server.socket = os.path.join(server.home, "admin.sock")
        return server

    def log_in(self, server, source="127.0.0.1"):
        ftp = ftplib.FTP(source_address=(source, 0))
        ftp.connect("127.0.0.1", server.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "pw")
        return ftp

    def test_the_socket_is_the_owner_and_group_alone(self):
        server = self.serve()
        mode = os.lstat(server.socket).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o660)
        status, out, _ = admin(server, "status", "--json")
        self.assertEqual(status, 0)
        reply = json.loads(out)
        self.assertEqual(reply["listening"], True)
        self.assertEqual(reply["port"], str(server.port))
        self.assertEqual(reply["version"], "0.96")
        status, out, _ = admin(server, "status")
        self.assertIn("listening on port %d" % server.port, out)
        # Ended, the server takes its socket with it, and the commands say nobody answers.
        server.stop()
        self.assertFalse(os.path.exists(server.socket))
        for args in (["status"], ["sessions", "list"], ["log"], ["reload"],
                     ["ban", "lift", "127.0.0.2"]):
            status, out, err = admin(server, *args)
            self.assertEqual(status, 1, args)
            self.assertIn("answers", err, args)
        # The defender's file is still read without a server.
        self.assertEqual(admin(server, "ban", "list", "--temporary")[0], 0)

    def test_a_socket_left_behind_is_replaced_and_one_that_answers_is_not(self):
        server = self.serve()
        server.stop()
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(stale.close)
        stale.bind(server.socket)  # a socket nothing listens on
        again = Ftpd(setup={"Encryption": "0", "Port": str(server.port)}, users=self.users,
                     home=server.home)
        self.addCleanup(again.__exit__, None, None, None)
        again.wait_ready()
        self.assertIsNotNone(again.wait_for_line("Admin socket: " + server.socket))
        second = Ftpd(setup={"Encryption": "0", "AdminSocket": server.socket})
        self.addCleanup(second.__exit__, None, None, None)
        second.wait_ready()
        line = second.wait_for_line("Admin socket not opened: ")
        self.assertTrue(line.endswith(server.socket + ": another server answers on it"), line)
        self.assertEqual(admin(again, "status")[0], 0)

    def test_sessions_are_listed_and_a_kick_disconnects(self):
        server = self.serve()
        ftp = self.log_in(server)
        status, out, err = admin(server, "sessions", "list", "--json")
        self.assertEqual(status, 0, err)
        sessions = json.loads(out)
        self.assertEqual(len(sessions), 1)
        self.assertEqual(sessions[0]["user"], "bob")
        self.assertEqual(sessions[0]["address"], "127.0.0.1")
        self.assertTrue(sessions[0]["live"])
        number = sessions[0]["id"]
        status, out, _ = admin(server, "sessions", "list")
        self.assertEqual(out, "%d - bob - 127.0.0.1\n" % number)

        status, out, err = admin(server, "sessions", "throttle", str(number), "--download", "100")
        self.assertEqual((status, out), (0, "throttled session %d\n" % number), err)
        self.assertIsNotNone(server.wait_for_line(
            "Admin uid %d: throttled session %d to 102400 bytes/s down, 0 bytes/s up"
            % (os.getuid(), number)))
        listed = json.loads(admin(server, "sessions", "list", "--json")[1])
        self.assertEqual((listed[0]["throttleDown"], listed[0]["throttleUp"]), (102400, 0))

        status, out, err = admin(server, "sessions", "kick", str(number))
        self.assertEqual((status, out), (0, "kicked session %d\n" % number), err)
        self.assertIsNotNone(server.wait_for_line(
            "Admin uid %d: kicked session %d" % (os.getuid(), number)))
        with self.assertRaises((EOFError, OSError, ftplib.Error)):
            for _ in range(3):
                ftp.voidcmd("NOOP")
        status, out, err = admin(server, "sessions", "kick", str(number))
        self.assertEqual(status, 1)
        self.assertIn("no session %d" % number, err)
        self.assertEqual(json.loads(admin(server, "sessions", "list", "--json")[1]), [])

    def test_a_subscriber_hears_sessions_come_change_and_go(self):
        server = self.serve()
        watcher = RawClient(server.socket)
        self.addCleanup(watcher.close)
        self.assertEqual(watcher.ask({"id": 1, "op": "sessions.subscribe"})["result"], [])
        ftp = self.log_in(server)
        added = watcher.read()
        self.assertEqual((added["event"], added["change"]), ("session", "added"))
        self.assertEqual((added["session"]["user"], added["session"]["address"]),
                         ("bob", "127.0.0.1"))
        number = added["session"]["id"]

        reply = watcher.ask({"id": 2, "op": "sessions.throttle", "session": number,
                             "download": 102400, "upload": 0})
        self.assertEqual(reply["result"], {"session": number})
        self.assertIsNotNone(server.wait_for_line(
            "Admin uid %d: throttled session %d to 102400 bytes/s down, 0 bytes/s up"
            % (os.getuid(), number)))
        listed = watcher.ask({"id": 3, "op": "sessions.list"})["result"]
        self.assertEqual((listed[0]["throttleDown"], listed[0]["throttleUp"]), (102400, 0))
        self.assertEqual(watcher.ask({"id": 4, "op": "sessions.throttle", "session": number,
                                      "download": -1, "upload": 0})["error"]["code"],
                         "bad-request")

        # A download that stalls (its data connection is never read): its figures come each
        # second while it runs.
        with open(os.path.join(self.root, "ftp", "BIG.BIN"), "wb") as f:
            f.write(b"b" * (32 << 20))
        ftp.voidcmd("TYPE I")
        data = ftp.transfercmd("RETR BIG.BIN")
        self.addCleanup(data.close)
        while True:
            event = watcher.read()
            if event.get("change") == "changed" and event["session"]["bytesMoved"] > 0:
                break
        self.assertEqual(event["session"]["id"], number)
        self.assertEqual(event["session"]["direction"], "download")
        self.assertTrue(event["session"]["transferring"])
        self.assertEqual(event["session"]["file"], "BIG.BIN")
        self.assertEqual(event["session"]["fileSize"], 32 << 20)
        self.assertLess(event["session"]["bytesMoved"], 32 << 20)
        data.close()

        ftp.close()
        while True:
            event = watcher.read()
            if event.get("change") == "removed":
                break
        self.assertEqual(event["session"], {"id": number})

    def test_the_listener_stops_and_starts(self):
        server = self.serve()
        ftp = self.log_in(server)
        status, out, err = admin(server, "server", "stop")
        self.assertEqual((status, out), (0, "not listening\n"), err)
        self.assertIsNotNone(server.wait_for_line("Admin uid %d: stops the server" % os.getuid()))
        self.assertIsNotNone(server.wait_for_line("Server Stoped"))
        with self.assertRaises((EOFError, OSError, ftplib.Error)):
            for _ in range(3):
                ftp.voidcmd("NOOP")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", server.port), timeout=20).close()
        self.assertFalse(json.loads(admin(server, "status", "--json")[1])["listening"])
        status, out, err = admin(server, "server", "start")
        self.assertEqual((status, out), (0, "listening\n"), err)
        self.log_in(server).quit()

    def test_a_defender_ban_is_listed_lifted_and_made_permanent(self):
        server = self.serve({"DefenderSafeList": "", "DefenderBanTime": "600",
                             "FailedLoginDelay": "0"})
        for source in ("127.0.0.2", "127.0.0.3"):
            for user, password in (("bob", "x"), ("eve", ""), ("bob", "y"), ("eve", "z"),
                                   ("bob", "w")):
                ftp = ftplib.FTP(source_address=(source, 0))
                ftp.connect("127.0.0.1", server.port, timeout=20)
                with self.assertRaises(ftplib.error_perm):
                    ftp.login(user, password)
                ftp.close()
            self.assertIsNotNone(server.wait_for_line("Defender: %s banned until " % source))
        status, out, err = admin(server, "ban", "list", "--temporary", "--json")
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(b["key"] for b in json.loads(out)), ["127.0.0.2", "127.0.0.3"])
        status, out, _ = admin(server, "ban", "list", "--temporary")
        self.assertRegex(out, r"127\.0\.0\.2: until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, .*"
                              r" \(127\.0\.0\.2\)\n")

        status, out, err = admin(server, "ban", "lift", "127.0.0.2")
        self.assertEqual((status, out), (0, "lifted the temporary ban of 127.0.0.2\n"), err)
        self.assertIsNotNone(server.wait_for_line(
            "Admin uid %d: lifted the temporary ban of 127.0.0.2" % os.getuid()))
        self.log_in(server, "127.0.0.2").quit()

        status, out, err = admin(server, "ban", "permanent", "127.0.0.3")
        self.assertEqual(status, 0, err)
        self.assertIsNotNone(server.wait_for_line(
            "Admin uid %d: made the temporary ban of 127.0.0.3 permanent" % os.getuid()))
        status, out, _ = admin(server, "ban", "list")
        self.assertIn("D,127.0.0.3", out)
        self.assertEqual(json.loads(admin(server, "ban", "list", "--temporary", "--json")[1]),
                         [])
        status, _, err = admin(server, "ban", "lift", "127.0.0.9")
        self.assertEqual(status, 1)
        self.assertIn("no temporary ban", err)

    def test_the_log_is_read_and_the_settings_reloaded(self):
        server = self.serve()
        self.log_in(server).quit()
        server.wait_for_line("Disconnected")
        status, out, err = admin(server, "log", "--lines", "5")
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), 5)
        self.assertEqual(lines, server.lines[-5:])

        status, out, err = admin(server, "reload")
        self.assertEqual((status, out), (0, "settings read again\n"), err)
        reload_line = server.wait_for_line("Admin uid %d: reads the settings again" % os.getuid())
        self.assertIsNotNone(reload_line)
        self.assertIsNotNone(server.wait_for_line("Settings read again"))
        self.assertLess(server.lines.index(reload_line),
                        server.lines.index(server.wait_for_line("Settings read again")))

        # A follower gets the backlog, then every new line.
        follower = subprocess.Popen([ADMIN, "log", "--lines", "1", "--follow"],
                                    env=dict(os.environ, HALVIK_HOME=server.home),
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(follower.stdout.close)
        self.addCleanup(follower.wait)
        self.addCleanup(follower.kill)
        self.assertEqual(follower.stdout.readline().rstrip("\n"), server.lines[-1])
        self.log_in(server).quit()
        self.assertIn("Connect to 127.0.0.1", follower.stdout.readline())

    def test_a_peer_of_another_user_is_refused(self):
        if os.getuid() != 0:
            self.skipTest("playing another user needs root")
        server = self.serve()
        # The file's mode would stop the other user first: opened here so the server's own
        # check of the peer is what refuses it.
        os.chmod(server.home, 0o755)
        os.chmod(server.socket, 0o666)
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(reader)
            outcome = b"?"
            try:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(20)
                s.connect(server.socket)
                s.sendall(b'{"halvik-admin": 1}\n{"id": 1, "op": "status"}\n')
                try:
                    outcome = b"got bytes" if s.recv(1024) else b"closed"
                except ConnectionResetError:
                    outcome = b"closed"
            except BaseException as e:  # noqa: B036 - the parent reports it
                outcome = repr(e).encode()
            os.write(writer, outcome)
            os._exit(0)
        os.close(writer)
        with os.fdopen(reader, "rb") as f:
            outcome = f.read()
        os.waitpid(child, 0)
        self.assertEqual(outcome, b"closed")
        self.assertIsNotNone(server.wait_for_line("Admin socket: refused uid 65534 (pid "))
        self.assertEqual(admin(server, "status")[0], 0)

    def test_malformed_clients_get_errors_and_a_wrong_version_is_closed(self):
        server = self.serve()
        client = RawClient(server.socket)
        self.addCleanup(client.close)
        self.assertEqual(client.welcome["halvik-admin"], 1)
        self.assertEqual(client.welcome["server"], "0.96")
        for message, code in ((b"not json\n", "bad-json"), (b"[1]\n", "bad-json"),
                              (b'{"id": 5}\n', "bad-request"),
                              (b'{"id": 6, "op": "no.such"}\n', "unknown-op"),
                              (b'{"id": 7, "op": "sessions.kick", "session": "x"}\n',
                               "bad-request")):
            client.sock.sendall(message)
            reply = client.read()
            self.assertEqual((reply["ok"], reply["error"]["code"]), (False, code), message)
        self.assertEqual(client.ask({"id": 8, "op": "status"})["id"], 8)

        wrong = RawClient(server.socket, hello=False)
        self.addCleanup(wrong.close)
        wrong.send({"halvik-admin": 2})
        self.assertEqual(wrong.read()["error"]["code"], "version")
        self.assertTrue(wrong.closed())

        # Clients past the limit are told so and closed; the ones in are served.
        crowd = [RawClient(server.socket) for _ in range(15)]
        for c in crowd:
            self.addCleanup(c.close)
        extra = RawClient(server.socket, hello=False)
        self.addCleanup(extra.close)
        self.assertEqual(extra.welcome["error"]["code"], "busy")
        self.assertTrue(extra.closed())
        self.assertEqual(crowd[-1].ask({"id": 1, "op": "status"})["ok"], True)

    def test_why_refused_is_asked_of_the_server(self):
        server = self.serve()
        client = RawClient(server.socket)
        self.addCleanup(client.close)
        report = client.ask({"id": 1, "op": "rights", "account": "BOB", "path": "/"})["result"]
        self.assertEqual(report["account"], "bob")
        self.assertEqual([v["command"] for v in report["verdicts"]],
                         ["CWD", "LIST", "RETR", "STOR", "APPE", "DELE", "RNFR", "RNTO", "MKD",
                          "RMD"])
        # The same judgement halvik-admin makes on the files.
        status, out, err = admin(server, "--json", "rights", "bob", "/")
        self.assertEqual(status, 0, err)
        on_files = json.loads(out)
        for verdict in report["verdicts"]:
            self.assertEqual(verdict["allowed"], on_files[verdict["command"]]["allowed"])
            self.assertEqual(verdict["reason"], on_files[verdict["command"]]["reason"])
        reply = client.ask({"id": 2, "op": "rights", "account": "eve", "path": "/"})
        self.assertEqual(reply["error"]["code"], "not-found")
        reply = client.ask({"id": 3, "op": "rights", "account": "bob"})
        self.assertEqual(reply["error"]["code"], "bad-request")

    def test_a_connection_that_never_says_hello_is_dropped(self):
        server = self.serve()
        silent = RawClient(server.socket, hello=False)
        self.addCleanup(silent.close)
        self.assertTrue(silent.closed())
        self.assertIsNotNone(server.wait_for_line(
            "Admin uid %d: dropped: no hello within 10 s" % os.getuid()))

    def test_a_flood_and_a_follower_that_never_reads_are_dropped_and_ftp_goes_on(self):
        server = self.serve()
        ftp = self.log_in(server)
        uid = os.getuid()

        flood = RawClient(server.socket)
        self.addCleanup(flood.close)
        try:
            flood.sock.sendall(b"x" * (10 << 20))
        except (BrokenPipeError, ConnectionResetError):
            pass  # dropped before it was done
        self.assertIsNotNone(server.wait_for_line(
            "Admin uid %d: dropped: a message longer than 65536 bytes" % uid))
        self.assertTrue(flood.closed())
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))

        # A follower with its receive buffer small, which never reads; a storm of log lines
        # from another client's reloads; the follower goes, the other client and FTP stay.
        sleeper = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sleeper.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.addCleanup(sleeper.close)
        sleeper.connect(server.socket)
        sleeper.sendall(b'{"halvik-admin": 1}\n{"id": 1, "op": "log", "follow": true}\n')
        storm = RawClient(server.socket)
        self.addCleanup(storm.close)
        dropped = None
        for batch in range(200):
            for i in range(200):
                storm.send({"id": i, "op": "settings.reload"})
            for i in range(200):
                self.assertEqual(storm.read()["ok"], True)
            dropped = server.wait_for_line("bytes of replies and events unread", timeout=0)
            if dropped is not None:
                break
        self.assertIsNotNone(dropped)
        self.assertRegex(dropped, r"dropped: \d+ bytes of replies and events unread$")
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
        self.assertEqual(storm.ask({"id": 1, "op": "status"})["ok"], True)


if __name__ == "__main__":
    unittest.main()
