"""LIST and NLST with a path, as real clients send them: tnftp's mget and mdelete, curl's
listings with and without CWD, ftplib's nlst, rclone's listings without MLSD. Each client that
is not installed skips its test."""

import ftplib
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Ftpd, drive_form, write


def have(program):
    return shutil.which(program) is not None


class ListingClientTest(unittest.TestCase):
    """bob's home holds a1.txt, a2.txt, b1.txt and sub/ with as.txt and s1.txt."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-listing-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        for name in ("a1.txt", "a2.txt", "b1.txt", "sub/as.txt", "sub/s1.txt"):
            write(os.path.join(self.home, name), name.encode())
        self.local = os.path.join(self.root, "local")
        os.mkdir(self.local)
        users = ("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU_E____S__\n"
                 % (drive_form(self.home), drive_form(self.home)))
        self.server = Ftpd(setup={"Encryption": "0"}, users=users)
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.wait_ready()
        self.url = "ftp://bob:pw@127.0.0.1:%d/" % self.server.port

    def home_names(self, folder=""):
        return sorted(os.listdir(os.path.join(self.home, folder)))

    def tnftp(self, script):
        run = subprocess.run(["tnftp", "-n", "127.0.0.1", str(self.server.port)],
                             input="user bob pw\nprompt off\n" + script + "bye\n",
                             capture_output=True, text=True, timeout=60, cwd=self.local)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout

    @unittest.skipUnless(have("tnftp"), "tnftp is not installed")
    def test_tnftp_mget_and_mdelete_take_the_names_of_a_pattern(self):
        os.mkdir(os.path.join(self.local, "sub"))
        self.tnftp("mget a*\nmget sub/a*\n")
        self.assertEqual(sorted(os.listdir(self.local)), ["a1.txt", "a2.txt", "sub"])
        self.assertEqual(os.listdir(os.path.join(self.local, "sub")), ["as.txt"])
        with open(os.path.join(self.local, "a2.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a2.txt")
        self.tnftp("mdelete a*\nmdelete sub/s*\n")
        self.assertEqual(self.home_names(), ["b1.txt", "sub"])
        self.assertEqual(self.home_names("sub"), ["as.txt"])

    def curl(self, *args):
        run = subprocess.run(["curl", "-sS", "--max-time", "30", *args],
                             capture_output=True, timeout=60)
        return run.returncode, run.stdout.decode()

    def test_curl_lists_the_folder_it_names(self):
        for method, names in (("multicwd", "as.txt\ns1.txt\n"),
                              ("nocwd", "sub/as.txt\nsub/s1.txt\n")):
            with self.subTest(method):
                self.assertEqual(self.curl("--ftp-method", method, "-l", self.url + "sub/"),
                                 (0, names))
                code, listing = self.curl("--ftp-method", method, self.url + "sub/")
                self.assertEqual(code, 0)
                self.assertEqual([line.split()[-1] for line in listing.splitlines()],
                                 [".", "..", "as.txt", "s1.txt"])
        # A folder that is not there is an error, not an empty listing.
        code, _ = self.curl("--ftp-method", "nocwd", "-l", self.url + "nowhere/")
        self.assertNotEqual(code, 0)

    def test_ftplib_nlst_names_items_that_retr_and_dele_take(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "pw")
        self.assertEqual(ftp.nlst(), ["a1.txt", "a2.txt", "b1.txt", "sub"])
        self.assertEqual(ftp.nlst("sub"), ["sub/as.txt", "sub/s1.txt"])
        raw = []
        ftp.retrbinary("NLST sub", raw.append)
        self.assertEqual(b"".join(raw), b"sub/as.txt\r\nsub/s1.txt\r\n")
        self.assertEqual(ftp.nlst("-la", "sub"), ["sub/as.txt", "sub/s1.txt"])
        self.assertEqual(ftp.nlst("*1.txt"), ["a1.txt", "b1.txt"])
        with self.assertRaisesRegex(ftplib.error_perm, "^550 'nowhere': no such file"):
            ftp.nlst("nowhere")
        got = []
        ftp.retrbinary("RETR " + ftp.nlst("sub/s*")[0], got.append)
        self.assertEqual(b"".join(got), b"sub/s1.txt")
        ftp.delete(ftp.nlst("sub/a*")[0])
        self.assertEqual(self.home_names("sub"), ["s1.txt"])
        lines = []
        ftp.retrlines("LIST sub/s1.txt", lines.append)
        self.assertEqual([line.split()[-1] for line in lines], ["s1.txt"])
        ftp.quit()

    @unittest.skipUnless(have("rclone"), "rclone is not installed")
    def test_rclone_lists_folders_with_and_without_mlsd(self):
        obscured = subprocess.run(["rclone", "obscure", "pw"], capture_output=True, text=True,
                                  check=True).stdout.strip()
        remote = ["--config", "/dev/null", "--ftp-host", "127.0.0.1",
                  "--ftp-port", str(self.server.port), "--ftp-user", "bob",
                  "--ftp-pass", obscured]
        for flags in ([], ["--ftp-disable-mlsd"], ["--ftp-force-list-hidden"]):
            with self.subTest(flags=flags):
                run = subprocess.run(["rclone", "lsf", *remote, *flags, ":ftp:sub"],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout), (0, "as.txt\ns1.txt\n"),
                                 run.stderr)
                run = subprocess.run(["rclone", "lsf", "-R", *remote, *flags, ":ftp:"],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.stdout.split(), ["a1.txt", "a2.txt", "b1.txt", "sub/",
                                                      "sub/as.txt", "sub/s1.txt"], run.stderr)


if __name__ == "__main__":
    unittest.main()
