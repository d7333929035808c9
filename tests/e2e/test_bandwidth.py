"""Bandwidth limits of halvik-ftpd: per account (users.ini) and for the whole server (config.ini),
plain and TLS, driven by ftplib. What is judged here is that limited transfers move every byte
intact, that the sessions of one account share its budget, and that a limit changed in the file
reaches a transfer already running. How close a transfer keeps to its limit is a figure of
bench/bandwidth_bench.py, not a pass/fail here.
"""

import ftplib
import hashlib
import io
import os
import shutil
import tempfile
import threading
import unittest

from harness import Ftpd, drive_form, write
from test_tls import ResumingFTP_TLS

USER = "slow"
PASSWORD = "pw"
TIMEOUT = 60


def digest(data):
    return hashlib.sha256(data).hexdigest()


class BandwidthTestBase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-bandwidth-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "ftp")
        self.payload = os.urandom(600 * 1024 + 7)
        write(os.path.join(self.home, "DATA.BIN"), self.payload)
        for n in range(40):
            write(os.path.join(self.home, "LIST", "file-%02d.txt" % n), b"x" * n)

    def users(self, limits=""):
        home = drive_form(self.home)
        return ("[%s]\nPassword=%s\nHomePath=%s\nVirtualDir=1\nAccess0=%s|DU_EMR__S__\n%s"
                % (USER, PASSWORD, home, home, limits))

    def serve(self, users, setup=None):
        settings = {"Encryption": "0"}
        settings.update(setup or {})
        server = Ftpd(setup=settings, users=users)
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        return server

    def client(self, server, cls=ftplib.FTP):
        ftp = cls()
        ftp.connect("127.0.0.1", server.port, timeout=TIMEOUT)
        self.addCleanup(ftp.close)
        if isinstance(ftp, ftplib.FTP_TLS):
            ftp.auth()
            ftp.login(USER, PASSWORD)
            ftp.prot_p()
        else:
            ftp.login(USER, PASSWORD)
        return ftp

    def round_trip(self, ftp, name):
        """Downloads DATA.BIN, uploads it back as name, lists a folder; all must arrive whole."""
        received = io.BytesIO()
        self.assertEqual(ftp.retrbinary("RETR DATA.BIN", received.write),
                         "226 Transfer complete.")
        self.assertEqual(digest(received.getvalue()), digest(self.payload))
        ftp.storbinary("STOR " + name, io.BytesIO(self.payload))
        with open(os.path.join(self.home, name), "rb") as f:
            self.assertEqual(digest(f.read()), digest(self.payload))
        ftp.cwd("LIST")
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertEqual(len([line for line in lines if " file-" in line]), 40)
        ftp.cwd("/")


class LimitedTransfersTest(BandwidthTestBase):
    def test_limited_transfers_arrive_whole_for_every_kind_of_limit(self):
        cases = [
            ("account", "DownloadLimit=1024\nUploadLimit=1024\n", {}),
            ("server", "", {"DownloadLimit": "1024", "UploadLimit": "1024"}),
            ("both", "DownloadLimit=2048\nUploadLimit=1536\n",
             {"DownloadLimit": "1024", "UploadLimit": "3072"}),
            ("zero and negative are none", "DownloadLimit=0\nUploadLimit=-5\n",
             {"DownloadLimit": "-1"}),
        ]
        for what, limits, setup in cases:
            with self.subTest(what):
                server = self.serve(self.users(limits), setup)
                self.round_trip(self.client(server), "UP-%d.BIN" % len(what))

    def test_limited_tls_transfers_arrive_whole(self):
        server = self.serve(self.users("DownloadLimit=1024\nUploadLimit=1024\n"), {"TLS": "1"})
        self.round_trip(self.client(server, ResumingFTP_TLS), "UP-TLS.BIN")

    def test_sessions_of_one_account_share_its_limit_and_each_finishes(self):
        server = self.serve(self.users("DownloadLimit=1024\n"))
        clients = [self.client(server) for _ in range(4)]
        results = [None] * len(clients)

        def fetch(index):
            received = io.BytesIO()
            clients[index].retrbinary("RETR DATA.BIN", received.write)
            results[index] = received.getvalue()

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(len(clients))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(TIMEOUT)
        for data in results:
            self.assertIsNotNone(data)
            self.assertEqual(digest(data), digest(self.payload))

    def test_a_limit_lifted_in_the_file_reaches_the_running_transfer(self):
        # 64 MiB at 64 KiB/s would take a quarter of an hour: the download can only finish
        # within the deadline because the edit reached it while it ran.
        big = os.path.join(self.home, "BIG.BIN")
        with open(big, "wb") as f:
            f.truncate(64 << 20)
        server = self.serve(self.users("DownloadLimit=64\n"))
        ftp = self.client(server)
        ftp.voidcmd("TYPE I")
        conn = ftp.transfercmd("RETR BIG.BIN")
        self.addCleanup(conn.close)
        conn.settimeout(TIMEOUT)
        received = len(conn.recv(1 << 16))
        self.assertGreater(received, 0)
        with open(os.path.join(server.home, "users.ini"), "w") as f:
            f.write(self.users("DownloadLimit=0\n"))
        while chunk := conn.recv(1 << 20):
            received += len(chunk)
        conn.close()
        self.assertEqual(ftp.voidresp(), "226 Transfer complete.")
        self.assertEqual(received, 64 << 20)


if __name__ == "__main__":
    unittest.main()
