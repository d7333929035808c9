"""Folders renamed by real clients (lftp's mv, rclone's moveto and move, ftplib's rename) under
the Rename Directories right, and refused without it. Each client that is not installed skips
its test."""

import ftplib
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Ftpd, drive_form, write


def have(program):
    return shutil.which(program) is not None


class FolderRenameTest(unittest.TestCase):
    """bob's home holds a.txt and tree/ with in/f.txt; Z and E are granted on the home and
    below, except in fixed/, which grants neither."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-rename-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        for name in ("a.txt", "tree/in/f.txt", "fixed/keep/k.txt"):
            write(os.path.join(self.home, name), name.encode())
        home = drive_form(self.home)
        users = ("[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D__E___ZS__\n"
                 "Access1=%sfixed\\|D_______S__\n" % (home, home, home))
        self.server = Ftpd(setup={"Encryption": "0"}, users=users)
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.wait_ready()

    def tree(self):
        found = []
        for folder, _, files in os.walk(self.home):
            for name in files:
                found.append(os.path.relpath(os.path.join(folder, name), self.home))
        return sorted(found)

    @unittest.skipUnless(have("lftp"), "lftp is not installed")
    def test_lftp_mv_renames_a_folder_and_a_file(self):
        run = subprocess.run(
            ["lftp", "-u", "bob,pw", "-p", str(self.server.port), "-e",
             "set net:max-retries 1; set net:timeout 10; mv tree renamed; mv a.txt renamed/b.txt;"
             " bye", "127.0.0.1"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.tree(), ["fixed/keep/k.txt", "renamed/b.txt", "renamed/in/f.txt"])

    @unittest.skipUnless(have("rclone"), "rclone is not installed")
    def test_rclone_moves_a_folder_on_the_server(self):
        obscured = subprocess.run(["rclone", "obscure", "pw"], capture_output=True, text=True,
                                  check=True).stdout.strip()
        remote = ["--config", "/dev/null", "--ftp-host", "127.0.0.1",
                  "--ftp-port", str(self.server.port), "--ftp-user", "bob",
                  "--ftp-pass", obscured]
        for command, source, target in (("moveto", "tree", "moved"),
                                        ("move", "moved", "again")):
            with self.subTest(command):
                run = subprocess.run(["rclone", command, *remote, ":ftp:" + source,
                                      ":ftp:" + target], capture_output=True, text=True,
                                     timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.tree(), ["a.txt", "again/in/f.txt", "fixed/keep/k.txt"])
        # The server renamed the folder in one step each time: nothing was copied.
        self.assertEqual(len([l for l in self.server.lines if "File Rename" in l]), 2)

    def test_ftplib_renames_folders_within_the_right_only(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("bob", "pw")
        self.assertTrue(ftp.rename("tree", "other").startswith("250 "))
        self.assertTrue(ftp.rename("other/in", "in2").startswith("250 "))
        with self.assertRaisesRegex(ftplib.error_perm, "^500 Cannot RNFR"):
            ftp.rename("fixed/keep", "kept")  # fixed/ grants no Rename Directories
        with self.assertRaisesRegex(ftplib.error_perm, "^500 Cannot RNTO"):
            ftp.rename("in2", "fixed/in2")  # nor may a folder move into it
        with self.assertRaisesRegex(ftplib.error_perm, "^553 "):
            ftp.rename("in2", "other")  # never onto what exists
        ftp.quit()
        self.assertEqual(self.tree(), ["a.txt", "fixed/keep/k.txt", "in2/f.txt"])


if __name__ == "__main__":
    unittest.main()
