"""halvik-admin run as scripts run it, over the program folder of a running halvik-ftpd that real
ftplib clients log in to."""

import ftplib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BIN, Ftpd, drive_form

ADMIN = os.path.join(BIN, "halvik-admin")
COMMANDS = ["CWD", "LIST", "RETR", "STOR", "APPE", "DELE", "RNFR", "RNTO", "MKD", "RMD"]


class AdminTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-e2e-admin-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "ftp", "bob")
        os.makedirs(os.path.join(self.home, "pub"))
        with open(os.path.join(self.home, "pub", "a.txt"), "wb") as f:
            f.write(b"alpha\r\n")
        self.server = Ftpd(users="")
        self.addCleanup(self.server.__exit__, None, None, None)
        self.server.wait_ready()

    def admin(self, *args, stdin=""):
        return subprocess.run([ADMIN, *args], input=stdin, capture_output=True, text=True,
                              env=dict(os.environ, HALVIK_HOME=self.server.home), timeout=60)

    def users_ini(self):
        with open(os.path.join(self.server.home, "users.ini")) as f:
            return f.read()

    def log_in(self, user, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(ftp.close)
        return ftp, ftp.login(user, password)

    def test_a_running_server_serves_an_account_added_by_the_admin_at_its_next_log_in(self):
        with self.assertRaises(ftplib.error_perm):
            self.log_in("bob", "S3cret pw")
        added = self.admin("users", "add", "bob", "--home", self.home, stdin="S3cret pw\n")
        self.assertEqual(added.returncode, 0, added.stderr)
        self.assertEqual(self.admin("access", "add", "bob", self.home, "DS").returncode, 0)
        # Stored enciphered ("Encryption" is on when absent), never in clear.
        self.assertNotIn("S3cret", self.users_ini())
        self.assertIn("HomePath=" + drive_form(self.home), self.users_ini())

        ftp, reply = self.log_in("bob", "S3cret pw")
        self.assertTrue(reply.startswith("230 "))
        data = []
        ftp.retrbinary("RETR pub/a.txt", data.append)
        self.assertEqual(b"".join(data), b"alpha\r\n")
        with self.assertRaises(ftplib.error_perm), open(os.devnull, "rb") as empty:
            ftp.storbinary("STOR new.txt", empty)

        # A new password counts from the next log-in; the old one no longer does.
        self.assertEqual(self.admin("users", "passwd", "bob", stdin="Other pw\n").returncode, 0)
        with self.assertRaises(ftplib.error_perm):
            self.log_in("bob", "S3cret pw")
        self.assertTrue(self.log_in("bob", "Other pw")[1].startswith("230 "))

        # A permanent ban refuses the next log-in from the address.
        self.assertEqual(self.admin("ban", "add", "127.0.0.1").returncode, 0)
        with self.assertRaises(ftplib.error_perm):
            self.log_in("bob", "Other pw")
        self.assertEqual(self.admin("ban", "remove", "127.0.0.1").returncode, 0)
        self.assertTrue(self.log_in("bob", "Other pw")[1].startswith("230 "))

        self.assertEqual(self.admin("users", "delete", "bob").returncode, 0)
        with self.assertRaises(ftplib.error_perm):
            self.log_in("bob", "Other pw")
        for line in self.server.lines:
            self.assertNotIn("S3cret", line)
            self.assertNotIn("Other pw", line)

    def test_exit_codes(self):
        self.assertEqual(self.admin("users", "add", "bob", "--home", self.home,
                                    stdin="pw\n").returncode, 0)
        cases = [
            (0, ["--help"]),
            (0, ["users", "list"]),
            (0, ["access", "add", "bob", "C:/x", "DUS"]),
            (2, []),
            (2, ["frobnicate"]),
            (2, ["users", "show"]),
            (2, ["users", "set", "bob"]),
            (2, ["users", "add", "carol", "--home"]),
            (1, ["users", "show", "nobody"]),
            (1, ["users", "add", "BOB", "--home", self.home]),
            (1, ["users", "set", "bob", "--time-out", "12x"]),
            (1, ["users", "set", "bob", "--download-limit", "-5"]),
            (1, ["access", "add", "bob", "C:/x", "DQ"]),
            (1, ["access", "add", "bob", "C:/x", "AD"]),
            (1, ["access", "remove", "bob", "7"]),
            (1, ["link", "add", "bob", "C:/x", "a/b", "D"]),
            (1, ["ban", "add", "10.0.0.x"]),
            (1, ["ban", "remove", "10.9.9.9"]),
            (1, ["ban", "add", "--temporary", "10.0.0.9"]),
            (1, ["rights", "nobody", "x"]),
        ]
        for code, args in cases:
            with self.subTest(args=args):
                before = self.users_ini()
                result = self.admin(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                if code != 0:
                    self.assertEqual(self.users_ini(), before)
                    self.assertTrue(result.stderr.startswith("halvik-admin: "), result.stderr)
        # A refused value is named with its file, section and key.
        refused = self.admin("users", "set", "bob", "--time-out", "12x")
        self.assertIn("users.ini [bob] Time-Out", refused.stderr)
        # Passwords never come from the command line: an argument is not one.
        self.assertEqual(self.admin("users", "passwd", "bob", "hunter2").returncode, 2)
        self.assertEqual(self.admin("users", "passwd", "bob", stdin="\n").returncode, 1)
        self.assertEqual(self.admin("users", "passwd", "bob", stdin="*star\n").returncode, 1)

    def test_json_shapes(self):
        self.admin("users", "add", "bob", "--home", self.home, stdin="pw\n")
        self.admin("access", "add", "bob", self.home, "D")
        self.admin("link", "add", "bob", self.root, "up", "DS")
        users = json.loads(self.admin("--json", "users", "list").stdout)
        self.assertIsInstance(users, list)
        self.assertEqual([u["name"] for u in users], ["bob"])

        rights = json.loads(self.admin("--json", "rights", "bob", "pub/a.txt").stdout)
        self.assertEqual(list(rights), COMMANDS)
        for command, verdict in rights.items():
            self.assertIsInstance(verdict["allowed"], bool, command)
            self.assertIsInstance(verdict["reason"], str, command)
        self.assertFalse(rights["RETR"]["allowed"])  # no S: pub/ is outside the entry
        self.assertEqual(rights["RETR"]["reason"], "outside every access entry")
        top = json.loads(self.admin("--json", "rights", "bob", "a.txt").stdout)
        self.assertTrue(top["RETR"]["allowed"])
        self.assertEqual(top["RETR"]["reason"],
                         drive_form(self.home) + " (Access0) matched; Download set")
        self.assertFalse(top["DELE"]["allowed"])
        self.assertIn("Delete not set", top["DELE"]["reason"])
        linked = json.loads(self.admin("--json", "rights", "bob", "up/x").stdout)
        self.assertTrue(linked["RETR"]["allowed"])
        self.assertEqual(linked["RETR"]["path"], drive_form(self.root) + "x")

        shown = json.loads(self.admin("--json", "users", "show", "bob").stdout)
        self.assertEqual(shown["access"][0]["key"], "Access0")
        self.assertEqual(shown["links"][0]["name"], "up")
        self.assertNotIn("password", shown)
        self.assertEqual((shown["download_limit"], shown["upload_limit"]), (0, 0))
        self.admin("users", "set", "bob", "--download-limit", "512", "--upload-limit", "64")
        shown = json.loads(self.admin("--json", "users", "show", "bob").stdout)
        self.assertEqual((shown["download_limit"], shown["upload_limit"]), (512, 64))
        self.assertIn("DownloadLimit=512\nUploadLimit=64\n", self.users_ini())
        self.admin("users", "set", "bob", "--download-limit", "0", "--upload-limit", "0")
        self.assertNotIn("Limit=", self.users_ini())  # no limit: no key
        self.admin("ban", "add", "10.0.0.")
        self.assertEqual(json.loads(self.admin("--json", "ban", "list").stdout),
                         [{"key": "IP0", "kind": "deny", "address": "10.0.0.", "permanent": True}])
        self.assertEqual(json.loads(self.admin("--json", "ban", "add", "10.0.0.").stdout)["done"],
                         True)

    def test_check_names_every_value_that_would_not_load(self):
        with open(os.path.join(self.server.home, "users.ini"), "w") as f:
            f.write("[bob]\nHomePath=C:\\nowhere\\\nTime-Out=ten\nAccess0=C:\\x\\|D\n"
                    "Access2=C:\\y\\|D__________\nUploadMode=5\nUploadAction=run 'open\n")
        result = self.admin("--json", "check")
        self.assertEqual(result.returncode, 1)
        found = {(p["file"], p["section"], p["key"]) for p in json.loads(result.stdout)}
        self.assertEqual(found, {("users.ini", "bob", "HomePath"), ("users.ini", "bob", "Time-Out"),
                                 ("users.ini", "bob", "Access0"), ("users.ini", "bob", "Access2"),
                                 ("users.ini", "bob", "UploadMode"),
                                 ("users.ini", "bob", "UploadAction")})
        text = self.admin("check")
        self.assertIn("users.ini [bob] Time-Out=ten: not an integer; read as 0", text.stdout)
        with open(os.path.join(self.server.home, "users.ini"), "w") as f:
            f.write("[bob]\nHomePath=%s\n" % drive_form(self.home))
        self.assertEqual(self.admin("check").returncode, 0)

    def test_the_old_name_still_prints_stored_texts(self):
        passwd = os.path.join(BIN, "halvik-passwd")
        env = dict(os.environ, HALVIK_HOME=self.server.home)
        old = subprocess.run([passwd], input="pw\n", capture_output=True, text=True, env=env)
        new = subprocess.run([ADMIN, "encipher"], input="pw\n", capture_output=True, text=True,
                             env=env)
        self.assertEqual(old.returncode, 0)
        self.assertEqual(old.stdout, new.stdout)
        self.assertNotIn("pw\n", old.stdout)


if __name__ == "__main__":
    unittest.main()
