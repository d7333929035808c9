"""What RFC 959, 1123 and 3659 say replies and commands mean, checked with the clients that act on
it: curl, wget, tnftp, ncftp, rclone and Python's ftplib against halvik-ftpd on loopback, an
account with the virtual view (its home shown as "/") as users set it up."""

import ftplib
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Ftpd, drive_form, write

TIMEOUT = 30


def have(program):
    return shutil.which(program) is not None


def run(args, cwd=None, stdin=None):
    return subprocess.run(args, cwd=cwd, input=stdin, capture_output=True, text=True,
                          timeout=TIMEOUT)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ClientProtocolTest(unittest.TestCase):
    """One account, bob, with every right below its home, seen as "/"."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-proto-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        self.local = os.path.join(self.root, "local")
        os.makedirs(self.local)
        write(os.path.join(self.home, "a.bin"), b"A" * 1000)
        write(os.path.join(self.home, "keep.txt"), b"the old content")
        write(os.path.join(self.home, "sub", "b.txt"), b"in sub")
        write(os.path.join(self.home, "sub", "deeper", "c.txt"), b"deeper still")
        home = drive_form(self.home)
        self.server = Ftpd(setup={"Encryption": "0"}, users=(
            "[bob]\nPassword=pw\nHomePath=%s\nVirtualDir=1\nAccess0=%s|DU_EMR__S__\n"
            % (home, home)))
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.wait_ready()
        self.url = "ftp://bob:pw@127.0.0.1:%d/" % self.server.port

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def ftp(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        ftp.login("bob", "pw")
        self.addCleanup(ftp.close)
        return ftp

    def test_an_upload_without_bytes_creates_or_empties_its_file(self):
        if not have("curl"):
            self.skipTest("curl is not installed")
        for name in ("new-empty.txt", "keep.txt"):
            with self.subTest(name=name):
                done = run(["curl", "-sS", "-T", "/dev/null", self.url + name])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(read(self.path(name)), b"")
        self.assertIsNotNone(self.server.wait_for_line("BOB : File Upload : "))

    def test_rclone_copies_and_checks_empty_files_both_ways(self):
        if not have("rclone"):
            self.skipTest("rclone is not installed")
        source = os.path.join(self.local, "tree")
        write(os.path.join(source, "empty.bin"), b"")
        write(os.path.join(source, "full.bin"), b"F" * 5000)
        write(os.path.join(source, "dir", "empty-too.bin"), b"")
        obscured = run(["rclone", "obscure", "pw"]).stdout.strip()
        remote = ["--config", "/dev/null", "--ftp-host", "127.0.0.1", "--ftp-port",
                  str(self.server.port), "--ftp-user", "bob", "--ftp-pass", obscured]
        back = os.path.join(self.local, "back")
        for args in (["copy", source, ":ftp:up"], ["check", source, ":ftp:up"],
                     ["copy", ":ftp:up", back], ["check", source, back]):
            with self.subTest(args=args[0]):
                done = run(["rclone"] + args + remote)
                self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(self.path("up", "dir", "empty-too.bin")), b"")
        self.assertEqual(read(os.path.join(back, "empty.bin")), b"")

    def test_a_file_that_is_not_there_leaves_no_local_file(self):
        """The 550 comes before any data connection, so no client makes the file it would have
        filled."""
        clients = []
        if have("wget"):
            clients.append(("wget", ["wget", "-q", self.url + "missing.bin"]))
        if have("tnftp"):
            clients.append(("tnftp", ["tnftp", "-n", "127.0.0.1", str(self.server.port)],
                            "user bob pw\nbinary\nget missing.bin\nquit\n"))
        if have("curl"):
            clients.append(("curl", ["curl", "-sS", "-o", "missing.bin",
                                     self.url + "missing.bin"]))
        if not clients:
            self.skipTest("none of wget, tnftp and curl is installed")
        for client in clients:
            with self.subTest(client=client[0]):
                folder = tempfile.mkdtemp(dir=self.local)
                run(client[1], cwd=folder, stdin=client[2] if len(client) > 2 else None)
                self.assertEqual(os.listdir(folder), [])

    def test_ncftp_gets_a_tree_with_its_subfolders(self):
        if not have("ncftpget"):
            self.skipTest("ncftp is not installed")
        done = run(["ncftpget", "-R", "-V", "-u", "bob", "-p", "pw", "-P",
                    str(self.server.port), "127.0.0.1", self.local, "/sub"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(read(os.path.join(self.local, "sub", "b.txt")), b"in sub")
        self.assertEqual(read(os.path.join(self.local, "sub", "deeper", "c.txt")),
                         b"deeper still")

    def test_dot_segments_mean_the_folder_they_stand_in(self):
        ftp = self.ftp()
        self.assertTrue(ftp.sendcmd("MLST .").startswith("250-"))
        self.assertIn("cdir", [facts.get("type") for _, facts in ftp.mlsd(".")])
        self.assertEqual(sorted(name for name, _ in ftp.mlsd("./sub")),
                         [".", "..", "b.txt", "deeper"])
        self.assertTrue(ftp.cwd("./sub/./deeper").startswith("250 "))
        self.assertEqual(ftp.pwd(), "/sub/deeper/")
        self.assertEqual(ftp.size("./c.txt"), 12)
        with self.assertRaises(ftplib.error_perm):
            ftp.cwd("./../../..")  # ".." keeps its rule

    def test_folder_names_and_the_commands_rfc_1123_asks_for(self):
        ftp = self.ftp()
        self.assertEqual(ftp.mkd("made"), "/made")
        self.assertEqual(ftp.mkd('odd"name'), '/odd"name')
        self.assertTrue(os.path.isdir(self.path('odd"name')))
        self.assertTrue(ftp.rmd("made/").startswith("250 "))
        self.assertFalse(os.path.exists(self.path("made")))
        self.assertTrue(ftp.sendcmd("XCWD sub").startswith("250 "))
        self.assertEqual(ftp.pwd(), "/sub/")
        self.assertTrue(ftp.sendcmd("XCUP").startswith("250 "))
        self.assertEqual(ftp.pwd(), "/")
        self.assertEqual(ftp.sendcmd("ALLO 1000"), "202 ALLO command ignored.")
        help_reply = ftp.sendcmd("HELP")
        self.assertTrue(help_reply.startswith("214-") and help_reply.endswith("214 Help OK."))
        for keyword in ("RETR", "STOR", "HELP", "STAT", "ALLO", "XCWD", "MLSD"):
            self.assertIn(" " + keyword, help_reply)
        status = ftp.sendcmd("STAT")
        self.assertTrue(status.startswith("211-") and status.endswith("211 End of status"))
        self.assertIn("Logged in as bob", status)
        # REST 0 takes back an offset: the next RETR sends the whole file.
        self.assertTrue(ftp.sendcmd("REST 500").startswith("350 "))
        self.assertEqual(ftp.sendcmd("REST 0"),
                         "350 REST supported. Ready to resume at byte offset 0.")
        got = []
        ftp.retrbinary("RETR a.bin", got.append)
        self.assertEqual(b"".join(got), b"A" * 1000)

    def test_mdtm_gives_the_second_mlsd_gives(self):
        ftp = self.ftp()
        now = int(time.time())
        for second in range(6):  # even and odd seconds alike
            name = "t%d.txt" % second
            write(self.path(name), b"t")
            os.utime(self.path(name), (now - 86400 * 200 + second, now - 86400 * 200 + second))
        facts = {name: f["modify"] for name, f in ftp.mlsd(facts=["modify"])}
        for second in range(6):
            name = "t%d.txt" % second
            with self.subTest(name=name):
                self.assertEqual(ftp.voidcmd("MDTM " + name), "213 %s.000" % facts[name])

    def test_failed_downloads_answer_as_rfc_959_says(self):
        ftp = self.ftp()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.retrbinary("RETR missing.bin", lambda b: None)
        self.assertTrue(str(refused.exception).startswith("550 "))
        # A download the client cuts short: 426, the transfer failed, the session goes on.
        write(self.path("big.bin"), b"B" * (64 << 20))
        ftp.voidcmd("TYPE I")
        data = ftp.transfercmd("RETR big.bin")
        data.recv(1000)
        data.close()
        with self.assertRaises(ftplib.error_temp) as cut:
            ftp.voidresp()
        self.assertTrue(str(cut.exception).startswith("426 Cannot RETR."), cut.exception)
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
        self.assertIsNotNone(self.server.wait_for_line("BOB : Send Fail of "))


if __name__ == "__main__":
    unittest.main()
