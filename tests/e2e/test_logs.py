"""The logs other programs read: the transfer log in the xferlog form."""

import datetime
import ftplib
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
        for value in ("no such folder/xferlog", missing):
            with self.subTest(value=value):
                with Ftpd({"TransferLog": value}) as server:
                    self.assertEqual(server.wait_exit(), 1)
                    self.assertIn("TransferLog: cannot open", server.stderr())
                    self.assertIn("No such file or directory", server.stderr())
                    self.assertIsNone(server.wait_for_line("Server Started", timeout=0))


if __name__ == "__main__":
    unittest.main()
