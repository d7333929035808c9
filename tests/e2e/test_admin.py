"""halvik-admin run as scripts run it, over the program folder of a running halvik-ftpd that real
ftplib clients log in to."""

import ftplib
import json
import os
import random
import shutil
import subprocess
import tempfile
import threading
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

    def test_parallel_writers_keep_every_change(self):
        # Each writer is a row of halvik-admin processes; the rows run at once. Accounts land in
        # users.ini, entries of one shared account and bans in config.ini: every change must stay.
        self.assertEqual(self.admin("users", "add", "bob", "--home", self.home,
                                    stdin="pw\n").returncode, 0)
        rows = 3
        each = 25
        results = []

        def row(make):
            for i in range(each):
                results.append(self.admin(*make(i), stdin="pw\n"))

        makers = [(lambda w: lambda i: ["users", "add", "u%d_%d" % (w, i), "--home", self.home])(w)
                  for w in range(rows)]
        makers += [(lambda w: lambda i: ["access", "add", "bob",
                                         os.path.join(self.home, "d%d_%d" % (w, i)), "D"])(w)
                   for w in range(2)]
        makers += [(lambda w: lambda i: ["ban", "add", "10.%d.0.%d" % (w, i)])(w)
                   for w in range(2)]
        threads = [threading.Thread(target=row, args=(make,)) for make in makers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for result in results:
            self.assertEqual(result.returncode, 0, result.stderr)
        accounts = self.admin("users", "list").stdout.split()
        self.assertEqual(len(accounts), 1 + rows * each)
        self.assertEqual(len(json.loads(self.admin("--json", "access", "list", "bob").stdout)),
                         2 * each)
        self.assertEqual(len(json.loads(self.admin("--json", "ban", "list").stdout)), 2 * each)

    def test_a_range_entry_refuses_its_range_exactly(self):
        self.assertEqual(self.admin("users", "add", "bob", "--home", self.home,
                                    stdin="pw\n").returncode, 0)
        self.assertEqual(self.admin("access", "add", "bob", self.home, "D").returncode, 0)
        self.assertEqual(self.admin("ban", "add", "127.0.0.2/32").returncode, 0)
        self.assertEqual(json.loads(self.admin("--json", "ban", "list").stdout)[0]["match"],
                         "range")
        self.assertEqual(self.admin("ban", "add", "127.0.0.2/24").returncode, 1)

        def log_in_from(source):
            ftp = ftplib.FTP(source_address=(source, 0))
            ftp.connect("127.0.0.1", self.server.port, timeout=20)
            self.addCleanup(ftp.close)
            return ftp.login("bob", "pw")

        with self.assertRaises(ftplib.error_perm):
            log_in_from("127.0.0.2")
        for neighbour in ("127.0.0.20", "127.0.0.29", "127.0.0.200", "127.0.0.1"):
            with self.subTest(neighbour=neighbour):
                self.assertTrue(log_in_from(neighbour).startswith("230 "))

    def test_names_that_could_not_serve_are_refused(self):
        self.assertEqual(self.admin("users", "add", "bob", "--home", self.home,
                                    stdin="pw\n").returncode, 0)
        self.assertEqual(self.admin("link", "add", "bob", self.root, "Music", "D").returncode, 0)
        cases = [
            (["users", "add", "b\x7fob"], "a control character or DEL"),
            (["users", "add", "x" * 100 * 1024], "longer than 255 bytes (102400)"),
            (["users", "add", "x" * 256], "longer than 255 bytes (256)"),
            (["users", "add", "[bob]"], "\"[\" or \"]\""),
            (["link", "add", "bob", self.root, "*", "D"], "wildcards"),
            (["link", "add", "bob", self.root, "mu?ic", "D"], "wildcards"),
            (["link", "add", "bob", self.root, "MUSIC", "D"], "another link of the account"),
            (["link", "add", "bob", self.root, "a\x1b[2Jb", "D"], "a control character or DEL"),
            (["link", "add", "bob", self.root, "y" * 256, "D"], "longer than 255 bytes"),
        ]
        for args, reason in cases:
            with self.subTest(args=[a[:20] for a in args]):
                before = self.users_ini()
                extra = ["--home", self.home] if args[0] == "users" else []
                result = self.admin(*args, *extra, stdin="pw\n")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertNotIn("\x1b", result.stderr)  # shown escaped, never raw
                self.assertLess(len(result.stderr), 1000)
                self.assertEqual(self.users_ini(), before)
        # The longest name that can log in, and a link renamed to its own name, still go.
        self.assertEqual(self.admin("users", "add", "x" * 255, "--home", self.home,
                                    stdin="pw\n").returncode, 0)
        self.assertEqual(self.admin("link", "set", "bob", "0", "--name", "music").returncode, 0)

    def test_a_users_ini_open_to_others_is_warned_of_and_a_fifo_is_refused_at_once(self):
        users = os.path.join(self.server.home, "users.ini")
        with open(users, "w") as f:
            f.write("[bob]\nHomePath=%s\n" % drive_form(self.home))
        os.chmod(users, 0o644)
        listed = self.admin("users", "list")
        self.assertEqual(listed.returncode, 0)
        self.assertIn("halvik-admin: warning: %s is open to other users (mode 0644)" % users,
                      listed.stderr)
        os.chmod(users, 0o600)
        # config.ini holds the key that protects the passwords: the same warning.
        self.assertIn("config.ini is open to other users", self.admin("users", "list").stderr)
        os.chmod(os.path.join(self.server.home, "config.ini"), 0o600)
        self.assertEqual(self.admin("users", "list").stderr, "")
        os.remove(users)
        os.mkfifo(users, 0o600)
        refused = self.admin("users", "list")  # no writer ever comes: a wait would never end
        self.assertEqual(refused.returncode, 1)
        self.assertIn("cannot read %s: not a regular file" % users, refused.stderr)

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
                         [{"key": "IP0", "kind": "deny", "address": "10.0.0.", "match": "contains",
                           "permanent": True}])
        self.assertEqual(json.loads(self.admin("--json", "ban", "add", "10.0.0.").stdout)["done"],
                         True)

    def test_check_names_every_value_that_would_not_load(self):
        with open(os.path.join(self.server.home, "users.ini"), "w") as f:
            f.write("[bob]\nHomePath=C:\\nowhere\\\nTime-Out=ten\nAccess0=C:\\x\\|D\n"
                    "Access2=C:\\y\\|D__________\n")
        result = self.admin("--json", "check")
        self.assertEqual(result.returncode, 1)
        found = {(p["file"], p["section"], p["key"]) for p in json.loads(result.stdout)}
        self.assertEqual(found, {("users.ini", "bob", "HomePath"), ("users.ini", "bob", "Time-Out"),
                                 ("users.ini", "bob", "Access0"), ("users.ini", "bob", "Access2")})
        text = self.admin("check")
        self.assertIn("users.ini [bob] Time-Out=ten: not an integer; read as 0", text.stdout)
        with open(os.path.join(self.server.home, "users.ini"), "w") as f:
            f.write("[bob]\nHomePath=%s\n" % drive_form(self.home))
        self.assertEqual(self.admin("check").returncode, 0)

    def test_check_runs_the_servers_loaders_and_names_every_value_that_stops_it(self):
        home = self.server.home
        config = os.path.join(home, "config.ini")
        users = os.path.join(home, "users.ini")
        # The demo setup: a port, no client limit, TLS with the certificate the start makes.
        demo = "[Setup]\nPort=%d\nMaxUser=0\nTLS=1\n" % self.server.port
        with open(config, "w") as f:
            f.write(demo)
        self.assertEqual(self.admin("users", "add", "demo", "--home", self.home,
                                    stdin="demo\n").returncode, 0)
        self.assertEqual(self.admin("access", "add", "demo", self.home, "DUEMRS").returncode, 0)
        with open(users) as f:
            good_users = f.read()
        passed = self.admin("check")
        self.assertEqual(passed.returncode, 0, passed.stdout + passed.stderr)
        self.assertFalse(os.path.exists(os.path.join(home, "tls-certificate.pem")))

        defender = [("DefenderThreshold", "0"), ("DefenderWindow", "0"), ("DefenderBanTime", "0"),
                    ("DefenderMaxBanTime", "1"), ("DefenderScoreLogIn", "-1"),
                    ("DefenderScoreNoTLS", "-1"), ("DefenderScoreTLSFailure", "-1"),
                    ("DefenderScoreLoginTimeOut", "-1"), ("DefenderScoreCommands", "-1"),
                    ("DefenderIPv6Prefix", "129"), ("DefenderMaxAddresses", "0"),
                    ("DefenderSafeList", "not-an-address")]
        setup = [({key: value}, key) for key, value in defender] + [
            ({"TransferLog": "/nonexistent/x"}, "TransferLog"),
            ({"PassiveAddress": "no-such-host.invalid"}, "PassiveAddress"),
            ({"PassivePorts": "60000-50000"}, "PassivePorts"),
            ({"Port": "abc"}, "Port"),
            ({"Port": "99999"}, "Port"),
            ({"Port": ""}, "Port"),
            ({"MaxUser": "many"}, "MaxUser"),
            ({"TLSCertificate": "missing.pem", "TLSKey": "missing.key"}, "TLSCertificate"),
            ({"ImplicitTLSPort": "70000"}, "ImplicitTLSPort"),
        ]
        for edit, key in setup:
            with self.subTest(edit=edit):
                values = {"Port": str(self.server.port), "MaxUser": "0", "TLS": "1"}
                values.update(edit)
                with open(config, "w") as f:
                    f.write("[Setup]\n" + "".join("%s=%s\n" % kv for kv in values.items()))
                result = self.admin("--json", "check")
                self.assertEqual(result.returncode, 1, result.stdout)
                found = [(p["file"], p["section"], p["key"]) for p in json.loads(result.stdout)]
                self.assertEqual(found, [("config.ini", "Setup", key)])
        # Every one at once is every one reported, not the first alone.
        with open(config, "w") as f:
            f.write("[Setup]\nPort=abc\n" + "".join("%s=%s\n" % kv for kv in defender) +
                    "TransferLog=/nonexistent/x\n")
        result = self.admin("--json", "check")
        found = {p["key"] for p in json.loads(result.stdout)}
        self.assertEqual(found, {"Port", "TransferLog"} | {key for key, _ in defender})
        self.assertIn("config.ini [Setup] DefenderThreshold=0: 0 is less than 1",
                      self.admin("check").stdout)

        with open(config, "w") as f:
            f.write(demo)
        random_bytes = bytes(random.Random(7).randrange(256) for _ in range(4096))
        drive = drive_form(self.home)
        accounts = [
            ("[demo]\nHomePath=%s\nAccess0=%s..\\..\\|D__________\n" % (drive, drive),
             ("users.ini", "demo", "Access0")),
            ("[demo]\nHomePath=%s\nAccess0=Q:\\pub\\|D__________\n" % drive,
             ("users.ini", "demo", "Access0")),
            ("[demo]\nHomePath=%s\nLink0=Q:\\pub\\|pub|D________V_\n" % drive,
             ("users.ini", "demo", "Link0")),
            ("[%s]\nHomePath=%s\n" % ("d" * 256, drive), ("users.ini", "d" * 256, "")),
        ]
        for text, row in accounts:
            with self.subTest(users=text):
                with open(users, "w") as f:
                    f.write(text)
                result = self.admin("--json", "check")
                self.assertEqual(result.returncode, 1, result.stdout)
                found = [(p["file"], p["section"], p["key"]) for p in json.loads(result.stdout)]
                self.assertEqual(found, [row])
        # Random bytes hold no account and read as nothing: the whole file is named.
        for data, problem in ((random_bytes, "never read: not a [section] header"),
                              (random_bytes[:100] + b"\0" + random_bytes[100:],
                               "not a text file (it holds a NUL byte)")):
            with self.subTest(problem=problem):
                with open(users, "wb") as f:
                    f.write(data)
                result = self.admin("--json", "check")
                self.assertEqual(result.returncode, 1, result.stdout)
                first = json.loads(result.stdout)[0]
                self.assertEqual((first["file"], first["section"]), ("users.ini", ""))
                self.assertIn(problem, first["problem"])
        with open(users, "w") as f:
            f.write(good_users)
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
