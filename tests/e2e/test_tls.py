"""FTPS driven by real clients against halvik-ftpd: explicit TLS (AUTH TLS) with ftplib, curl,
lftp and rclone, implicit TLS with curl, protected and clear data connections, session resumption
on data connections (several transfers per call, sessions shared between connections, thieves),
the certificate the server makes for itself, and failures that end one session only. Clients that
are not installed skip their tests.

The server's certificate is self-signed for the host's name, so the clients do not verify it.
"""

import ftplib
import hashlib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from harness import Ftpd, drive_form, free_port, write

USER, PASSWORD = "bob", "pw"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """FTP_TLS whose data connections resume the control connection's TLS session, as clients
    that require the same session on both do; the sessions it saw are kept."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.reused = []

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
            self.reused.append(conn.session_reused)
        return conn, size


class TlsTestBase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvik-tls-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "ftp")
        self.payload = os.urandom(3 * 1024 * 1024 + 5)
        write(os.path.join(self.home, "BIG.BIN"), self.payload)
        write(os.path.join(self.home, "A.TXT"), b"home file\r\n")
        home = drive_form(self.home)
        self.users = ("[%s]\nPassword=%s\nHomePath=%s\nVirtualDir=1\nAccess0=%s|DU_EMR__S__\n"
                      % (USER, PASSWORD, home, home))

    def serve(self, setup=None, home=None):
        settings = {"Encryption": "0", "TLS": "1"}
        settings.update(setup or {})
        server = Ftpd(setup=settings, users=self.users, home=home)
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_ready()
        if "ImplicitTLSPort" in settings:
            # The implicit port opens just after the main one, whose line wait_ready saw.
            self.assertIsNotNone(server.wait_for_line(
                "Implicit TLS Port: " + settings["ImplicitTLSPort"]))
        return server

    def raw(self, server, port=None):
        """A plain socket to the server's port, or to port."""
        sock = socket.create_connection(("127.0.0.1", port or server.port), timeout=20)
        self.addCleanup(sock.close)
        return sock

    def tls_client(self, server, cls=ftplib.FTP_TLS):
        ftp = cls()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        self.addCleanup(ftp.close)
        return ftp

    def run_client(self, args, data=None):
        result = subprocess.run(args, input=data, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result.stdout

    def stored(self, name):
        with open(os.path.join(self.home, name), "rb") as f:
            return f.read()


class ExplicitTlsTest(TlsTestBase):
    def test_ftplib_protected_and_clear_data_with_resumed_sessions(self):
        server = self.serve()
        ftp = self.tls_client(server, ResumingFTP_TLS)
        self.assertIn(" AUTH TLS", ftp.sendcmd("FEAT"))
        self.assertEqual(ftp.auth(), "234 AUTH TLS successful.")
        ftp.login(USER, PASSWORD)
        self.assertEqual(ftp.prot_p(), "200 PROT now Private.")
        listing = []
        ftp.retrlines("LIST", listing.append)
        self.assertTrue(any(line.endswith(" BIG.BIN") for line in listing), listing)
        facts = dict((name, f) for name, f in ftp.mlsd())
        self.assertEqual(int(facts["BIG.BIN"]["size"]), len(self.payload))
        got = []
        ftp.retrbinary("RETR BIG.BIN", got.append)
        self.assertEqual(sha256(b"".join(got)), sha256(self.payload))
        upload = os.urandom(2 * 1024 * 1024 + 3)
        ftp.storbinary("STOR UP.BIN", _Reader(upload))
        self.assertEqual(sha256(self.stored("UP.BIN")), sha256(upload))
        # Every protected data connection resumed the control connection's session.
        self.assertEqual(ftp.reused, [True] * 4)
        # PROT C: the data goes in the clear again, the control connection stays protected.
        self.assertEqual(ftp.prot_c(), "200 PROT now Clear.")
        got = []
        ftp.retrbinary("RETR A.TXT", got.append)
        self.assertEqual(b"".join(got), b"home file\r\n")
        self.assertIsInstance(ftp.sock, ssl.SSLSocket)
        self.assertIsNone(server.wait_for_line("TLS failed", timeout=0))

    def test_curl_explicit_and_implicit(self):
        implicit = free_port()
        server = self.serve({"ImplicitTLSPort": str(implicit)})
        for url in ("ftp://127.0.0.1:%d/" % server.port, "ftps://127.0.0.1:%d/" % implicit):
            with self.subTest(url=url):
                common = ["curl", "-sS", "--ssl-reqd", "-k", "--user", USER + ":" + PASSWORD]
                listing = self.run_client(common + ["--list-only", url])
                self.assertIn(b"BIG.BIN", listing)
                body = self.run_client(common + [url + "BIG.BIN"])
                self.assertEqual(sha256(body), sha256(self.payload))
                upload = os.urandom(1024 * 1024 + 11)
                name = "CURL%d.BIN" % (url.startswith("ftps") + 1)
                self.run_client(common + ["-T", "-", url + name], data=upload)
                self.assertEqual(sha256(self.stored(name)), sha256(upload))

    def test_lftp_with_tls_forced(self):
        server = self.serve()
        local = os.path.join(self.root, "local")
        os.mkdir(local)
        upload = os.urandom(1024 * 1024 + 7)
        write(os.path.join(local, "LFTP.BIN"), upload)
        script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                  "set ssl:verify-certificate no; set net:max-retries 1; "
                  "open -u %s,%s -p %d 127.0.0.1; cls -1; get BIG.BIN -o %s; put %s; bye"
                  % (USER, PASSWORD, server.port, os.path.join(local, "BIG.BIN"),
                     os.path.join(local, "LFTP.BIN")))
        out = self.run_client(["lftp", "-c", script])
        self.assertIn(b"BIG.BIN", out)
        with open(os.path.join(local, "BIG.BIN"), "rb") as f:
            self.assertEqual(sha256(f.read()), sha256(self.payload))
        self.assertEqual(sha256(self.stored("LFTP.BIN")), sha256(upload))


class _Reader:
    """A file-like object over bytes, for storbinary."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def read(self, size):
        chunk = self.data[self.at:self.at + size]
        self.at += len(chunk)
        return chunk


class TlsRulesTest(TlsTestBase):

    def test_command_order_and_what_tls_off_keeps(self):
        server = self.serve()
        ftp = self.tls_client(server)
        table = [
            ("PBSZ 0", "503 PBSZ not allowed on an unprotected control connection."),
            ("PROT P", "503 PROT not allowed on an unprotected control connection."),
            ("AUTH KERBEROS", "504 AUTH KERBEROS not supported."),
        ]
        for command, reply in table:
            with self.subTest(command=command):
                self.assertEqual(_reply_of(ftp, command), reply)
        ftp.auth()
        table = [
            ("PROT P", "503 PROT not allowed before PBSZ."),
            ("PBSZ 0", "200 PBSZ=0"),
            ("PROT S", "536 PROT S unsupported."),
            ("PROT X", "504 PROT X not understood."),
            ("AUTH TLS", "503 TLS is already in use."),
        ]
        for command, reply in table:
            with self.subTest(command=command):
                self.assertEqual(_reply_of(ftp, command), reply)
        # With TLS off (the default) the server is what it was: AUTH is no command.
        plain = Ftpd(setup={"Encryption": "0"}, users=self.users)
        self.addCleanup(plain.__exit__, None, None, None)
        plain.wait_ready()
        old = self.tls_client(plain, ftplib.FTP)
        self.assertEqual(_reply_of(old, "AUTH TLS"), "500 'AUTH': command not understood.")
        self.assertNotIn("AUTH", old.sendcmd("FEAT"))

    def test_require_tls_refuses_credentials_in_the_clear(self):
        server = self.serve({"RequireTLS": "1"})
        ftp = self.tls_client(server)
        self.assertEqual(_reply_of(ftp, "USER " + USER), "530 TLS required: send AUTH TLS first.")
        self.assertEqual(_reply_of(ftp, "PASS " + PASSWORD),
                         "530 TLS required: send AUTH TLS first.")
        ftp.auth()
        self.assertTrue(ftp.login(USER, PASSWORD).startswith("230"))
        # Without TLS there is nothing to require: the operator is told so.
        plain = Ftpd(setup={"Encryption": "0", "RequireTLS": "1"}, users=self.users)
        self.addCleanup(plain.__exit__, None, None, None)
        plain.wait_ready()
        self.assertIsNotNone(plain.wait_for_line("RequireTLS ignored: TLS is off"))

    def test_lines_sent_in_the_clear_behind_auth_are_dropped(self):
        server = self.serve()
        sock = self.raw(server)
        reader = sock.makefile("rb")
        reader.readline()  # banner
        sock.sendall(b"AUTH TLS\r\nUSER " + USER.encode() + b"\r\n")
        self.assertEqual(reader.readline(), b"234 AUTH TLS successful.\r\n")
        context = _unverified_context()
        tls = context.wrap_socket(sock)
        self.addCleanup(tls.close)
        tls_reader = tls.makefile("rb")
        self.addCleanup(tls_reader.close)
        tls.sendall(b"PASS " + PASSWORD.encode() + b"\r\n")
        # Had the injected USER counted, this PASS would log in.
        self.assertEqual(tls_reader.readline(), b"503 Login with USER first.\r\n")

    def test_failed_handshakes_end_their_own_session_only(self):
        implicit = free_port()
        server = self.serve({"ImplicitTLSPort": str(implicit)})
        ftp = self.tls_client(server, ResumingFTP_TLS)
        ftp.auth()
        ftp.login(USER, PASSWORD)
        # Plain text on the implicit port, and garbage after AUTH TLS: each ends its session.
        plain = self.raw(server, implicit)
        plain.sendall(b"USER " + USER.encode() + b"\r\n")
        self.assertEqual(_end_of(plain), b"")
        broken = self.raw(server)
        reader = broken.makefile("rb")
        reader.readline()
        broken.sendall(b"AUTH TLS\r\n")
        reader.readline()
        broken.sendall(b"\x16\x03\x01\x00\x05hello" + b"\x00" * 64)
        self.assertIn(_end_of(broken)[:1], (b"", b"\x15"))  # the end, or a TLS alert first
        self.assertIsNotNone(server.wait_for_line("TLS failed for 127.0.0.1"))
        # The first session did not notice.
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
        got = []
        ftp.prot_p()
        ftp.retrbinary("RETR A.TXT", got.append)
        self.assertEqual(b"".join(got), b"home file\r\n")


class DataConnectionTest(TlsTestBase):
    """Who may take a protected data connection, and when its end is an end."""

    def logged_in(self, server, cls=ResumingFTP_TLS):
        ftp = self.tls_client(server, cls)
        ftp.auth()
        ftp.login(USER, PASSWORD)
        ftp.prot_p()
        ftp.voidcmd("TYPE I")
        return ftp

    def test_a_stranger_from_the_same_address_cannot_take_the_transfer(self):
        """Whoever connects to a protected session's passive port first, with a handshake of
        its own, gets nothing and the transfer fails, for RETR and STOR alike."""
        server = self.serve()
        for command in ("RETR BIG.BIN", "STOR STOLEN.BIN"):
            with self.subTest(command=command):
                victim = self.logged_in(server)
                port = ftplib.parse227(victim.sendcmd("PASV"))[1]
                victim.putcmd(command)
                self.assertTrue(victim.getresp().startswith("150 "))
                thief = _unverified_context().wrap_socket(self.raw(server, port))
                try:
                    thief.sendall(b"stolen data" * 1000)
                except (ConnectionError, ssl.SSLError):
                    pass  # refused before it had written it all
                self.assertEqual(_end_of(thief), b"")
                with self.assertRaises(ftplib.error_temp):  # 425 or 426: no connection
                    victim.getresp()
                self.assertFalse(os.path.exists(os.path.join(self.home, "STOLEN.BIN")))
                self.assertTrue(victim.voidcmd("NOOP").startswith("200"))
        self.assertIsNotNone(server.wait_for_line(
            "TLS failed for 127.0.0.1: data connection: no TLS session reuse on the data "
            "connection"))

    def test_a_thief_with_a_session_of_its_own_gets_nothing(self):
        """A client from the same address that resumes a session the server issued to it (under
        another account, or before any log-in) is refused as a fresh handshake is."""
        self.users += ("[eve]\nPassword=pw2\nHomePath=%s\nAccess0=%s|DU_EMR__S__\n"
                       % (drive_form(self.home), drive_form(self.home)))
        server = self.serve()
        # TLS 1.3 hands out tickets after a log-in only; TLS 1.2 gives one with the handshake.
        thieves = [("another account", "eve", "pw2", ssl.TLSVersion.TLSv1_3),
                   ("no log-in", None, None, ssl.TLSVersion.TLSv1_2)]
        for name, user, password, version in thieves:
            with self.subTest(thief=name):
                context = _unverified_context()
                context.maximum_version = version
                thief = ResumingFTP_TLS(context=context)
                thief.connect("127.0.0.1", server.port, timeout=20)
                self.addCleanup(thief.close)
                thief.auth()
                if user:
                    thief.login(user, password)
                thief.prot_p()  # a fresh ticket of its own
                victim = self.logged_in(server)
                port = ftplib.parse227(victim.sendcmd("PASV"))[1]
                victim.putcmd("RETR BIG.BIN")
                self.assertTrue(victim.getresp().startswith("150 "))
                stolen = thief.context.wrap_socket(self.raw(server, port),
                                                   session=thief.sock.session)
                self.addCleanup(stolen.close)
                self.assertTrue(stolen.session_reused)  # TLS took it; the server did not
                self.assertEqual(_end_of(stolen), b"")
                with self.assertRaises(ftplib.all_errors):
                    victim.getresp()
                got = []
                victim.retrbinary("RETR A.TXT", got.append)  # the victim goes on
                self.assertEqual(b"".join(got), b"home file\r\n")

    def test_a_refused_data_connection_is_no_offence(self):
        """A client that cannot resume is refused on every protected data connection, and is
        not banned for it however often it tries; garbage on the control connection still
        scores."""
        server = self.serve({"DefenderSafeList": "", "DefenderBanTime": "600"})
        ftp = ftplib.FTP_TLS(source_address=("127.0.0.2", 0))  # no resumption
        ftp.connect("127.0.0.1", server.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.auth()
        ftp.login(USER, PASSWORD)
        ftp.prot_p()
        for _ in range(8):  # 5 failed handshakes ban an address
            with self.assertRaises(ftplib.all_errors):
                ftp.retrlines("LIST", lambda line: None)
            with self.assertRaises(ftplib.all_errors):
                ftp.getresp()  # the transfer's reply, after its 150
        self.assertIsNotNone(server.wait_for_line(
            "TLS failed for 127.0.0.2: data connection: " + "no TLS session reuse"))
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
        again = ftplib.FTP_TLS(source_address=("127.0.0.2", 0))
        again.connect("127.0.0.1", server.port, timeout=20)
        self.addCleanup(again.close)
        self.assertTrue(again.auth().startswith("234"))
        self.assertIsNone(server.wait_for_line("Defender: 127.0.0.2 banned", timeout=0))
        for _ in range(5):
            broken = socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                              source_address=("127.0.0.3", 0))
            self.addCleanup(broken.close)
            reader = broken.makefile("rb")
            reader.readline()
            broken.sendall(b"AUTH TLS\r\n")
            reader.readline()
            broken.sendall(b"not a TLS record" * 8)
            _end_of(broken)
        self.assertIsNotNone(server.wait_for_line("Defender: 127.0.0.3 banned"))

    def test_a_data_handshake_that_never_starts_times_out(self):
        """A silent connection to a protected session's passive port, the client's own or a
        stranger's from its address, holds the transfer no longer than DataTimeOut."""
        server = self.serve({"DataTimeOut": "2"})
        victim = self.logged_in(server)
        port = ftplib.parse227(victim.sendcmd("PASV"))[1]
        silent = self.raw(server, port)
        victim.putcmd("RETR BIG.BIN")
        self.assertTrue(victim.getresp().startswith("150 "))
        with self.assertRaises(ftplib.all_errors):
            victim.getresp()
        self.assertIsNotNone(server.wait_for_line(
            "Data connection closed: no TLS handshake within 2 s"))
        self.assertIsNotNone(server.wait_for_line(
            "TLS failed for 127.0.0.1: data connection: TLS handshake timed out"))
        self.assertEqual(_end_of(silent), b"")
        got = []
        victim.retrbinary("RETR A.TXT", got.append)
        self.assertEqual(b"".join(got), b"home file\r\n")

    def test_clients_that_cannot_resume_are_served_only_when_the_operator_allows_it(self):
        table = [({}, False), ({"RequireTLSReuse": "0"}, True)]
        for setup, served in table:
            with self.subTest(setup=setup):
                server = self.serve(setup)
                ftp = self.logged_in(server, ftplib.FTP_TLS)  # no resumption
                got = []
                if served:
                    ftp.retrbinary("RETR A.TXT", got.append)
                    self.assertEqual(b"".join(got), b"home file\r\n")
                else:
                    with self.assertRaises(ftplib.all_errors):
                        ftp.retrbinary("RETR A.TXT", got.append)
                    self.assertEqual(got, [])

    def test_an_upload_cut_without_the_closing_alert_fails(self):
        """A TCP close without TLS's closing alert may be anyone's cut: the upload fails and, as
        any failed upload under the default UploadMode, leaves no file; with the alert it is
        whole."""
        server = self.serve()
        ftp = self.logged_in(server)
        data = os.urandom(1024 * 1024)
        for name, alert in (("WHOLE.BIN", True), ("CUT.BIN", False)):
            with self.subTest(alert=alert):
                conn = ftp.transfercmd("STOR " + name)
                conn.sendall(data)
                if alert:
                    conn.unwrap()
                    conn.close()
                    self.assertEqual(ftp.voidresp(), "226 File received ok")
                else:
                    conn.close()  # no close_notify
                    with self.assertRaises(ftplib.error_temp) as failed:
                        ftp.voidresp()
                    self.assertTrue(str(failed.exception).startswith("426 "), failed.exception)
                if alert:
                    self.assertEqual(self.stored(name), data)
                else:
                    self.assertFalse(os.path.exists(os.path.join(self.home, name)))
        self.assertIsNotNone(server.wait_for_line("File Upload : "))
        self.assertIsNotNone(server.wait_for_line("Upload Fail of "))


def _needs(*clients):
    """Skips the test unless every client program is installed."""
    missing = [c for c in clients if shutil.which(c) is None]
    return unittest.skipIf(missing, "not installed: " + ", ".join(missing))


class ManyTransfersTest(TlsTestBase):
    """Real clients that make several protected transfers on one control connection, or share
    their TLS sessions between several, as they do by default: every data connection resumes a
    session the server issued to that client, and none is refused."""

    def setUp(self):
        super().setUp()
        self.small = {"S%d.BIN" % i: os.urandom(20000 + i) for i in range(3)}
        for name, data in self.small.items():
            write(os.path.join(self.home, name), data)

    def assert_nothing_refused(self, server):
        self.assertIsNone(server.wait_for_line("TLS failed", timeout=0))

    @_needs("curl")
    def test_curl_several_downloads_uploads_and_listings_in_one_call(self):
        server = self.serve()
        url = "ftp://127.0.0.1:%d/" % server.port
        local = os.path.join(self.root, "curl")
        os.mkdir(local)
        names = sorted(self.small)
        for version in (["--tlsv1.3"], ["--tlsv1.2", "--tls-max", "1.2"]):
            with self.subTest(version=version):
                common = ["curl", "-sS", "--ssl-reqd", "-k", "--user", USER + ":" + PASSWORD]
                common += version
                downloads = []
                for name in names:
                    downloads += ["-o", os.path.join(local, name), url + name]
                self.run_client(common + downloads)
                for name in names:
                    with open(os.path.join(local, name), "rb") as f:
                        self.assertEqual(f.read(), self.small[name], name)
                uploads = []
                for name in names:
                    uploads += ["-T", os.path.join(local, name), url + "UP-" + name]
                self.run_client(common + uploads)
                for name in names:
                    self.assertEqual(self.stored("UP-" + name), self.small[name], name)
                listings = self.run_client(common + ["--list-only"] + [url] * 4)
                self.assertEqual(listings.count(b"BIG.BIN"), 4, listings)
                for name in names:
                    os.remove(os.path.join(self.home, "UP-" + name))
        self.assert_nothing_refused(server)

    @_needs("lftp")
    def test_lftp_parallel_mirror_both_ways(self):
        server = self.serve()
        local = os.path.join(self.root, "lftp")
        script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                  "set ssl:verify-certificate no; set net:max-retries 1; "
                  "open -u %s,%s -p %d 127.0.0.1; mirror -P 4 -I S*.BIN / %s; "
                  "mirror -R -P 4 %s /BACK; bye"
                  % (USER, PASSWORD, server.port, local, local))
        self.run_client(["lftp", "-c", script])
        for name, data in self.small.items():
            with open(os.path.join(local, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
            self.assertEqual(self.stored(os.path.join("BACK", name)), data, name)
        self.assert_nothing_refused(server)

    @_needs("rclone")
    def test_rclone_copy_and_check_with_four_transfers_at_once(self):
        server = self.serve()
        source = os.path.join(self.root, "source")
        files = {"R%02d.BIN" % i: os.urandom(1000 * i + 1) for i in range(16)}
        for name, data in files.items():
            write(os.path.join(source, name), data)
        password = subprocess.run(["rclone", "obscure", PASSWORD], capture_output=True,
                                  text=True, check=True).stdout.strip()
        remote = ["--config", "/dev/null", "--ftp-host", "127.0.0.1",
                  "--ftp-port", str(server.port), "--ftp-user", USER, "--ftp-pass", password,
                  "--ftp-explicit-tls", "--ftp-no-check-certificate", "-q"]
        back = os.path.join(self.root, "back")
        self.run_client(["rclone", "copy", source, ":ftp:RC", "--transfers", "4"] + remote)
        self.run_client(["rclone", "check", source, ":ftp:RC"] + remote)
        self.run_client(["rclone", "copy", ":ftp:RC", back, "--transfers", "4"] + remote)
        for name, data in files.items():
            self.assertEqual(self.stored(os.path.join("RC", name)), data, name)
            with open(os.path.join(back, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assert_nothing_refused(server)


class ImplicitPortTest(TlsTestBase):
    def test_log_in_time_counts_from_the_accept(self):
        implicit = free_port()
        server = self.serve({"ImplicitTLSPort": str(implicit), "LoginTimeOut": "3"})
        context = _unverified_context()
        # A client that starts its handshake after a tick of the server's timer is served...
        slow = self.raw(server, implicit)
        time.sleep(1.5)
        tls = context.wrap_socket(slow)
        self.addCleanup(tls.close)
        self.assertTrue(tls.recv(100).startswith(b"220 "))
        # ...and one that never starts it is closed once the log-in time is over.
        silent = self.raw(server, implicit)
        self.assertEqual(_end_of(silent), b"")
        self.assertIsNotNone(server.wait_for_line("Login Time-Out For : 127.0.0.1"))


class CertificateTest(TlsTestBase):
    def test_made_once_with_a_private_key_and_reused(self):
        folder = tempfile.mkdtemp(prefix="halvik-tls-home-")
        self.addCleanup(shutil.rmtree, folder, True)
        first = self.serve(home=folder)
        made = first.wait_for_line("Made a self-signed TLS certificate: ")
        self.assertIsNotNone(made)
        fingerprint = first.wait_for_line("TLS certificate SHA-256 fingerprint: ")
        self.assertIsNotNone(fingerprint)
        first.stop()
        key = os.path.join(folder, "tls-key.pem")
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
        second = self.serve(home=folder)
        again = second.wait_for_line("TLS certificate SHA-256 fingerprint: ")
        self.assertEqual(again.split(": ", 1)[1], fingerprint.split(": ", 1)[1])
        self.assertIsNone(second.wait_for_line("Made a self-signed", timeout=0))
        # The fingerprint is the one of the certificate the clients get.
        ftp = self.tls_client(second)
        ftp.auth()
        der = ftp.sock.getpeercert(binary_form=True)
        shown = ":".join("%02X" % b for b in hashlib.sha256(der).digest())
        self.assertEqual(again.split(": ", 1)[1], shown)

    def test_unusable_settings_stop_the_start_naming_the_key(self):
        junk = os.path.join(self.root, "junk.pem")
        write(junk, b"not a certificate")
        fifo = os.path.join(self.root, "fifo")  # would hold the start waiting for a writer
        os.mkfifo(fifo)
        table = [
            ({"TLSCertificate": junk, "TLSKey": junk}, "TLSCertificate: "),
            ({"TLSCertificate": junk}, "TLSKey: empty"),
            ({"TLSCertificate": fifo, "TLSKey": junk},
             "TLSCertificate: %s is not a regular file" % fifo),
            ({"TLSCertificate": junk, "TLSKey": fifo}, "TLSKey: %s is not a regular file" % fifo),
            ({"ImplicitTLSPort": "ftps"}, "ImplicitTLSPort: 'ftps' is not a port"),
        ]
        for setup, message in table:
            with self.subTest(setup=setup):
                settings = {"Encryption": "0", "TLS": "1"}
                settings.update(setup)
                with Ftpd(setup=settings, users=self.users) as server:
                    self.assertEqual(server.wait_exit(), 1)
                    self.assertTrue(any(message in line for line in server.lines
                                        + server.error_lines), server.lines + server.error_lines)


def _unverified_context():
    """A client TLS context that takes the server's self-signed certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def _end_of(sock):
    """What a connection the server ends gives: its last bytes, or nothing when it was reset."""
    try:
        return sock.recv(100)
    except ConnectionResetError:
        return b""


def _reply_of(ftp, command):
    """The reply to a command, whatever its code."""
    try:
        return ftp.sendcmd(command)
    except ftplib.all_errors as e:
        return str(e)


if __name__ == "__main__":
    unittest.main()
