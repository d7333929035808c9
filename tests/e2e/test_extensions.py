"""The extensions beyond the base command set, driven by real clients against halvik-ftpd:
FEAT and OPTS, machine listings (MLSD, MLST) under an account's rights, extended passive and
active mode (EPSV, EPRT), IPv6, and the NAT settings.

Drive C: is the host root, so a folder /tmp/x appears to the server as C:\\tmp\\x\\.
"""

import datetime
import ftplib
import hashlib
import io
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BANNER, EngineHost, Ftpd, drive_form, free_port, has_ipv6, write


class Control:
    """A raw control connection that reads whole replies (multi-line ones included)."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=20)
        self.file = self.sock.makefile("rb")
        self.banner = self.reply()

    def reply(self):
        lines = [self._line()]
        if re.match(r"^\d{3}-", lines[0]):
            code = lines[0][:3]
            while not lines[-1].startswith(code + " "):
                lines.append(self._line())
        return "\r\n".join(lines)

    def _line(self):
        data = self.file.readline()
        if not data:
            raise EOFError("connection closed")
        return data.decode("latin-1").rstrip("\r\n")

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def login(self, user="bob", password="pw"):
        self.command("USER " + user)
        return self.command("PASS " + password)

    def close(self):
        self.file.close()
        self.sock.close()


def facts_of(line):
    """The facts of one MLSD/MLST entry line as a dict, and the name."""
    facts, _, name = line.strip().partition(" ")
    table = {}
    for fact in facts.split(";"):
        if fact:
            key, _, value = fact.partition("=")
            table[key.lower()] = value
    return table, name


def utc_stamp(seconds):
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc).strftime(
        "%Y%m%d%H%M%S")


class ExtensionTestBase(unittest.TestCase):
    """A home with rights of every kind, and a link.

    Home (download, create folders, below too); PUB (download, upload, delete, remove folders,
    that folder only); SECRET (no access, below too: hidden); the link "music" to a folder
    outside the home (download only).
    """

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-ext-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "ftp")
        write(os.path.join(self.home, "A.TXT"), b"home file\r\n")
        write(os.path.join(self.home, "PUB", "B.TXT"), b"pub file, a little longer\r\n")
        write(os.path.join(self.home, "SECRET", "C.TXT"), b"secret")
        write(os.path.join(self.home, ".hidden"), b"dot file")
        write(os.path.join(self.root, "mp3", "y.mp3"), b"rock bytes")
        write(os.path.join(self.root, "OUT.TXT"), b"FORBIDDEN")
        os.utime(os.path.join(self.home, "A.TXT"), (1_600_000_000, 1_600_000_123))
        home = drive_form(self.home)
        self.users = (
            "[bob]\nPassword=pw\nHomePath=%s\n"
            "Access0=%s|D___M___S__\nAccess1=%sPUB\\|DU_E_R_____\nAccess2=%sSECRET\\|__A_____S__\n"
            "Link0=%s|music|D________V_\n" % (home, home, home, home,
                                              drive_form(os.path.join(self.root, "mp3"))))

    def serve(self, setup=None, users=None):
        settings = {"Encryption": "0"}
        settings.update(setup or {})
        server = Ftpd(setup=settings, users=self.users if users is None else users)
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        return server

    def ftp(self, server, host="127.0.0.1"):
        ftp = ftplib.FTP()
        ftp.connect(host, server.port, timeout=20)
        ftp.login("bob", "pw")
        self.addCleanup(ftp.close)
        return ftp


class FeatureTest(ExtensionTestBase):
    def test_feat_opts_and_what_stays_as_it_was(self):
        server = self.serve()
        c = Control(server.port)
        self.addCleanup(c.close)
        # FEAT and OPTS answer before a log-in, as clients ask them first.
        feat = c.command("FEAT").split("\r\n")
        self.assertEqual(feat[0], "211-Features:")
        self.assertEqual(feat[-1], "211 End")
        self.assertEqual(sorted(l.strip() for l in feat[1:-1]),
                         ["AVBL", "CLNT", "EPRT", "EPSV", "HASH SHA-256*;SHA-1;MD5;CRC32", "MDTM",
                          "MFF modify;", "MFMT", "MLST type*;size*;modify*;perm*;unique*;",
                          "PASV", "REST STREAM", "SIZE", "UTF8", "XCRC", "XMD5", "XSHA1",
                          "XSHA256"])
        self.assertEqual(c.command("OPTS UTF8 ON"), "200 UTF8 set to on.")
        self.assertEqual(c.command("OPTS MODE Z"), "501 OPTS: 'MODE Z' not understood.")
        self.assertEqual(c.command("MLSD"), "530 Please login with USER and PASS.")
        self.assertEqual(c.command("EPSV"), "530 Please login with USER and PASS.")
        # HELP answers before a log-in (RFC 1123); SITE is an unknown keyword still.
        self.assertTrue(c.command("HELP").startswith("214-"))
        self.assertEqual(c.command("SITE CHMOD 644 A.TXT"), "500 'SITE': command not understood.")
        self.assertEqual(c.login(), "230 User bob logged in.")
        self.assertEqual(c.command("OPTS MLST size;Type;bogus;"), "200 MLST OPTS type;size;")
        self.assertIn(" MLST type*;size*;modify;perm;unique;", c.command("FEAT"))


class MachineListingTest(ExtensionTestBase):
    def entries(self, ftp, path=""):
        lines = []
        ftp.retrlines("MLSD" + (" " + path if path else ""), lines.append)
        return dict((name, facts) for facts, name in map(facts_of, lines))

    def test_mlsd_facts_match_the_files_and_rights(self):
        server = self.serve()
        ftp = self.ftp(server)
        home = self.entries(ftp)
        # The items LIST shows, no more, no fewer: no dot file, the link added at home.
        listed = []
        ftp.retrlines("LIST", listed.append)
        self.assertEqual(sorted(home), sorted(line.split()[-1] for line in listed))
        self.assertEqual(sorted(home), [".", "..", "A.TXT", "PUB", "SECRET", "music"])
        self.assertEqual(home["SECRET"]["perm"], "")  # listed, but not to be entered
        a = home["A.TXT"]
        st = os.stat(os.path.join(self.home, "A.TXT"))
        self.assertEqual(a["type"], "file")
        self.assertEqual(a["size"], str(st.st_size))
        self.assertEqual(a["modify"], utc_stamp(st.st_mtime))
        self.assertEqual(a["modify"], "20200913122843")
        self.assertEqual(a["unique"], "%xg%x" % (st.st_dev, st.st_ino))
        self.assertEqual(home["PUB"]["type"], "dir")
        self.assertNotIn("size", home["PUB"])
        self.assertEqual(home["music"]["type"], "dir")  # the link, with its folder's facts
        self.assertEqual(home["music"]["modify"],
                         utc_stamp(os.stat(os.path.join(self.root, "mp3")).st_mtime))
        pub = self.entries(ftp, "PUB")
        self.assertEqual(pub["B.TXT"]["size"], str(os.path.getsize(
            os.path.join(self.home, "PUB", "B.TXT"))))
        self.assertEqual(pub["."]["type"], "cdir")
        self.assertEqual(pub[".."]["type"], "pdir")
        # Into a link, by its name: the files of the folder it leads to.
        self.assertEqual(sorted(n for n in self.entries(ftp, "music") if n not in (".", "..")),
                         ["y.mp3"])
        # A folder the account may not enter is refused, and nothing outside the home is shown.
        with self.assertRaises(ftplib.error_temp) as refused:
            self.entries(ftp, "SECRET")
        self.assertEqual(str(refused.exception), "451 Failed: No permission.")
        with self.assertRaises(ftplib.error_temp):
            self.entries(ftp, "/" + os.path.relpath(self.root, "/"))

    def test_perm_says_what_the_server_then_allows(self):
        server = self.serve()
        ftp = self.ftp(server)
        home = self.entries(ftp)
        self.assertEqual(home["A.TXT"]["perm"], "r")        # download only
        self.assertEqual(home["PUB"]["perm"], "celp")       # store, enter, list, delete inside
        self.assertIn("e", home["music"]["perm"])
        self.assertEqual(self.entries(ftp, "PUB")["B.TXT"]["perm"], "adfrw")
        # "r" without "w" in the home: RETR works, STOR is refused; everything in PUB works.
        ftp.retrbinary("RETR A.TXT", io.BytesIO().write)
        with self.assertRaises(ftplib.error_perm):
            ftp.storbinary("STOR A.TXT", io.BytesIO(b"x"))
        ftp.cwd("PUB")
        ftp.storbinary("STOR NEW.TXT", io.BytesIO(b"new"))
        ftp.delete("NEW.TXT")
        # "celp" has no "m": MKD inside PUB is refused; home has "m" via its own entry.
        with self.assertRaises(ftplib.error_perm):
            ftp.mkd("SUB")

    def test_mlst_shows_one_object_the_account_can_see(self):
        server = self.serve()
        c = Control(server.port)
        self.addCleanup(c.close)
        c.login()
        reply = c.command("MLST A.TXT").split("\r\n")
        self.assertEqual(reply[0], "250-Listing A.TXT")
        self.assertEqual(reply[-1], "250 End.")
        facts, name = facts_of(reply[1])
        self.assertEqual(name, "A.TXT")
        self.assertEqual((facts["type"], facts["size"], facts["perm"]), ("file", "11", "r"))
        # Without an argument: the current folder, named as PWD names it.
        current = c.command("MLST").split("\r\n")
        self.assertEqual(facts_of(current[1])[0]["type"], "dir")
        self.assertEqual(facts_of(current[1])[1], c.command("PWD").split('"')[1])
        self.assertEqual(facts_of(c.command("MLST music/y.mp3").split("\r\n")[1])[0]["size"],
                         "10")
        for hidden in ("SECRET/C.TXT", ".hidden", "NONE.TXT", "../OUT.TXT",
                       "/" + os.path.relpath(os.path.join(self.root, "OUT.TXT"), "/")):
            self.assertTrue(c.command("MLST " + hidden).startswith("550 "), hidden)

    def test_lftp_mirrors_through_mlsd_in_the_virtual_view(self):
        server = self.serve(users=self.users + "VirtualDir=1\n")
        target = os.path.join(self.root, "mirror")
        run = subprocess.run(
            ["lftp", "-d", "-u", "bob,pw", "-p", str(server.port), "-e",
             "set ftp:use-mlsd true; set net:max-retries 1; set net:timeout 10; "
             "mirror PUB %s; quit" % target, "127.0.0.1"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("---> MLSD", run.stderr)
        with open(os.path.join(target, "B.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"pub file, a little longer\r\n")
        # lftp takes the time from the modify fact.
        self.assertEqual(int(os.path.getmtime(os.path.join(target, "B.TXT"))),
                         int(os.path.getmtime(os.path.join(self.home, "PUB", "B.TXT"))))


class EngineListingTest(unittest.TestCase):
    """The engine's own machine listing, with an owner that judges nothing."""

    def test_mlsd_and_mlst_without_an_account_policy(self):
        with EngineHost() as host:
            write(host.path("dir", "f.bin"), b"12345")
            write(host.path("dir", ".dot"), b"x")
            os.makedirs(host.path("dir", "sub"))
            os.chmod(host.path("dir", "f.bin"), 0o444)
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", host.port, timeout=20)
            ftp.login("any", "any")
            entries = dict((name, facts) for name, facts in ftp.mlsd("dir"))
            self.assertEqual(sorted(entries), [".", "..", "f.bin", "sub"])
            st = os.stat(host.path("dir", "f.bin"))
            self.assertEqual(entries["f.bin"], {
                "type": "file", "size": "5", "modify": utc_stamp(st.st_mtime), "perm": "r",
                "unique": "%xg%x" % (st.st_dev, st.st_ino)})
            self.assertEqual(entries["sub"]["perm"], "cdeflmp")
            with self.assertRaises(ftplib.error_temp) as refused:
                list(ftp.mlsd("dir/f.bin"))
            self.assertEqual(str(refused.exception), "451 Failed: 'C:/dir/f.bin/': not a directory.")
            reply = ftp.sendcmd("MLST dir/f.bin").split("\n")
            self.assertEqual(facts_of(reply[1]), (entries["f.bin"], "dir/f.bin"))
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("MLST dir/.dot")
            ftp.quit()


class ExtendedDataTest(ExtensionTestBase):
    def curl(self, server, *args, path="PUB/B.TXT"):
        return subprocess.run(["curl", "-s", "-S", "-v", "--max-time", "30", "--user", "bob:pw"]
                              + list(args) + ["ftp://127.0.0.1:%d/%s" % (server.port, path)],
                              capture_output=True, timeout=60)

    def test_curl_uses_epsv_and_eprt(self):
        server = self.serve()
        with open(os.path.join(self.home, "PUB", "B.TXT"), "rb") as f:
            want = f.read()
        passive = self.curl(server)
        self.assertEqual(passive.returncode, 0, passive.stderr)
        self.assertEqual(passive.stdout, want)
        self.assertIn(b"EPSV", passive.stderr)
        self.assertIn(b"229 Entering Extended Passive Mode", passive.stderr)
        active = self.curl(server, "-P", "127.0.0.1")
        self.assertEqual(active.returncode, 0, active.stderr)
        self.assertEqual(active.stdout, want)
        self.assertIn(b"200 EPRT command successful.", active.stderr)
        # Upload through EPRT, checked by checksum.
        data = os.urandom(300_000)
        source = os.path.join(self.root, "up.bin")
        write(source, data)
        up = self.curl(server, "-P", "127.0.0.1", "-T", source, path="PUB/UP.BIN")
        self.assertEqual(up.returncode, 0, up.stderr)
        with open(os.path.join(self.home, "PUB", "UP.BIN"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(data).digest())

    def test_eprt_keeps_ports_rules_and_epsv_all(self):
        server = self.serve()
        c = Control(server.port)
        self.addCleanup(c.close)
        c.login()
        for argument, reply in [
                ("|1|127.0.0.2|4000|", "501 Invalid EPRT command."),   # a bounce elsewhere
                ("|1|127.0.0.1|80|", "501 Invalid EPRT command."),     # a privileged port
                ("|1|127.0.0.1|70000|", "501 Invalid EPRT command."),
                ("|2|::1|4000|", "501 Invalid EPRT command."),         # not the peer's family
                ("|3|127.0.0.1|4000|", "522 Network protocol not supported, use (1)"),
                ("|1|127.0.0.1|4000", "501 Invalid EPRT command."),
                ("1,127.0.0.1,4000", "501 Invalid EPRT command."),
                ("|1|127.0.0.1|4000|", "200 EPRT command successful."),
                ("!1!127.000.0.1!4000!", "501 Invalid EPRT command."),
                ("!1!127.0.0.1!4001!", "200 EPRT command successful.")]:
            self.assertEqual(c.command("EPRT " + argument), reply, argument)
        self.assertEqual(c.command("EPSV 2"), "522 Network protocol not supported, use (1)")
        self.assertRegex(c.command("EPSV 1"), r"^229 Entering Extended Passive Mode \(\|\|\|\d+\|\)$")
        self.assertEqual(c.command("EPSV ALL"), "200 EPSV ALL command successful.")
        self.assertEqual(c.command("PASV"), "503 PASV not allowed after EPSV ALL.")
        self.assertEqual(c.command("PORT 127,0,0,1,20,0"), "503 PORT not allowed after EPSV ALL.")
        self.assertEqual(c.command("EPRT |1|127.0.0.1|4000|"),
                         "503 EPRT not allowed after EPSV ALL.")
        self.assertTrue(c.command("EPSV").startswith("229 "))

    def test_epsv_connection_from_another_address_is_refused(self):
        """The passive listener takes only the client's own address, also after EPSV."""
        server = self.serve()
        c = Control(server.port)
        self.addCleanup(c.close)
        c.login()
        port = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
        with socket.create_connection(("127.0.0.1", port), timeout=20,
                                      source_address=("127.0.0.2", 0)) as stranger:
            stranger.settimeout(20)
            self.assertEqual(stranger.recv(1), b"")  # closed at once
        with socket.create_connection(("127.0.0.1", port), timeout=20) as data:
            self.assertTrue(c.command("RETR A.TXT").startswith("150 "))
            received = b""
            while True:
                chunk = data.recv(4096)
                if not chunk:
                    break
                received += chunk
        self.assertEqual(received, b"home file\r\n")
        self.assertEqual(c.reply(), "226 Transfer complete.")


@unittest.skipUnless(has_ipv6(), "the host has no IPv6 loopback")
class IPv6Test(ExtensionTestBase):
    def test_ftplib_over_ipv6_passive_and_active(self):
        server = self.serve()
        ftp = self.ftp(server, "::1")
        self.assertEqual(server.wait_for_line("User BOB Connected")[-len("User BOB Connected"):],
                         "User BOB Connected")
        for passive in (True, False):  # ftplib speaks EPSV, then EPRT, over IPv6
            ftp.set_pasv(passive)
            data = os.urandom(100_000)
            ftp.storbinary("STOR PUB/V6.BIN", io.BytesIO(data))
            got = io.BytesIO()
            ftp.retrbinary("RETR PUB/V6.BIN", got.write)
            self.assertEqual(hashlib.sha256(got.getvalue()).digest(),
                             hashlib.sha256(data).digest())
            names = [name for name, _ in ftp.mlsd("PUB")]
            self.assertIn("V6.BIN", names)
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("PASV")
        self.assertEqual(str(refused.exception),
                         "500 PASV exception: 'Use EPSV on an IPv6 connection'.")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("PORT 127,0,0,1,20,0")
        self.assertEqual(str(refused.exception), "501 Invalid PORT command.")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("EPRT |2|::2|4000|")
        self.assertEqual(str(refused.exception), "501 Invalid EPRT command.")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("EPSV 1")
        self.assertEqual(str(refused.exception), "522 Network protocol not supported, use (2)")

    def test_ipv6_port_taken_leaves_ipv4_serving(self):
        port = free_port()
        with socket.socket(socket.AF_INET6) as squatter:
            squatter.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            squatter.bind(("::", port))
            squatter.listen()
            server = Ftpd(setup={"Encryption": "0"}, users=self.users, port=port)
            self.addCleanup(server.__exit__, None, None, None)
            server.wait_ready()
            self.assertIsNotNone(server.wait_for_line(
                "IPv6 not served: Listen: Address already in use (#10048)"))
            self.ftp(server).quit()

    def test_curl_over_ipv6(self):
        server = self.serve()
        for extra in ([], ["-P", "::1"]):
            run = subprocess.run(["curl", "-s", "-S", "-g", "--max-time", "30", "--user", "bob:pw"]
                                 + extra + ["ftp://[::1]:%d/PUB/B.TXT" % server.port],
                                 capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, b"pub file, a little longer\r\n")

    def test_ban_list_and_address_limit_read_ipv6_as_text(self):
        server = self.serve(users=self.users + "MaxUserIP=1\n")
        with open(os.path.join(server.home, "config.ini"), "a") as f:
            f.write("[Ban List]\nIP0=D,10.9.9.9\n")
        first = self.ftp(server, "::1")
        second = ftplib.FTP()
        second.connect("::1", server.port, timeout=20)
        self.addCleanup(second.close)
        with self.assertRaises(ftplib.error_perm) as refused:
            second.login("bob", "pw")
        self.assertEqual(str(refused.exception), "530 Too Many Users Connected.")
        first.quit()
        with open(os.path.join(server.home, "config.ini"), "a") as f:
            f.write("IP1=D,::1\n")
        third = ftplib.FTP()
        third.connect("::1", server.port, timeout=20)
        self.addCleanup(third.close)
        with self.assertRaises(ftplib.error_perm) as refused:
            third.login("bob", "pw")
        self.assertEqual(str(refused.exception), "530 Access Denied.")
        # The IPv4 client is not caught by the IPv6 entry.
        self.ftp(server).quit()


class NatTest(ExtensionTestBase):
    def test_passive_ports_and_address(self):
        low = free_port(4)
        server = self.serve({"PassivePorts": "%d-%d" % (low, low + 3),
                             "PassiveAddress": "10.1.2.3"})
        c = Control(server.port)
        self.addCleanup(c.close)
        c.login()
        seen = set()
        for _ in range(6):
            reply = c.command("PASV")
            numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply).groups()
            self.assertEqual(numbers[:4], ("10", "1", "2", "3"))
            seen.add(int(numbers[4]) * 256 + int(numbers[5]))
            epsv = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
            seen.add(epsv)
        self.assertTrue(seen <= set(range(low, low + 4)), seen)
        self.assertGreater(len(seen), 1)
        # With every port of the range taken by other programs, PASV says so. The session's
        # listener goes when the session is released after its QUIT; a port another program
        # holds meanwhile counts as taken all the same.
        self.assertEqual(c.command("QUIT"), "221 Goodbye!")
        self.assertIsNotNone(server.wait_for_line("Disconnected"))
        blockers = []
        self.addCleanup(lambda: [s.close() for s in blockers])
        deadline = time.monotonic() + 5
        for port in range(low, low + 4):
            while True:
                s = socket.socket()
                try:
                    s.bind(("0.0.0.0", port))
                    s.listen()
                    blockers.append(s)
                    break
                except OSError:
                    s.close()
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
        self.assertTrue(blockers)
        other = Control(server.port)
        self.addCleanup(other.close)
        other.login()
        self.assertEqual(other.command("PASV"),
                         "425 No free passive port in %d-%d." % (low, low + 3))
        freed = blockers.pop()
        port = freed.getsockname()[1]
        freed.close()
        self.assertTrue(other.command("PASV").endswith(",%d,%d)." % (port // 256, port % 256)))

    def test_a_real_transfer_through_the_range(self):
        low = free_port(10)
        server = self.serve({"PassivePorts": "%d-%d" % (low, low + 9)})
        ftp = self.ftp(server)
        got = io.BytesIO()
        ftp.retrbinary("RETR PUB/B.TXT", got.write)
        self.assertEqual(got.getvalue(), b"pub file, a little longer\r\n")

    def test_bad_values_stop_the_start_with_a_clear_error(self):
        for setup, message in [
                ({"PassivePorts": "50100-50000"}, "PassivePorts: '50100-50000': the first port"),
                ({"PassivePorts": "80-90"}, "passive ports must lie from 1024 to 65535"),
                ({"PassivePorts": "fifty"}, "is not a port range"),
                ({"PassiveAddress": "no-such-host.invalid"},
                 "Passive address 'no-such-host.invalid' has no IPv4 address")]:
            settings = {"Encryption": "0"}
            settings.update(setup)
            with Ftpd(setup=settings, users=self.users) as server:
                self.assertEqual(server.wait_exit(), 1, setup)
                self.assertIn(message, server.stderr(), setup)


if __name__ == "__main__":
    unittest.main()
