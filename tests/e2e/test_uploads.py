"""Where uploads write until they succeed (UploadMode), against halvik-ftpd with real clients
(ftplib, curl, lftp): a cut or failed upload never leaves half a file in the target's place,
the temporary file is never seen or reached through FTP, resumable partials are continued, and
what a killed server leaves."""

import ftplib
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import Ftpd, drive_form, write

RESERVED = ".~halvik-"
OLD = b"old whole file\n" * 1000


def reserved_names(folder):
    return sorted(n for n in os.listdir(folder) if n.lower().startswith(RESERVED))


def wait_until(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.01)
    raise AssertionError("gave up waiting")


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


def reset(sock):
    """Ends a connection with a reset: the cut of a connection that broke."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class UploadTestBase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-uploads-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "ftp")
        os.makedirs(self.home)
        self.program = os.path.join(self.root, "program")
        os.makedirs(self.program)

    def users(self, extra=""):
        drive = drive_form(self.home)
        return ("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU_EM_Y_S__\n%s"
                "[eve]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU_EM_Y_S__\n"
                % (drive, drive, extra, drive, drive))

    def serve(self, mode, extra_users="", setup=None):
        settings = {"Encryption": "0", "UploadMode": None if mode is None else str(mode)}
        settings.update(setup or {})
        server = Ftpd(setup=settings, users=self.users(extra_users), home=self.program)
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        return server

    def ftp(self, server, user="bob"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login(user, "pw")
        self.addCleanup(ftp.close)
        return ftp

    def path(self, name):
        return os.path.join(self.home, name)

    def landed(self, mode, name, count):
        """Waits until count bytes of the running upload to name are on disk."""
        if mode == 0:
            wait_until(lambda: size_of(self.path(name)) == count)
        else:
            wait_until(lambda: [size_of(os.path.join(self.home, n))
                                for n in reserved_names(self.home)] == [count])


class CutUploadTest(UploadTestBase):
    def test_a_cut_upload_over_an_existing_file_per_mode(self):
        half = b"n" * 50000
        # mode, what the target holds after the cut, whether a reserved file stays
        for mode, target, kept in ((0, half, False), (1, OLD, False), (2, OLD, True),
                                   (None, OLD, False)):
            with self.subTest(mode=mode):
                write(self.path("doc.pdf"), OLD)
                for name in reserved_names(self.home):
                    os.unlink(os.path.join(self.home, name))
                server = self.serve(mode)
                ftp = self.ftp(server)
                data = ftp.transfercmd("STOR doc.pdf")
                data.sendall(half)
                self.landed(1 if mode is None else mode, "doc.pdf", len(half))
                reset(data)
                with self.assertRaises(ftplib.error_temp) as cut:
                    ftp.voidresp()
                self.assertTrue(str(cut.exception).startswith("426 "), cut.exception)
                with open(self.path("doc.pdf"), "rb") as f:
                    self.assertEqual(f.read(), target)
                self.assertEqual(len(reserved_names(self.home)), 1 if kept else 0)
                self.assertIsNotNone(server.wait_for_line("Upload Fail of "))
                server.stop()

    def test_a_stalled_or_aborted_upload_leaves_the_target_as_it_was(self):
        # mode, how it ends, reserved files left
        for mode, end, kept in ((1, "time-out", 0), (2, "time-out", 1), (1, "ABOR", 0),
                                (2, "ABOR", 1)):
            with self.subTest(mode=mode, end=end):
                write(self.path("stall.bin"), OLD)
                for name in reserved_names(self.home):
                    os.unlink(os.path.join(self.home, name))
                server = self.serve(mode, setup={"DataTimeOut": "1"})
                ftp = self.ftp(server)
                data = ftp.transfercmd("STOR stall.bin")
                data.sendall(b"s" * 4000)
                self.landed(mode, "stall.bin", 4000)
                if end == "ABOR":
                    ftp.sock.sendall(b"ABOR\r\n")
                with self.assertRaises(ftplib.error_temp) as failed:
                    ftp.voidresp()
                self.assertTrue(str(failed.exception).startswith("426 "), failed.exception)
                data.close()
                with open(self.path("stall.bin"), "rb") as f:
                    self.assertEqual(f.read(), OLD)
                self.assertEqual(len(reserved_names(self.home)), kept)
                server.stop()

    def test_the_temporary_file_is_hidden_and_refused_to_every_command(self):
        write(self.path("seen.txt"), OLD)
        server = self.serve(1)
        writer, watcher = self.ftp(server), self.ftp(server, "eve")
        data = writer.transfercmd("STOR seen.txt")
        data.sendall(b"x" * 7000)
        self.landed(1, "seen.txt", 7000)
        (temporary,) = reserved_names(self.home)
        for listing in ("NLST", "LIST", "NLST -a", "LIST -a", "MLSD"):
            lines = []
            watcher.retrlines(listing, lines.append)
            self.assertFalse([l for l in lines if RESERVED in l.lower()], listing)
            self.assertTrue([l for l in lines if "seen.txt" in l], listing)
        watcher.sendcmd("TYPE I")
        self.assertEqual(watcher.size("seen.txt"), len(OLD))  # the old file, whole
        for name in (temporary, temporary.upper(), "sub/../" + temporary, RESERVED + "x"):
            # CWD of a name with "~" in it leads home, as it always has: never into the name.
            try:
                watcher.sendcmd("CWD " + name)
            except ftplib.error_perm:
                pass
            self.assertNotIn(RESERVED, watcher.pwd().lower())
            for command in ("SIZE", "MDTM", "MLST", "DELE", "RNFR", "MKD", "RMD"):
                with self.subTest(name=name, command=command):
                    with self.assertRaises(ftplib.error_perm):
                        watcher.sendcmd("%s %s" % (command, name))
            for command in ("RETR", "STOR", "APPE"):
                with self.subTest(name=name, command=command):
                    with self.assertRaises(ftplib.all_errors):
                        conn = watcher.transfercmd("%s %s" % (command, name))
                        conn.close()
                        watcher.voidresp()
        self.assertEqual(reserved_names(self.home), [temporary])
        data.sendall(b"y" * 3000)
        data.close()
        self.assertEqual(writer.voidresp(), "226 File received ok")
        with open(self.path("seen.txt"), "rb") as f:
            self.assertEqual(f.read(), b"x" * 7000 + b"y" * 3000)
        self.assertEqual(reserved_names(self.home), [])

    def test_curl_killed_midway_leaves_the_old_file_and_a_watcher_never_sees_half(self):
        new = os.urandom(3 << 20)
        source = os.path.join(self.root, "new.bin")
        write(source, new)
        write(self.path("scan.bin"), OLD)
        server = self.serve(1)
        seen = set()
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                try:
                    with open(self.path("scan.bin"), "rb") as f:
                        content = f.read()
                    seen.add("old" if content == OLD else "new" if content == new else "other")
                except FileNotFoundError:
                    seen.add("missing")

        watcher = threading.Thread(target=watch)
        watcher.start()
        self.addCleanup(stop.set)
        url = "ftp://bob:pw@127.0.0.1:%d/scan.bin" % server.port
        curl = subprocess.Popen(["curl", "-sS", "--limit-rate", "500k", "-T", source, url],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: any(size_of(os.path.join(self.home, n)) > 0
                                   for n in reserved_names(self.home)))
        finally:
            curl.kill()
            curl.wait()
        self.assertIsNotNone(server.wait_for_line("Upload Fail of "))
        wait_until(lambda: reserved_names(self.home) == [])
        # The whole upload goes through the same way, and replaces it in one step.
        self.assertEqual(subprocess.run(["curl", "-sS", "-T", source, url]).returncode, 0)
        stop.set()
        watcher.join()
        with open(self.path("scan.bin"), "rb") as f:
            self.assertEqual(f.read(), new)
        self.assertLessEqual(seen, {"old", "new"})


class ResumeTest(UploadTestBase):
    def cut_upload(self, server, name, content):
        ftp = self.ftp(server)
        data = ftp.transfercmd("STOR " + name)
        data.sendall(content)
        self.landed(2, name, len(content))
        reset(data)
        with self.assertRaises(ftplib.error_temp):
            ftp.voidresp()

    def test_a_cut_upload_is_resumed_by_the_same_account(self):
        whole = os.urandom(200000)
        source = os.path.join(self.root, "whole.bin")
        write(source, whole)
        server = self.serve(2)
        url = "ftp://bob:pw@127.0.0.1:%d/" % server.port
        resumers = [
            ("curl -C - (SIZE, APPE)", ["curl", "-sS", "-C", "-", "-T", source, url + "c.bin"]),
            ("lftp put -c (SIZE, REST, STOR)",
             ["lftp", "-c", "set cmd:fail-exit yes; set net:max-retries 1; open %s; "
              "put -c -O / %s -o l.bin" % (url, source)]),
        ]
        for what, command in resumers:
            with self.subTest(what):
                name = command[-1].rsplit("/", 1)[-1] if "curl" in what else "l.bin"
                self.cut_upload(server, name, whole[:80000])
                self.assertFalse(os.path.exists(self.path(name)))
                # The same account is told where it stopped; another account is not.
                self.assertEqual(self.ftp(server).size(name), 80000)
                with self.assertRaises(ftplib.error_perm):
                    self.ftp(server, "eve").size(name)
                self.assertEqual(subprocess.run(command, stdout=subprocess.DEVNULL).returncode, 0)
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(), whole)
                self.assertEqual(reserved_names(self.home), [])
        self.assertIsNotNone(server.wait_for_line("File Upload : "))

    def test_a_fresh_stor_starts_the_partial_anew_and_appe_in_place_continues_a_file(self):
        server = self.serve(2)
        self.cut_upload(server, "f.bin", b"a" * 5000)
        ftp = self.ftp(server)
        ftp.storbinary("STOR f.bin", _bytes(b"b" * 100))
        with open(self.path("f.bin"), "rb") as f:
            self.assertEqual(f.read(), b"b" * 100)
        self.assertEqual(reserved_names(self.home), [])
        ftp.storbinary("APPE f.bin", _bytes(b"c" * 10))  # no partial: the file itself
        with open(self.path("f.bin"), "rb") as f:
            self.assertEqual(f.read(), b"b" * 100 + b"c" * 10)


def _bytes(data):
    import io
    return io.BytesIO(data)


class PlacementTest(UploadTestBase):
    def test_what_each_mode_leaves_after_a_success(self):
        for mode in (0, 1, 2):
            with self.subTest(mode=mode):
                write(self.path("kept.txt"), OLD)
                os.chmod(self.path("kept.txt"), 0o640)
                for name in ("new.txt", "empty.txt"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                server = self.serve(mode)
                ftp = self.ftp(server)
                ftp.storbinary("STOR kept.txt", _bytes(b"replaced"))
                ftp.storbinary("STOR new.txt", _bytes(b"brand new"))
                ftp.storbinary("STOR empty.txt", _bytes(b""))
                ftp.storbinary("APPE new.txt", _bytes(b"!"))
                with open(self.path("kept.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"replaced")
                self.assertEqual(os.stat(self.path("kept.txt")).st_mode & 0o777, 0o640)
                with open(self.path("new.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"brand new!")
                umask = os.umask(0)
                os.umask(umask)
                self.assertEqual(os.stat(self.path("new.txt")).st_mode & 0o777, 0o666 & ~umask)
                self.assertEqual(size_of(self.path("empty.txt")), 0)
                self.assertEqual(reserved_names(self.home), [])
                server.stop()

    def test_a_read_only_target_is_refused_in_every_mode(self):
        write(self.path("ro.txt"), OLD)
        os.chmod(self.path("ro.txt"), 0o444)
        if os.access(self.path("ro.txt"), os.W_OK):
            self.skipTest("root writes read-only files")
        for mode in (0, 1, 2):
            with self.subTest(mode=mode):
                server = self.serve(mode)
                with self.assertRaises(ftplib.error_temp):
                    self.ftp(server).storbinary("STOR ro.txt", _bytes(b"over"))
                with open(self.path("ro.txt"), "rb") as f:
                    self.assertEqual(f.read(), OLD)
                self.assertEqual(reserved_names(self.home), [])
                server.stop()


class KilledServerTest(UploadTestBase):
    def test_what_a_killed_server_leaves_and_the_next_start_finds(self):
        half = b"h" * 30000
        # mode, the target after the kill, reserved files left (hidden)
        for mode, target, left in ((0, half, 0), (1, OLD, 1), (2, OLD, 1)):
            with self.subTest(mode=mode):
                write(self.path("t.bin"), OLD)
                for name in reserved_names(self.home):
                    os.unlink(os.path.join(self.home, name))
                server = self.serve(mode)
                ftp = self.ftp(server)
                data = ftp.transfercmd("STOR t.bin")
                data.sendall(half)
                self.landed(mode, "t.bin", len(half))
                server.stop(signal.SIGKILL)
                data.close()
                with open(self.path("t.bin"), "rb") as f:
                    self.assertEqual(f.read(), target)
                self.assertEqual(len(reserved_names(self.home)), left)
                # The next start leaves them where they are, out of every listing; a mode-2
                # partial is still there to resume.
                server = self.serve(mode)
                ftp = self.ftp(server)
                self.assertFalse([n for n in ftp.nlst("-a") if RESERVED in n.lower()])
                self.assertEqual(len(reserved_names(self.home)), left)
                ftp.sendcmd("TYPE I")
                self.assertEqual(ftp.size("t.bin"), len(half) if mode == 2 else len(target))
                server.stop()


class LimitTest(UploadTestBase):
    def test_max_file_size_stops_at_the_limit_and_not_one_byte_before(self):
        mib = 1 << 20
        for mode, left in ((1, []), (2, []), (0, ["over.bin"])):
            with self.subTest(mode=mode):
                for name in os.listdir(self.home):
                    os.unlink(os.path.join(self.home, name))
                server = self.serve(mode, extra_users="MaxFileSize=1\n")
                ftp = self.ftp(server)
                self.assertEqual(ftp.storbinary("STOR exact.bin", _bytes(b"e" * mib)),
                                 "226 File received ok")
                with self.assertRaises(ftplib.error_perm) as over:
                    ftp.storbinary("STOR over.bin", _bytes(b"o" * (mib + 1)))
                self.assertEqual(str(over.exception), "552 Storage allocation exceeded; the "
                                 "file would pass 1048576 bytes.")
                with self.assertRaises(ftplib.error_perm):
                    ftp.storbinary("APPE exact.bin", _bytes(b"+"))
                self.assertEqual(size_of(self.path("exact.bin")), mib)
                self.assertEqual(sorted(set(os.listdir(self.home)) - {"exact.bin"}), left)
                self.assertIsNotNone(server.wait_for_line("Upload stopped: the file would pass"))
                # Another account has no limit.
                self.ftp(server, "eve").storbinary("STOR big.bin", _bytes(b"b" * (mib + 1)))
                self.assertEqual(size_of(self.path("big.bin")), mib + 1)
                server.stop()

    def test_min_free_space_refuses_before_the_150(self):
        server = self.serve(1, setup={"MinFreeSpace": str(1 << 30)})
        ftp = self.ftp(server)
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.storbinary("STOR f.bin", _bytes(b"f"))
        self.assertEqual(str(refused.exception),
                         "452 Insufficient storage space; %d bytes must stay free on the disk."
                         % (1 << 50))
        self.assertEqual(os.listdir(self.home), [])
        self.assertEqual(ftp.sendcmd("NOOP"), "200 NOOP Command okay.")


ENV_SCRIPT = """import os, sys
name = os.path.join(sys.argv[1], os.environ["HALVIK_FTP_PATH"].replace("/", "_") + ".env")
with open(name + ".tmp", "w") as f:
    for key in sorted(k for k in os.environ if k.startswith("HALVIK_")):
        f.write("%s=%s\\n" % (key, os.environ[key]))
os.rename(name + ".tmp", name)
print("wrote", name)
"""


class UploadActionTest(UploadTestBase):
    def setUp(self):
        super().setUp()
        self.script = os.path.join(self.root, "facts.py")
        write(self.script, ENV_SCRIPT.encode())
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out)

    def action(self, out):
        return "'%s' '%s' '%s'" % (sys.executable, self.script, out)

    def facts(self, name):
        path = os.path.join(self.out, name + ".env")
        wait_until(lambda: os.path.exists(path))
        with open(path) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f)

    def test_an_action_gets_the_facts_and_the_accounts_own_wins(self):
        own = os.path.join(self.root, "own")
        os.makedirs(own)
        # The server's own HALVIK_* variables never reach an action: each it sees is a fact.
        os.environ["HALVIK_SHA256"] = "inherited, never passed on"
        self.addCleanup(os.environ.pop, "HALVIK_SHA256")
        server = self.serve(1, extra_users="UploadAction=%s\n" % self.action(own),
                            setup={"UploadAction": self.action(self.out),
                                   "UploadActionsAtOnce": "1"})  # one after the other
        eve = self.ftp(server, "eve")
        eve.storbinary("STOR scan 1.pdf", _bytes(b"%PDF" * 10))
        eve.storbinary("APPE scan 1.pdf", _bytes(b"!"))
        self.assertIsNotNone(server.wait_for_lines("Upload action ", 2))
        facts = self.facts("scan 1.pdf")
        self.assertEqual(facts, {
            "HALVIK_ACCOUNT": "eve", "HALVIK_PATH": self.path("scan 1.pdf"),
            "HALVIK_FTP_PATH": "scan 1.pdf", "HALVIK_SIZE": "41",
            "HALVIK_ADDRESS": "127.0.0.1"})
        self.ftp(server).storbinary("STOR mine.txt", _bytes(b"b"))
        wait_until(lambda: os.path.exists(os.path.join(own, "mine.txt.env")))
        self.assertFalse(os.path.exists(os.path.join(self.out, "mine.txt.env")))
        line = server.wait_for_line("mine.txt: exit 0")
        self.assertIn("Upload action %s for %s: exit 0: wrote " % (sys.executable,
                                                                 self.path("mine.txt")), line)
        # A failed upload runs nothing.
        data = self.ftp(server, "eve").transfercmd("STOR cut.bin")
        data.sendall(b"c" * 1000)
        self.landed(1, "cut.bin", 1000)
        reset(data)
        self.assertIsNotNone(server.wait_for_line("Upload Fail of "))
        self.assertEqual(len(server.wait_for_lines("Upload action ", 3)), 3)
        self.assertFalse(os.path.exists(os.path.join(self.out, "cut.bin.env")))

    def test_a_failing_or_slow_action_costs_the_server_nothing(self):
        failing = "'%s' -c 'print(\"bad\\x1b[2J\\nsecond\"); raise SystemExit(3)'" % (
            sys.executable)
        server = self.serve(1, extra_users="UploadAction=sleep 100\n",
                            setup={"UploadAction": failing, "UploadActionTimeOut": "1"})
        bob, eve = self.ftp(server), self.ftp(server, "eve")
        bob.storbinary("STOR slow.bin", _bytes(b"s"))
        eve.storbinary("STOR failing.bin", _bytes(b"f"))
        # Answered while the slow action still runs: it waits on nobody.
        self.assertEqual(eve.sendcmd("NOOP"), "200 NOOP Command okay.")
        self.assertEqual(bob.sendcmd("NOOP"), "200 NOOP Command okay.")
        self.assertIsNone(next((l for l in server.lines if "stopped after" in l), None))
        self.assertIn("for %s: exit 3: bad\\x1B[2J | second" % self.path("failing.bin"),
                      server.wait_for_line("failing.bin: exit"))
        self.assertIsNotNone(server.wait_for_line(
            "Upload action sleep for %s: stopped after 1 s" % self.path("slow.bin")))
        with open(self.path("slow.bin"), "rb") as f:
            self.assertEqual(f.read(), b"s")
        self.assertEqual(bob.sendcmd("NOOP"), "200 NOOP Command okay.")

    def test_a_webhook_receives_the_facts(self):
        received = []

        class Hook(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                received.append((self.path, self.headers["Content-Type"], json.loads(body)))
                self.send_response(202)
                self.end_headers()
                self.wfile.write(b"taken\n")

            def log_message(self, *args):
                pass

        hook = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hook)
        self.addCleanup(hook.server_close)
        threading.Thread(target=hook.serve_forever, daemon=True).start()
        self.addCleanup(hook.shutdown)
        url = "http://127.0.0.1:%d/hook" % hook.server_address[1]
        server = self.serve(2, setup={"UploadWebhook": url})
        self.ftp(server).storbinary("STOR cam.mp4", _bytes(b"v" * 1234))
        self.assertIn(": HTTP 202: taken", server.wait_for_line("Upload webhook " + url))
        self.assertEqual(received, [("/hook", "application/json", {
            "account": "bob", "path": self.path("cam.mp4"), "ftp_path": "cam.mp4",
            "size": 1234, "address": "127.0.0.1"})])

    def test_settings_that_do_not_load_name_their_key(self):
        for key, value, message in (
                ("UploadAction", "prog 'open", "UploadAction: a quote is left open"),
                ("UploadWebhook", "ftp://x/", "UploadWebhook: an http or https address"),
                ("UploadMode", "3", "UploadMode: 0, 1 or 2 expected"),
                ("UploadActionsAtOnce", "0", "UploadActionsAtOnce: 1 or more expected")):
            with self.subTest(key=key), Ftpd(setup={key: value}) as server:
                self.assertEqual(server.wait_exit(), 1)
                self.assertIn(message, server.stderr())

if __name__ == "__main__":
    unittest.main()
