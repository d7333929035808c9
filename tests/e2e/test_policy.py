"""halvik-ftpd with accounts: log-in refusals, rights, links, listings, replies, accounting and the
daily log file, driven by real clients (ftplib, curl, lftp) against hand-written users.ini files.

Drive C: is the host root, so a folder /tmp/x appears to the server as C:\\tmp\\x\\.
"""

import datetime
import ftplib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import BANNER, BIN, Ftpd, drive_form, write

LOG_LINE = re.compile(r"^\[\d\d:\d\d:\d\d\] - (.*)$")


class Control:
    """A raw control connection that reads reply lines one at a time."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.file = self.sock.makefile("rb")
        self.banner = self.line()

    def line(self):
        data = self.file.readline()
        if not data:
            raise EOFError("connection closed")
        return data.decode("latin-1").rstrip("\r\n")

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.line()

    def close(self):
        self.file.close()
        self.sock.close()


class PolicyTestBase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-policy-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "ftp")
        write(os.path.join(self.home, "A.TXT"), b"home file\r\n")
        write(os.path.join(self.home, "PUB", "B.TXT"), b"pub file\r\n")
        write(os.path.join(self.root, "mp3", "rock", "y.mp3"), b"rock bytes")
        write(os.path.join(self.root, "OUT.TXT"), b"FORBIDDEN")
        self.home_drive = drive_form(self.home)

    def serve(self, users, setup=None, config_extra=""):
        """A server whose accounts store plain passwords unless setup says otherwise."""
        settings = {"Encryption": "0"}
        settings.update(setup or {})
        server = Ftpd(setup=settings, users=users)
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        if config_extra:
            with open(os.path.join(server.home, "config.ini"), "a") as f:
                f.write(config_extra)
        return server

    def texts(self, server):
        return [LOG_LINE.match(l).group(1) for l in server.lines if LOG_LINE.match(l)]

    def account(self, name="bob", password="pw", extra=""):
        return "[%s]\nPassword=%s\nHomePath=%s\n%s" % (name, password, self.home_drive, extra)


class LoginTest(PolicyTestBase):
    def test_failure_table(self):
        missing = drive_form(os.path.join(self.root, "nowhere"))
        rows = [
            # what, users.ini, config.ini extra, user, password, handler replies, log texts
            ("ban", self.account(), "[Ban List]\nIP0=A,1.2.3.4\nIP1=D,27.0.0\n", "bob", "pw",
             ["530 Access Denied."], []),
            ("ban after a gap", self.account(), "[Ban List]\nIP0=A,1.2.3.4\nIP2=D,127.0.0.1\n",
             "bob", "pw", None, ["[1] User BOB Connected"]),
            ("disabled", self.account(extra="UserDisable=1\n"), "", "bob", "pw", [], []),
            ("wrong password", self.account(), "", "bob", "PW", [],
             ["[0] Authentification Fail: User BOB IP: 127.0.0.1"]),
            # refused as a wrong password is: no reply tells which names exist
            ("no section", self.account(), "", "nobody", "", [],
             ["[0] Authentification Fail: User NOBODY IP: 127.0.0.1"]),
            ("empty home", "[bob]\nPassword=pw\n", "", "bob", "pw", [
                "530 Not logged in, cannot find home directory."],
             ["[0] User BOB Connected", "[0] Wrong Password: User BOB IP: 127.0.0.1"]),
            ("home missing", "[bob]\nPassword=pw\nHomePath=%s\n" % missing, "", "bob", "pw", [
                "530 Not logged in, cannot find home directory."],
             ["[0] User BOB Connected", "[0] Home Directory not found: User: BOB"]),
        ]
        for what, users, extra, user, password, replies, log in rows:
            with self.subTest(what):
                server = self.serve(users, config_extra=extra)
                ctrl = Control(server.port)
                self.assertEqual(ctrl.banner, BANNER)
                ctrl.command("USER " + user)
                ctrl.sock.sendall(("PASS %s\r\n" % password).encode())
                if replies is None:
                    self.assertEqual(ctrl.line(), "230 User %s logged in." % user)
                else:
                    for reply in replies:
                        self.assertEqual(ctrl.line(), reply)
                    self.assertEqual(ctrl.line(), "530 Login incorrect.")
                self.assertEqual(ctrl.command("QUIT"), "221 Goodbye!")
                ctrl.close()
                server.wait_for_line("Disconnected")
                texts = [t for t in self.texts(server)
                         if not t.startswith(("Server Started", "FTP Port", "Admin socket",
                                              "[0] Connect to"))
                         and "Disconnected" not in t]
                self.assertEqual(texts, log)
                server.stop()

    def test_per_address_limit_counts_logged_in_sessions(self):
        """MaxUserIP=1: connections that come and go without logging in free no slot, and a
        wrong password takes none."""
        server = self.serve(self.account(extra="MaxUserIP=1\n"))
        first = ftplib.FTP()
        first.connect("127.0.0.1", server.port, timeout=20)
        with self.assertRaises(ftplib.error_perm):
            first.login("bob", "wrong")
        first.login("bob", "pw")
        for _ in range(5):
            passerby = Control(server.port)
            self.assertEqual(passerby.command("QUIT"), "221 Goodbye!")
            passerby.close()
        second = Control(server.port)
        second.command("USER bob")
        self.assertEqual(second.command("PASS pw"), "530 Too Many Users Connected.")
        self.assertEqual(second.line(), "530 Login incorrect.")
        first.quit()
        server.wait_for_line("[1] Client 127.0.0.1 Disconnected")
        second.command("USER bob")
        self.assertEqual(second.command("PASS pw"), "230 User bob logged in.")
        second.close()

    def test_plain_and_enciphered_passwords(self):
        for encryption in ("0", "1"):
            with self.subTest(encryption=encryption):
                password = "S3cret pass"
                stored = password
                server = Ftpd(setup={"Encryption": encryption}, users="")
                self.addCleanup(server.__exit__, None, None, None)
                server.wait_ready()
                if encryption == "1":
                    stored = subprocess.run([os.path.join(BIN, "halvik-passwd")], input=password + "\n",
                                            env=dict(os.environ, HALVIK_HOME=server.home),
                                            capture_output=True, text=True, check=True).stdout.strip()
                    self.assertNotEqual(stored, password)
                with open(os.path.join(server.home, "users.ini"), "w") as f:
                    f.write(self.account(password=stored))
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", server.port, timeout=20)
                with self.assertRaises(ftplib.error_perm):
                    ftp.login("bob", password.upper())
                self.assertTrue(ftp.login("bob", password).startswith("230 "))
                ftp.quit()
                server.stop()
                for line in server.lines:
                    self.assertNotIn(password, line)
                    self.assertNotIn(password.upper(), line)
                    self.assertNotIn(stored, line)

    def test_anonymous_welcome_goodbye_and_second_log_in(self):
        welcome = os.path.join(self.root, "welcome.txt")
        goodbye = os.path.join(self.root, "bye.txt")
        write(welcome, b"Hello\r\nthere\r\n")
        write(goodbye, b"Bye\r\nSee you\r\n")
        users = self.account() + "[anonymous]\nHomePath=%s\n" % self.home_drive
        server = self.serve(users, setup={"EnterMessage": welcome, "ExitMessage": goodbye})
        ctrl = Control(server.port)
        ctrl.command("USER ANONYMOUS")
        ctrl.sock.sendall(b"PASS guest@\r\n")
        self.assertEqual([ctrl.line() for _ in range(4)],
                         ["230-", "230-Hello", "230-there", "230 User ANONYMOUS logged in."])
        ctrl.command("USER bob")
        ctrl.sock.sendall(b"PASS pw\r\n")
        self.assertEqual([ctrl.line() for _ in range(4)],
                         ["230-", "230-Hello", "230-there", "230 User bob logged in."])
        ctrl.sock.sendall(b"QUIT\r\n")
        self.assertEqual([ctrl.line() for _ in range(3)], ["221-Goodbye!", "221-Bye", "221 See you"])
        ctrl.close()
        self.assertIsNotNone(server.wait_for_line("[1] Client 127.0.0.1 Disconnected ("))
        texts = self.texts(server)
        self.assertIn("[1] User ANONYMOUS Connected", texts)
        self.assertIn("[1] Change Username for : BOB", texts)


class RightsTest(PolicyTestBase):
    def users(self):
        return self.account(extra="Access0=%s|DU_E____S__\nLink0=%s|music|D_______SV_\n"
                            % (self.home_drive, drive_form(os.path.join(self.root, "mp3"))))

    def test_curl_downloads_inside_rights_and_links_and_is_refused_outside(self):
        server = self.serve(self.users())
        url = "ftp://bob:pw@127.0.0.1:%d/" % server.port
        cases = [
            ("A.TXT", 0, b"home file\r\n"),
            ("PUB/B.TXT", 0, b"pub file\r\n"),
            ("music/rock/y.mp3", 0, b"rock bytes"),
            ("..%2FOUT.TXT", None, b""),  # refused, whichever command curl is refused at
            ("%2E%2E%5COUT.TXT", None, b""),
        ]
        for path, code, data in cases:
            with self.subTest(path):
                run = subprocess.run(["curl", "-s", "--max-time", "20", url + path], capture_output=True)
                if code is None:
                    self.assertNotEqual(run.returncode, 0)
                else:
                    self.assertEqual(run.returncode, code)
                self.assertEqual(run.stdout, data)
        self.assertIsNotNone(server.wait_for_line(" : File Send OK : %sA.TXT (" % self.home_drive))
        line = server.wait_for_line("BOB : File Send OK : %sPUB\\B.TXT" % self.home_drive)
        self.assertRegex(line, r"\(\d[\d,]*\.\d\d K/S - 10 bytes\)$")

    def test_lftp_lists_links_at_home_and_uploads_are_accounted(self):
        server = self.serve(self.users())
        upload = os.path.join(self.root, "up.bin")
        write(upload, b"u" * 5000)
        script = ("set ftp:passive-mode on; set net:max-retries 1; set net:timeout 10; "
                  "cls -1; put %s -o PUB/NEW.BIN; bye" % upload)
        run = subprocess.run(["lftp", "-u", "bob,pw", "-p", str(server.port), "-e", script,
                              "127.0.0.1"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split(), ["A.TXT", "PUB/", "music/"])
        self.assertEqual(open(os.path.join(self.home, "PUB", "NEW.BIN"), "rb").read(), b"u" * 5000)
        line = server.wait_for_line("BOB : File Upload : %sPUB\\NEW.BIN (" % self.home_drive)
        self.assertRegex(line, r"K/S - 5000 bytes\)$")

    def test_lftp_mirror_round_trips_a_tree_in_the_virtual_view(self):
        # The demo account's form: the virtual view, every right below home. With the drive
        # view lftp's mirror walks from the root and stops at the first folder it may not enter.
        server = self.serve(self.account(extra="VirtualDir=1\nAccess0=%s|DU_EMR__S__\n"
                                         % self.home_drive))
        source = os.path.join(self.root, "source")
        tree = {"top.txt": b"top\n", "a/one.bin": bytes(range(256)) * 40,
                "a/b/two.txt": b"deep\r\n", "c/d/e/three.txt": b"3"}
        for name, data in tree.items():
            write(os.path.join(source, name), data)
        back = os.path.join(self.root, "back")
        script = ("set ftp:passive-mode on; set net:max-retries 1; set net:timeout 10; "
                  "mirror -R %s TREE; mirror TREE %s; bye" % (source, back))
        run = subprocess.run(["lftp", "-u", "bob,pw", "-p", str(server.port), "-e", script,
                              "127.0.0.1"], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        for name, data in tree.items():
            with self.subTest(name):
                with open(os.path.join(self.home, "TREE", name), "rb") as f:
                    self.assertEqual(f.read(), data)
                with open(os.path.join(back, name), "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_listings_inside_a_folder_and_a_link(self):
        server = self.serve(self.users())
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login("bob", "pw")
        # NLST gives names alone, without the folder's own "." and "..".
        names = ftp.nlst
        self.assertEqual(names(), ["A.TXT", "PUB", "music"])
        ftp.cwd("PUB")
        self.assertEqual(names(), ["B.TXT"])  # no link lines below the home
        ftp.cwd("~")
        ftp.cwd("music")
        self.assertEqual(names(), ["rock"])
        ftp.cwd("rock")
        self.assertEqual(names(), ["y.mp3"])
        ftp.quit()

    def test_replies_show_the_drive_or_the_virtual_view(self):
        for virtual, home_reply, pub_reply in (
                ("0", '257 "/%s" is current directory.' % self.home_drive.replace("\\", "/"),
                 '257 "/%sPUB/" is current directory.' % self.home_drive.replace("\\", "/")),
                ("1", '257 "/" is current directory.', '257 "/PUB/" is current directory.')):
            with self.subTest(virtual=virtual):
                server = self.serve(self.users() + "VirtualDir=%s\n" % virtual)
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", server.port, timeout=20)
                ftp.login("bob", "pw")
                self.assertEqual(ftp.sendcmd("PWD"), home_reply)
                ftp.cwd("PUB")
                self.assertEqual(ftp.sendcmd("PWD"), pub_reply)
                ftp.quit()
                server.stop()

    def test_attack_paths_reach_nothing_outside(self):
        server = self.serve(self.users())
        paths = ["../OUT.TXT", "..\\OUT.TXT", "/../OUT.TXT", "\\..\\..\\OUT.TXT",
                 drive_form(self.root) + "OUT.TXT", "//OUT.TXT", "x/../../OUT.TXT",
                 "./../OUT.TXT", "~/../OUT.TXT", "music/../../OUT.TXT", "music/../../../OUT.TXT"]
        reached = b""
        url = "ftp://127.0.0.1:%d/" % server.port
        # curl sends the whole path unchanged with RETR and STOR (no CWD, no SIZE first), each
        # transfer on a session of its own.
        curl = ["curl", "-s", "--max-time", "20", "--user", "bob:pw", "--ftp-method", "nocwd",
                "--ignore-content-length"]
        for path in paths:
            run = subprocess.run(curl + [url + urllib.parse.quote(path, safe="")],
                                 capture_output=True)
            reached += run.stdout
            subprocess.run(curl + ["-T", "-", url + urllib.parse.quote(path.replace("OUT.TXT", "EVIL"),
                                                                       safe="")],
                           input=b"evil", capture_output=True)
        ok = subprocess.run(curl + [url + "music%2Frock%2Fy.mp3"], capture_output=True)
        self.assertEqual(ok.stdout, b"rock bytes")  # the same way in reaches what is granted
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login("bob", "pw")
        for path in paths:
            for command in ("SIZE ", "MDTM ", "DELE ", "RNFR "):
                try:
                    reply = ftp.sendcmd(command + path)
                except ftplib.error_perm as e:
                    reply = str(e)
                self.assertFalse(reply.startswith(("213", "250", "350")), (command, path, reply))
        ftp.quit()
        self.assertNotIn(b"FORBIDDEN", reached)
        self.assertEqual(open(os.path.join(self.root, "OUT.TXT"), "rb").read(), b"FORBIDDEN")
        self.assertEqual(sorted(os.listdir(self.root)), ["OUT.TXT", "ftp", "mp3"])

    def test_links_in_a_served_folder_do_not_reach_the_servers_own_files(self):
        """A local user who may write into a served folder links to users.ini, to the folder
        that holds it and to a granted file: only the granted one is served, and users.ini is
        neither read nor overwritten through its link."""
        server = self.serve(self.users())
        users_ini = os.path.join(server.home, "users.ini")
        with open(users_ini, "rb") as f:
            kept = f.read()
        os.symlink(users_ini, os.path.join(self.home, "PUB", "users.ini"))
        os.symlink(server.home, os.path.join(self.home, "PUB", "prog"))
        os.symlink("../A.TXT", os.path.join(self.home, "PUB", "a.txt"))
        url = "ftp://127.0.0.1:%d/" % server.port
        curl = ["curl", "-s", "--max-time", "20", "--user", "bob:pw"]
        for path in ("PUB/users.ini", "PUB/prog/users.ini", "PUB/prog/config.ini"):
            with self.subTest(path):
                run = subprocess.run(curl + [url + path], capture_output=True)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(run.stdout, b"")
                subprocess.run(curl + ["-T", "-", url + path], input=b"[evil]\n",
                               capture_output=True)
        ok = subprocess.run(curl + [url + "PUB/a.txt"], capture_output=True)
        self.assertEqual(ok.stdout, b"home file\r\n")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login("bob", "pw")
        for command in ("SIZE PUB/users.ini", "MDTM PUB/users.ini", "MLST PUB/users.ini",
                        "SIZE PUB/prog/users.ini", "MLST PUB/prog", "CWD PUB/prog"):
            with self.subTest(command):
                with self.assertRaises(ftplib.error_perm):
                    ftp.sendcmd(command)
        self.assertTrue(ftp.sendcmd("SIZE PUB/a.txt").startswith("213 "))
        ftp.quit()
        with open(users_ini, "rb") as f:
            self.assertEqual(f.read(), kept)
        self.assertEqual(sorted(os.listdir(server.home)).count("users.ini"), 1)

    def test_an_argument_with_a_zero_byte_reaches_nothing(self):
        write(os.path.join(self.home, "HID.TXT"), b"hid\r\n")
        os.makedirs(os.path.join(self.home, "HIDDIR"))
        hidden = "Access1=%sHID.TXT|__A________\nAccess2=%sHIDDIR|__A________\n" % (
            self.home_drive, self.home_drive)
        server = self.serve(self.account(extra="Access0=%s|DUWE_M_LS__\n%s"
                                         % (self.home_drive, hidden)))
        control = Control(server.port)
        self.addCleanup(control.close)
        control.command("USER bob")
        self.assertEqual(control.command("PASS pw"), "230 User bob logged in.")
        self.assertEqual(control.command("SIZE HID.TXT"), "550 Command failed: File not found.")
        for command in ("SIZE HID.TXT", "SIZE A.TXT", "MDTM HID.TXT", "MLST HID.TXT",
                        "RETR HID.TXT", "CWD HIDDIR", "DELE HID.TXT", "RNFR HID.TXT", "RMD HIDDIR",
                        "STOR HID.TXT", "MKD NEW"):
            for tail in ("\0", "\0.TXT", "\0\0"):
                with self.subTest(command=command, tail=tail):
                    self.assertEqual(control.command(command + tail),
                                     "501 Syntax error in parameter.")
        self.assertEqual(control.command("PWD"),
                         '257 "/%s" is current directory.' % self.home_drive.replace("\\", "/"))
        self.assertTrue(os.path.isdir(os.path.join(self.home, "HIDDIR")))
        self.assertEqual(open(os.path.join(self.home, "HID.TXT"), "rb").read(), b"hid\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "NEW")))


class DataTimeOutTest(PolicyTestBase):
    def test_a_data_connection_that_moves_nothing_fails_its_transfer(self):
        """A download whose client stops reading and an upload whose client sends nothing end
        after DataTimeOut seconds as failed transfers, and the log says why."""
        write(os.path.join(self.home, "BIG.BIN"), b"b" * (64 << 20))
        server = self.serve(self.account(extra="Access0=%s|DU______S__\n" % self.home_drive),
                            setup={"DataTimeOut": "2"})
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=30)
        self.addCleanup(ftp.close)
        ftp.login("bob", "pw")
        ftp.voidcmd("TYPE I")
        cases = [("RETR BIG.BIN", "426 Cannot RETR. Data connection timed out",
                  "BOB : Send Fail of %sBIG.BIN (" % self.home_drive),
                 ("STOR NEW.BIN", "426 Connection closed; Data connection timed out.",
                  "BOB : Upload Fail of %sNEW.BIN (" % self.home_drive)]
        for command, reply, line in cases:
            with self.subTest(command=command):
                conn = ftp.transfercmd(command)  # never read from, never written to
                self.addCleanup(conn.close)
                with self.assertRaises(ftplib.Error) as failed:
                    ftp.voidresp()
                self.assertEqual(str(failed.exception), reply)
                self.assertIsNotNone(server.wait_for_line(line))
        self.assertIsNotNone(server.wait_for_line("[1] Data connection closed: nothing moved "
                                                  "for 2 s"))
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))


class ActiveModeTest(PolicyTestBase):
    @unittest.skipUnless(os.geteuid() == 0, "port 20 is bindable by root only")
    def test_a_busy_data_port_gives_way_to_one_the_system_chooses(self):
        """Another process's socket on port 20 of the server's address, bound without reuse
        (as one left in TIME_WAIT is), must not refuse active transfers: they come from another
        port, and the operator is told once why."""
        server = self.serve(self.account(extra="Access0=%s|DU_E____S__\n" % self.home_drive))
        # An address of its own, so no other test's use of port 20 meets this one.
        address = "127.0.0.4"
        busy = socket.socket()
        self.addCleanup(busy.close)
        try:
            busy.bind((address, 20))
        except OSError as e:
            self.skipTest("port 20 of %s is in use already: %s" % (address, e))
        url = "ftp://bob:pw@%s:%d/A.TXT" % (address, server.port)
        for _ in range(2):
            run = subprocess.run(["curl", "-sS", "--max-time", "20", "--interface", address,
                                  "-P", address, url], capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, b"home file\r\n")
        server.wait_for_line("Disconnected")
        told = [t for t in self.texts(server) if "port the system chooses" in t]
        self.assertEqual(told, ["[1] Active data connections come from a port the system "
                                "chooses: port 20 is not usable (Address already in use, "
                                "#10048)"])


class DailyLogTest(PolicyTestBase):
    def test_log_file_only_with_log_on_in_file_form(self):
        for log_on in ("0", "1"):
            with self.subTest(log=log_on):
                server = self.serve(self.account(), setup={"Log": log_on, "AddDate": "1"})
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", server.port, timeout=20)
                ftp.login("bob", "pw")
                ftp.quit()
                server.wait_for_line("Disconnected")
                server.stop()
                files = [n for n in os.listdir(server.home) if n.startswith("log-")]
                if log_on == "0":
                    self.assertEqual(files, [])
                    continue
                today = datetime.date.today().isoformat()
                self.assertIn("log-%s.log" % today, files)
                text = open(os.path.join(server.home, files[0]), "rb").read().decode()
                lines = text.split("\r\n")
                self.assertEqual(lines[-1], "")
                self.assertTrue(all(re.match(r"^\[\d\d:\d\d:\d\d\] - ", l) for l in lines[:-1]), lines)
                self.assertIn("] - [1] User BOB Connected", text)
                view = [l for l in server.lines if "[1] User BOB Connected" in l]
                self.assertRegex(view[0], r"^\[%s - \d\d:\d\d:\d\d\] - \[1\] User BOB Connected$" % today)


if __name__ == "__main__":
    unittest.main()
