"""The logs other programs read: the transfer log in the xferlog form, and the event log through
the fail2ban filter shipped in packaging/, with Debian's fail2ban-regex."""

import datetime
import ftplib
import glob
import io
import os
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import unittest

from harness import Ftpd, drive_form, write

PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../packaging")
FAIL2BAN_FILTER = os.path.join(PACKAGING, "halvik-ftpd.fail2ban.conf")
# Debian's own definitions, which every filter of its filter.d includes.
FAIL2BAN_COMMON = "/etc/fail2ban/filter.d/common.conf"

XFERLOG_TIME = "%a %b %d %H:%M:%S %Y"
XFERLOG_DATE_FIELDS = 5  # "Thu May  2 14:05:09 2024", split on blanks


class FilesHome:
    """A folder of files served to bob (download, upload, subfolders), removed afterwards."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="halvik-e2e-files-")
        test.addCleanup(shutil.rmtree, self.root, True)
        home = drive_form(self.root)
        self.users = "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU______S__\n" % (home, home)

    def path(self, *parts):
        return os.path.join(self.root, *parts)


def log_in(server, source="127.0.0.1", user="bob", password="pw"):
    ftp = ftplib.FTP(source_address=(source, 0))
    ftp.connect("127.0.0.1", server.port, timeout=20)
    ftp.login(user, password)
    return ftp


class TransferLogTest(unittest.TestCase):
    def setUp(self):
        self.files = FilesHome(self)
        write(self.files.path("pub", "a file.bin"), bytes(range(256)) * 40)

    def read_xferlog(self, path):
        with open(path, encoding="utf-8") as f:
            return [line.split() for line in f.read().splitlines()]

    def check_time(self, fields):
        when = datetime.datetime.strptime(" ".join(fields[:XFERLOG_DATE_FIELDS]), XFERLOG_TIME)
        self.assertLess(abs((datetime.datetime.now() - when).total_seconds()), 3600)
        self.assertGreaterEqual(int(fields[XFERLOG_DATE_FIELDS]), 1)

    def test_each_transfer_is_one_line_in_the_xferlog_form(self):
        """Downloads and uploads of two clients, binary and ASCII, complete and cut, each one line
        with every field; a listing none. Blanks in file names become underscores."""
        with Ftpd({"Encryption": "0", "TransferLog": "xferlog"}, users=self.files.users) as server:
            server.wait_ready()
            ftp = log_in(server)
            received = io.BytesIO()
            ftp.retrbinary("RETR pub/a file.bin", received.write)
            self.assertEqual(len(received.getvalue()), 10240)
            ftp.storlines("STOR pub/up load.txt", io.BytesIO(b"one\ntwo\n"))  # TYPE A
            ftp.nlst("pub")
            self.assertIsNotNone(server.wait_for_line("File Upload : "))

            # An upload the client resets after 1000 bytes: a failure.
            ftp.voidcmd("TYPE I")
            data = ftp.transfercmd("STOR pub/cut.bin")
            data.sendall(b"c" * 1000)
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            with self.assertRaises(ftplib.error_temp):
                ftp.voidresp()
            self.assertIsNotNone(server.wait_for_line("Upload Fail of "))
            ftp.quit()

            curl = subprocess.run(["curl", "-s", "--max-time", "20", "-o", os.devnull,
                                   "ftp://bob:pw@127.0.0.1:%d/pub/a%%20file.bin" % server.port])
            self.assertEqual(curl.returncode, 0)
            self.assertEqual(len(server.wait_for_lines("File Send OK", 2)), 2)
            server.stop()
            xferlog = os.path.join(server.home, "xferlog")
            lines = self.read_xferlog(xferlog)
            mode = stat.S_IMODE(os.stat(xferlog).st_mode)

        self.assertEqual(mode, 0o600)
        expected = [
            # bytes, file, type, direction, status
            ("10240", self.files.path("pub", "a_file.bin"), "b", "o", "c"),
            ("10", self.files.path("pub", "up_load.txt"), "a", "i", "c"),
            (None, self.files.path("pub", "cut.bin"), "b", "i", "i"),
            ("10240", self.files.path("pub", "a_file.bin"), "b", "o", "c"),  # curl
        ]
        self.assertEqual(len(lines), len(expected), lines)
        for fields, (size, name, kind, direction, status) in zip(lines, expected):
            with self.subTest(fields=fields):
                self.assertEqual(len(fields), XFERLOG_DATE_FIELDS + 13)
                self.check_time(fields)
                rest = fields[XFERLOG_DATE_FIELDS + 1:]
                self.assertEqual(rest[0], "127.0.0.1")
                if size is not None:
                    self.assertEqual(rest[1], size)
                else:  # what crossed before the reset, at most what was sent
                    self.assertLessEqual(int(rest[1]), 1000)
                self.assertEqual(rest[2:], [name, kind, "_", direction, "r", "bob", "ftp", "0",
                                            "*", status])

    def test_no_transfer_log_unless_one_is_named(self):
        """Absent or empty: no file appears and config.ini stays byte for byte."""
        for setup in ({}, {"TransferLog": ""}):
            with self.subTest(setup=setup):
                settings = {"Encryption": "0"}
                settings.update(setup)
                with Ftpd(settings, users=self.files.users) as server:
                    server.wait_ready()
                    with open(os.path.join(server.home, "config.ini"), "rb") as f:
                        config = f.read()
                    ftp = log_in(server)
                    ftp.retrbinary("RETR pub/a file.bin", lambda _: None)
                    ftp.quit()
                    self.assertIsNotNone(server.wait_for_line("File Send OK"))
                    server.stop()
                    self.assertEqual(sorted(os.listdir(server.home)), ["config.ini", "users.ini"])
                    with open(os.path.join(server.home, "config.ini"), "rb") as f:
                        self.assertEqual(f.read(), config)

    def test_a_transfer_log_that_cannot_be_opened_stops_the_start(self):
        missing = os.path.join(self.files.root, "no such folder", "xferlog")
        # A FIFO would hold the start waiting for a reader; a link would send the lines
        # wherever it points, here into a file of the served folder.
        fifo = self.files.path("fifo")
        os.mkfifo(fifo)
        link = self.files.path("link")
        os.symlink(self.files.path("pub", "a file.bin"), link)
        for value, reason in (("no such folder/xferlog", "No such file or directory"),
                              (missing, "No such file or directory"),
                              (fifo, "not a regular file"), (link, "not a regular file")):
            with self.subTest(value=value):
                with Ftpd({"TransferLog": value}) as server:
                    self.assertEqual(server.wait_exit(), 1)
                    self.assertIn("TransferLog: cannot open", server.stderr())
                    self.assertIn(reason, server.stderr())
                    self.assertIsNone(server.wait_for_line("Server Started", timeout=0))
        with open(self.files.path("pub", "a file.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(256)) * 40)


class EventLogPathTest(unittest.TestCase):
    def test_control_bytes_of_a_path_are_escaped_on_standard_output_and_in_the_file(self):
        """A file name with TAB, ESC, \\x01 and DEL: the upload's lines carry it escaped, the
        backslashes of the path as they are."""
        files = FilesHome(self)
        os.mkdir(files.path("pub"))
        name = "up\tload\x1b[2J\x01\x7f.txt"
        logged = drive_form(files.path("pub")) + "up\\x09load\\x1B[2J\\x01\\x7F.txt"
        with Ftpd({"Encryption": "0", "Log": "1"}, users=files.users) as server:
            server.wait_ready()
            ftp = log_in(server)
            ftp.storbinary("STOR pub/" + name, io.BytesIO(b"text"))
            ftp.quit()
            self.assertIsNotNone(server.wait_for_line("File Upload : "))
            server.stop()
            stdout = list(server.lines)
            daily = []
            for path in glob.glob(os.path.join(server.home, "log-*.log")):
                with open(path, "rb") as f:
                    daily += f.read().decode("utf-8").split("\r\n")
        with open(files.path("pub", name), "rb") as f:
            self.assertEqual(f.read(), b"text")
        for sink, lines in (("stdout", stdout), ("daily", daily)):
            with self.subTest(sink=sink):
                self.assertEqual(len([l for l in lines
                                      if l.endswith("] BOB : Start Upload of " + logged)]), 1,
                                 lines)
                self.assertEqual(len([l for l in lines
                                      if "] BOB : File Upload : %s (" % logged in l]), 1, lines)
                self.assertEqual([l for l in lines if any(c < " " or c == "\x7f" for c in l)],
                                 [])


class Fail2banFilterTest(unittest.TestCase):
    """The filter as fail2ban runs it, over what the real server logged while clients from
    several loopback addresses failed to log in."""

    WRONG_PASSWORD = "127.0.0.2"
    UNKNOWN_ACCOUNT = "127.0.0.3"
    SILENT = "127.0.0.4"
    LOGGED_IN = "127.0.0.5"
    NAME_WITH_AN_ADDRESS = "127.0.0.6"
    ADDRESS_IN_THE_NAME = "127.0.0.9"
    # Names with bytes that end or steer a line, sent raw (ftplib refuses CR in a command), each
    # from an address of its own; the text each sink must carry after "User ".
    # A name with a zero byte is refused whole before anything logs it: the address it carries
    # never reaches a line.
    REFUSED_NAMES = [
        ("127.0.2.1", b"A IP: 10.11.12.13\0X", "10.11.12.13"),
        ("127.0.2.2", b"a IP: 2001:db8::7\0x", "2001:DB8::7"),
    ]
    HOSTILE_NAMES = [
        ("127.0.2.3", b"A IP: 10.11.12.14\rX", "A IP: 10.11.12.14\\x0DX"),
        ("127.0.2.4", b"B\x1b[2J\x01\tC\x7f", "B\\x1B[2J\\x01\\x09C\\x7F"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="halvik-e2e-fail2ban-")
        try:
            cls.logs = cls.write_logs()
            cls.filter = cls.install_filter()
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def install_filter(cls):
        """The filter beside Debian's common.conf, which it includes, as in filter.d."""
        folder = os.path.join(cls.work, "filter.d")
        os.makedirs(folder)
        shutil.copy(FAIL2BAN_COMMON, folder)
        target = os.path.join(folder, "halvik-ftpd.conf")
        shutil.copy(FAIL2BAN_FILTER, target)
        return target

    @classmethod
    def write_logs(cls):
        """Runs the server through every case and keeps its log in the three forms fail2ban
        reads: standard output with AddDate=1, the daily files, and standard output as the
        journal hands it over (host, program and process before the text; the journal's own
        date in front, which this file form needs and the filter never sees in the journal)."""
        files = tempfile.mkdtemp(prefix="halvik-e2e-files-", dir=cls.work)
        home = drive_form(files)
        users = "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D__________\n" % (home, home)
        setup = {"Encryption": "0", "AddDate": "1", "Log": "1", "LoginTimeOut": "1"}
        with Ftpd(setup, users=users) as server:
            server.wait_ready()
            cls.fail_log_ins(server)
            server.stop()
            stdout = list(server.lines)
            daily = []
            for name in sorted(glob.glob(os.path.join(server.home, "log-*.log"))):
                with open(name, encoding="utf-8", newline="") as f:
                    daily.extend(f.read().splitlines())
            pid = server.proc.pid

        # The journal ends a record of standard output at a NUL as at a LF.
        now = datetime.datetime.now().strftime("%Y-%m-%dT%H:%M:%S")
        journal = ["%s %s halvik-ftpd[%d]: %s" % (now, socket.gethostname(), pid, record)
                   for line in stdout for record in line.split("\0")]
        logs = {}
        for name, lines in (("stdout", stdout), ("daily", daily), ("journal", journal)):
            logs[name] = os.path.join(cls.work, name + ".log")
            with open(logs[name], "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines))
        return logs

    @classmethod
    def fail_log_ins(cls, server):
        def refused(source, user, password):
            ftp = ftplib.FTP(source_address=(source, 0))
            ftp.connect("127.0.0.1", server.port, timeout=20)
            try:
                ftp.login(user, password)
                raise AssertionError("%s logged in from %s" % (user, source))
            except ftplib.error_perm:
                pass
            finally:
                ftp.close()

        for _ in range(2):
            refused(cls.WRONG_PASSWORD, "bob", "guess")
        refused(cls.UNKNOWN_ACCOUNT, "nobody", "")
        refused(cls.NAME_WITH_AN_ADDRESS, "x IP: " + cls.ADDRESS_IN_THE_NAME, "guess")
        for source, name, _ in cls.HOSTILE_NAMES + cls.REFUSED_NAMES:
            with socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                          source_address=(source, 0)) as raw, \
                    raw.makefile("rb") as replies:
                replies.readline()  # the banner
                raw.sendall(b"USER " + name + b"\r\n")
                replies.readline()
                raw.sendall(b"PASS guess\r\n")
                # 530, or 503 after a name the server refused whole (one with a zero byte).
                if replies.readline().startswith(b"230"):
                    raise AssertionError("%r logged in from %s" % (name, source))
        with socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                      source_address=(cls.SILENT, 0)) as silent:
            silent.makefile("rb").read()  # until the server closes it
        ftp = log_in(server, cls.LOGGED_IN)
        ftp.quit()
        for fragment in ("Authentification Fail: User NOBODY IP: " + cls.UNKNOWN_ACCOUNT,
                         "IP: " + cls.NAME_WITH_AN_ADDRESS,
                         "Login Time-Out For : " + cls.SILENT,
                         "Client %s Disconnected" % cls.LOGGED_IN) + tuple(
                             "Client %s Disconnected" % source
                             for source, _, _ in cls.HOSTILE_NAMES + cls.REFUSED_NAMES):
            if server.wait_for_line(fragment) is None:
                raise AssertionError("not logged: %s" % fragment)

    def matched_addresses(self, log, datepattern=None):
        command = ["fail2ban-regex", "--out", "ip"]
        if datepattern:
            command += ["--datepattern", datepattern]
        result = subprocess.run(command + [log, self.filter], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(result.stdout.split())

    def test_every_failing_address_is_found_and_no_other(self):
        expected = sorted([self.WRONG_PASSWORD, self.WRONG_PASSWORD, self.UNKNOWN_ACCOUNT,
                           self.NAME_WITH_AN_ADDRESS, self.SILENT] +
                          [source for source, _, _ in self.HOSTILE_NAMES])
        cases = [
            ("standard output with AddDate=1", "stdout", None),
            ("daily file, time only", "daily", None),
            # In the journal the date is the journal's: here it stands in front of the line,
            # where a pattern for it takes it off as the journal reader does.
            ("journal", "journal", "^%Y-%m-%dT%H:%M:%S"),
        ]
        for what, log, datepattern in cases:
            with self.subTest(what):
                self.assertEqual(self.matched_addresses(self.logs[log], datepattern), expected)

    def test_control_bytes_of_a_name_are_escaped_in_every_sink(self):
        """Standard output (read here as Python reads a pipe, which also ends a line at a CR)
        and the daily file, read as bytes: each hostile name whole on its one line, escaped."""
        with open(self.logs["stdout"], encoding="utf-8") as f:
            stdout = f.read().splitlines()
        with open(self.logs["daily"], encoding="utf-8") as f:
            daily = f.read().splitlines()
        for source, _, logged in self.HOSTILE_NAMES:
            line = "Authentification Fail: User %s IP: %s" % (logged, source)
            for sink, lines in (("stdout", stdout), ("daily", daily)):
                with self.subTest(sink=sink, source=source):
                    found = [l for l in lines if l.endswith("] " + line)]
                    self.assertEqual(len(found), 1, [l for l in lines if source in l])
        for sink, lines in (("stdout", stdout), ("daily", daily)):
            with self.subTest(sink=sink):
                self.assertEqual([l for l in lines if any(c < " " or c == "\x7f" for c in l)],
                                 [])
                for _, _, typed in self.REFUSED_NAMES:
                    self.assertEqual([l for l in lines if typed in l.upper()], [])

    def test_logs_hold_what_the_filter_must_pass_over(self):
        """The log does hold a successful log-in and an address typed in a name, which the
        filter found no match in above."""
        with open(self.logs["stdout"], encoding="utf-8") as f:
            text = f.read()
        self.assertIn("User BOB Connected", text)
        self.assertIn("Client %s Disconnected" % self.LOGGED_IN, text)
        self.assertIn("IP: %s IP: %s" % (self.ADDRESS_IN_THE_NAME, self.NAME_WITH_AN_ADDRESS),
                      text)


if __name__ == "__main__":
    unittest.main()
