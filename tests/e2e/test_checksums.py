"""Checksums (HASH, XCRC, XMD5, XSHA1, XSHA256), file times (MFMT, MFF), AVBL and CLNT, driven by
real clients (ftplib, rclone) against halvik-ftpd on loopback; digests are compared with what
sha256sum, sha1sum, md5sum and Python's zlib.crc32 say of the same files.

Drive C: is the host root, so a folder /tmp/x appears to the server as C:\\tmp\\x\\.
"""

import ftplib
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
import zlib

from harness import Ftpd, drive_form, write

TIMEOUT = 60
GIB = 1 << 30
TOOLS = {"SHA-256": "sha256sum", "SHA-1": "sha1sum", "MD5": "md5sum"}
COMMANDS = {"SHA-256": "XSHA256", "SHA-1": "XSHA1", "MD5": "XMD5", "CRC32": "XCRC"}


def tool_digest(algorithm, path):
    """The digest as the system's tool (or zlib for CRC32) gives it, in lower case."""
    if algorithm == "CRC32":
        crc = 0
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 22), b""):
                crc = zlib.crc32(block, crc)
        return "%08x" % crc
    done = subprocess.run([TOOLS[algorithm], path], capture_output=True, text=True, check=True)
    return done.stdout.split()[0]


def sparse(path, size, tail=b""):
    """A file of size bytes, zeros (holes) but for tail at its end."""
    with open(path, "wb") as f:
        f.truncate(size - len(tail))
        f.seek(size - len(tail))
        f.write(tail)


class Raw:
    """A control connection whose replies are read one line at a time, for pipelined commands."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.file = self.sock.makefile("rb")
        self.line()
        self.send("USER bob")
        self.line()
        self.send("PASS pw")
        assert self.line().startswith("230 ")

    def send(self, *lines):
        self.sock.sendall(b"".join(l.encode() + b"\r\n" for l in lines))

    def line(self):
        return self.file.readline().decode().rstrip("\r\n")

    def close(self):
        self.file.close()
        self.sock.close()


class ChecksumTest(unittest.TestCase):
    """bob may download and upload below his home but for SECRET (no access) and RO (download
    only); OUT.TXT lies outside the home."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="halvik-sum-")
        cls.home = os.path.join(cls.root, "home")
        write(os.path.join(cls.home, "empty.bin"), b"")
        write(os.path.join(cls.home, "one.bin"), b"x")
        write(os.path.join(cls.home, "text file.txt"), b"some text\n" * 100)
        write(os.path.join(cls.home, "SECRET", "C.TXT"), b"secret")
        write(os.path.join(cls.home, "RO", "R.TXT"), b"read only")
        write(os.path.join(cls.root, "OUT.TXT"), b"outside")
        # Above 4 GiB, with bytes at its end that a wrong 32-bit offset would never reach.
        cls.big = os.path.join(cls.home, "big.bin")
        sparse(cls.big, 4 * GIB + (1 << 20), tail=b"the end of a large file")
        with open(cls.big, "r+b") as f:
            f.seek(4 * GIB - 5)
            f.write(b"across 4 GiB")
        home = drive_form(cls.home)
        cls.users = ("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU_E_R__S__\n"
                     "Access1=%sSECRET\\|__A_____S__\nAccess2=%sRO\\|D_______S__\n"
                     % (home, home, home, home))
        cls.server = Ftpd(setup={"Encryption": "0", "Log": "1"}, users=cls.users)
        cls.server.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        shutil.rmtree(cls.root, True)

    def ftp(self, server=None):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", (server or self.server).port, timeout=TIMEOUT)
        ftp.login("bob", "pw")
        self.addCleanup(ftp.close)
        return ftp

    def test_digests_agree_with_the_tools(self):
        ftp = self.ftp()
        for name in ("empty.bin", "one.bin", "text file.txt"):
            path = os.path.join(self.home, name)
            size = os.path.getsize(path)
            for algorithm, command in COMMANDS.items():
                with self.subTest(name=name, algorithm=algorithm):
                    expected = tool_digest(algorithm, path)
                    self.assertEqual(ftp.sendcmd("OPTS HASH " + algorithm), "200 " + algorithm)
                    self.assertEqual(ftp.sendcmd("HASH " + name),
                                     "213 %s 0-%d %s %s" % (algorithm, size, expected, name))
                    self.assertEqual(ftp.sendcmd('%s "%s"' % (command, name)),
                                     "250 " + expected.upper())

    def test_ranges_beyond_4_gib(self):
        """Offsets above 4 GiB for every algorithm, over the bytes that lie there; a whole file of
        that size takes more than a test's seconds to read the first time (its holes fill the page
        cache), so bench/hash_bench.py checks whole files above 4 GiB against the tools."""
        ftp = self.ftp()
        size = os.path.getsize(self.big)
        for start, end in ((4 * GIB + 7, size), (4 * GIB - 5, 4 * GIB + 5), (size, size)):
            with open(self.big, "rb") as f:
                f.seek(start)
                piece = f.read(end - start)
            for algorithm, command in COMMANDS.items():
                with self.subTest(start=start, algorithm=algorithm):
                    expected = ("%08x" % zlib.crc32(piece) if algorithm == "CRC32" else
                                hashlib.new(algorithm.replace("-", "").lower(), piece).hexdigest())
                    self.assertEqual(ftp.sendcmd("%s big.bin %d %d" % (command, start, end)),
                                     "250 " + expected.upper())
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("XCRC big.bin 0 %d" % (size + 1))
        self.assertEqual(str(refused.exception), "501 'big.bin': invalid range.")

    def test_only_files_the_account_may_download(self):
        ftp = self.ftp()
        outside = drive_form(os.path.join(self.root, "OUT.TXT"))
        for command in ("HASH SECRET/C.TXT", "XSHA256 SECRET/C.TXT", "XCRC " + outside,
                        "HASH " + outside, "HASH missing.bin", "HASH SECRET", "HASH RO"):
            with self.subTest(command=command):
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.sendcmd(command)
                # A folder, hidden or not, answers as a missing file does.
                self.assertRegex(str(refused.exception), r"^550 .*no such file or directory\.$")
        # Read-only is enough for a checksum; no transfer is logged for it.
        self.assertTrue(ftp.sendcmd("XMD5 RO/R.TXT").startswith("250 "))
        self.assertFalse(any("Start Download" in line and "R.TXT" in line
                             for line in self.server.lines))

    def test_hash_max_size_caps_what_is_read(self):
        root = tempfile.mkdtemp(prefix="halvik-cap-")
        self.addCleanup(shutil.rmtree, root, True)
        sparse(os.path.join(root, "mib.bin"), 1 << 20)
        sparse(os.path.join(root, "over.bin"), (1 << 20) + 1)
        home = drive_form(root)
        server = Ftpd(setup={"Encryption": "0", "HashMaxSize": "1"},
                      users="[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D_______S__\n"
                      % (home, home))
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        ftp = self.ftp(server)
        self.assertTrue(ftp.sendcmd("HASH mib.bin").startswith("213 SHA-256 0-1048576 "))
        for command in ("HASH over.bin", "XCRC over.bin"):
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.sendcmd(command)
            self.assertEqual(str(refused.exception),
                             "550 '%sover.bin': too large to hash (HashMaxSize 1 MiB)." % home)
        self.assertTrue(ftp.sendcmd("XCRC over.bin 1 1048577").startswith("250 "))

    def test_opts_hash_selects_and_feat_marks(self):
        ftp = self.ftp()
        self.assertIn(" HASH SHA-256*;SHA-1;MD5;CRC32\n", ftp.sendcmd("FEAT"))
        self.assertEqual(ftp.sendcmd("OPTS HASH md5"), "200 MD5")
        self.assertIn(" HASH SHA-256;SHA-1;MD5*;CRC32\n", ftp.sendcmd("FEAT"))
        self.assertEqual(ftp.sendcmd("OPTS HASH"), "200 MD5")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("OPTS HASH SHA-512")
        self.assertEqual(str(refused.exception),
                         "501 Unknown algorithm, current selection not changed")
        self.assertIn(" HASH SHA-256;SHA-1;MD5*;CRC32\n", ftp.sendcmd("FEAT"))

    def test_others_are_answered_while_a_gib_is_hashed(self):
        """Outcome and order, not time: the other session's NOOP is answered, the hashing
        session's pipelined NOOP follows its 213, and a session that hangs up mid-hash costs
        nothing."""
        gib = os.path.join(self.home, "gib.bin")
        sparse(gib, GIB)
        self.addCleanup(os.remove, gib)
        expected = hashlib.sha256()
        for _ in range(GIB >> 20):
            expected.update(bytes(1 << 20))
        expected = expected.hexdigest()
        hashing = Raw(self.server.port)
        self.addCleanup(hashing.close)
        other = self.ftp()
        hashing.send("HASH gib.bin", "NOOP")
        self.assertEqual(other.sendcmd("NOOP"), "200 NOOP Command okay.")
        self.assertEqual(hashing.line(), "213 SHA-256 0-%d %s gib.bin" % (GIB, expected))
        self.assertEqual(hashing.line(), "200 NOOP Command okay.")
        quitter = Raw(self.server.port)
        quitter.send("XSHA1 gib.bin", "QUIT")
        quitter.close()
        self.assertEqual(other.sendcmd("NOOP"), "200 NOOP Command okay.")
        self.assertEqual(other.sendcmd("XCRC one.bin"), "250 8CDC1683")


class FileTimeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-time-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        write(os.path.join(self.home, "a.txt"), b"a")
        write(os.path.join(self.home, "RO", "r.txt"), b"r")
        home = drive_form(self.home)
        self.server = Ftpd(setup={"Encryption": "0", "Log": "1"}, users=(
            "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU_EMR__S__\nAccess1=%sRO\\|D_______S__\n"
            % (home, home, home)))
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.wait_ready()

    def ftp(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        ftp.login("bob", "pw")
        self.addCleanup(ftp.close)
        return ftp

    def test_mfmt_and_mff_round_trip_through_mlsd(self):
        ftp = self.ftp()
        self.assertEqual(ftp.sendcmd("MFMT 20210304050607 a.txt"),
                         "213 Modify=20210304050607; a.txt")
        self.assertEqual(dict(ftp.mlsd())["a.txt"]["modify"], "20210304050607")
        self.assertEqual(os.stat(os.path.join(self.home, "a.txt")).st_mtime, 1614834367)
        self.assertEqual(ftp.sendcmd("MFF modify=19991231235959; a.txt"),
                         "213 modify=19991231235959; a.txt")
        self.assertEqual(dict(ftp.mlsd())["a.txt"]["modify"], "19991231235959")
        # Only over a file the account may upload to.
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("MFMT 20210304050607 RO/r.txt")
        self.assertTrue(str(refused.exception).startswith("550 "))
        self.assertNotEqual(os.stat(os.path.join(self.home, "RO", "r.txt")).st_mtime, 1614834367)

    def test_rclone_keeps_the_times_it_copies(self):
        if shutil.which("rclone") is None:
            self.skipTest("rclone is not installed")
        source = os.path.join(self.root, "local")
        write(os.path.join(source, "one.txt"), b"one")
        write(os.path.join(source, "sub", "two.txt"), b"two")
        os.utime(os.path.join(source, "one.txt"), (1_500_000_000, 1_500_000_000))
        os.utime(os.path.join(source, "sub", "two.txt"), (1_400_000_001, 1_400_000_001))
        obscured = subprocess.run(["rclone", "obscure", "pw"], capture_output=True, text=True,
                                  check=True).stdout.strip()
        remote = ["--config", "/dev/null", "--ftp-host", "127.0.0.1", "--ftp-port",
                  str(self.server.port), "--ftp-user", "bob", "--ftp-pass", obscured]
        done = subprocess.run(["rclone", "copy", source, ":ftp:up"] + remote,
                              capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        listed = subprocess.run(["rclone", "lsl", ":ftp:up"] + remote, capture_output=True,
                                text=True, timeout=TIMEOUT, env=dict(os.environ, TZ="UTC"))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        times = {line.split()[-1]: line.split()[2] for line in listed.stdout.splitlines()}
        self.assertTrue(times["one.txt"].startswith("02:40:00"), listed.stdout)
        self.assertTrue(times["sub/two.txt"].startswith("16:53:21"), listed.stdout)
        self.assertEqual(os.stat(os.path.join(self.home, "up", "one.txt")).st_mtime, 1_500_000_000)
        self.assertEqual(os.stat(os.path.join(self.home, "up", "sub", "two.txt")).st_mtime,
                         1_400_000_001)

    def test_lftp_mirror_keeps_the_times_it_uploads(self):
        if shutil.which("lftp") is None:
            self.skipTest("lftp is not installed")
        source = os.path.join(self.root, "mirror")
        write(os.path.join(source, "x.txt"), b"xx")
        os.utime(os.path.join(source, "x.txt"), (1_300_000_000, 1_300_000_000))
        home = drive_form(self.home)
        server = Ftpd(setup={"Encryption": "0"}, users=(
            "[bob]\nPassword=pw\nHomePath=%s\nVirtualDir=1\nAccess0=%s|DU_EMR__S__\n"
            % (home, home)))
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        done = subprocess.run(["lftp", "-u", "bob,pw", "-p", str(server.port), "-e",
                               "set cmd:fail-exit yes; mirror -R %s up; quit" % source,
                               "127.0.0.1"], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.stat(os.path.join(self.home, "up", "x.txt")).st_mtime, 1_300_000_000)

    def test_avbl_is_what_statvfs_says(self):
        ftp = self.ftp()
        reply = ftp.sendcmd("AVBL")
        self.assertRegex(reply, r"^213 \d+$")
        st = os.statvfs(self.home)
        # Other programs write meanwhile: the same figure within 256 MiB.
        self.assertLess(abs(int(reply.split()[1]) - st.f_bavail * st.f_frsize), 256 << 20)
        self.assertRegex(ftp.sendcmd("AVBL RO"), r"^213 \d+$")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("AVBL missing")
        self.assertTrue(str(refused.exception).startswith("550 "))

    def test_clnt_is_logged(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.sendcmd("CLNT Scanner 3000"), "200 Noted.")
        self.assertIsNotNone(self.server.wait_for_line("Client 127.0.0.1 is Scanner 3000"))


if __name__ == "__main__":
    unittest.main()
