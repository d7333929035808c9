"""halvik-ftpd as a daemon: SIGHUP reads the settings again while sessions go on."""

import ftplib
import io
import os
import re
import shutil
import signal
import socket
import ssl
import tempfile
import unittest

from harness import Ftpd, drive_form, free_port, write
from test_tls import ResumingFTP_TLS

DATED_LINE = re.compile(r"^\[\d{4}-\d\d-\d\d - \d\d:\d\d:\d\d\] - ")
UNDATED_LINE = re.compile(r"^\[\d\d:\d\d:\d\d\] - ")


class ReloadTest(unittest.TestCase):
    """SIGHUP while a client is logged in: the session goes on, the new settings apply to what
    comes next, or, when a value does not load, none of them do."""

    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="halvik-e2e-files-")
        self.addCleanup(shutil.rmtree, self.files, True)
        write(os.path.join(self.files, "a.txt"), b"some text\n")
        home = drive_form(self.files)
        self.users = "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU______S__\n" % (home, home)

    def rewrite_config(self, server, settings):
        with open(os.path.join(server.home, "config.ini"), "w") as f:
            f.write("[Setup]\n" + "".join("%s=%s\n" % item for item in settings.items()))

    def reload(self, server, outcome, count):
        """Sends SIGHUP and waits for the count-th line that says outcome."""
        server.proc.send_signal(signal.SIGHUP)
        lines = server.wait_for_lines(outcome, count)
        self.assertEqual(len(lines), count, server.lines[-5:])
        return lines[-1]

    def log_in(self, server):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login("bob", "pw")
        return ftp

    def names(self, ftp):
        lines = []
        ftp.retrlines("LIST", lines.append)
        return [line.split()[-1] for line in lines]

    def download(self, ftp):
        received = io.BytesIO()
        ftp.retrbinary("RETR a.txt", received.write)
        return received.getvalue()

    def test_new_settings_apply_and_the_session_goes_on(self):
        with Ftpd({"Encryption": "0"}, users=self.users) as server:
            server.wait_ready()
            ftp = self.log_in(server)
            self.assertEqual(self.download(ftp), b"some text\n")
            other_port = free_port()
            self.rewrite_config(server, {"Port": other_port, "Encryption": "0", "AddDate": "1",
                                         "TransferLog": "xferlog"})
            line = self.reload(server, "Settings read again", 1)
            self.assertRegex(line, DATED_LINE)
            self.assertIsNotNone(server.wait_for_line(
                "FTP Port %d is taken at the next start; %d stays until then"
                % (other_port, server.port)))

            # The same session, after the reload: its transfers go to the new transfer log.
            self.assertEqual(ftp.sendcmd("NOOP"), "200 NOOP Command okay.")
            self.assertEqual(self.download(ftp), b"some text\n")
            self.assertEqual(len(server.wait_for_lines("File Send OK", 2)), 2)
            with open(os.path.join(server.home, "xferlog"), encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertEqual(len(lines), 1)
            self.assertIn(os.path.join(self.files, "a.txt") + " b _ o r bob ftp 0 * c", lines[0])
            self.assertIsNone(server.wait_for_line("Disconnected", timeout=0))
            ftp.quit()
            # Still on the port it started with.
            self.log_in(server).quit()

    def test_a_value_that_does_not_load_leaves_every_setting_as_it_was(self):
        # Each edit would also put the date in front of the lines; none may take.
        cases = [
            ({"MaxUser": "abc"}, "MaxUser: 'abc' is not a valid integer value"),
            ({"PassivePorts": "60000-50000"}, "PassivePorts: '60000-50000': the first port"),
            ({"TransferLog": "no such folder/xferlog"}, "TransferLog: cannot open"),
            ({"TLS": "1", "TLSCertificate": "missing.pem", "TLSKey": "missing.key"},
             "TLSCertificate: "),
        ]
        with Ftpd({"Encryption": "0", "TransferLog": "xferlog"}, users=self.users) as server:
            server.wait_ready()
            ftp = self.log_in(server)
            base = {"Port": server.port, "Encryption": "0", "TransferLog": "xferlog"}
            for count, (edit, reason) in enumerate(cases, start=1):
                with self.subTest(edit=edit):
                    settings = dict(base, AddDate="1")
                    settings.update(edit)
                    self.rewrite_config(server, settings)
                    line = self.reload(server, "Settings not read again, the previous ones stay",
                                       count)
                    self.assertIn(reason, line)
                    self.assertRegex(line, UNDATED_LINE)
                    self.assertEqual(ftp.sendcmd("NOOP"), "200 NOOP Command okay.")
            # The transfer log in use still takes the session's transfers, and lines go on
            # without the date.
            self.assertEqual(self.download(ftp), b"some text\n")
            self.assertRegex(server.wait_for_line("File Send OK"), UNDATED_LINE)
            ftp.quit()
            with open(os.path.join(server.home, "xferlog"), encoding="utf-8") as f:
                self.assertEqual(len(f.read().splitlines()), 1)
            self.assertFalse(os.path.exists(os.path.join(server.home, "no such folder")))

    def test_a_protected_session_keeps_its_tls_through_a_reload(self):
        """A PROT P session's data connections resume its own TLS sessions, whose keys a reload
        would otherwise replace; with TLS turned off meanwhile they stay protected, and only new
        connections see TLS gone."""
        for what, edit in (("same settings", {}), ("TLS turned off", {"TLS": "0"})):
            with self.subTest(what):
                implicit = free_port()
                setup = {"Encryption": "0", "TLS": "1", "ImplicitTLSPort": implicit}
                with Ftpd(setup, users=self.users) as server:
                    server.wait_ready()
                    ftp = ResumingFTP_TLS()
                    ftp.connect("127.0.0.1", server.port, timeout=20)
                    ftp.login("bob", "pw")
                    ftp.prot_p()
                    self.assertIn("a.txt", self.names(ftp))
                    settings = dict(setup, Port=server.port)
                    settings.update(edit)
                    self.rewrite_config(server, settings)
                    self.reload(server, "Settings read again", 1)
                    self.assertIn("a.txt", self.names(ftp))
                    self.assertEqual(self.download(ftp), b"some text\n")
                    self.assertEqual(ftp.reused, [True, True, True])
                    ftp.quit()
                    plain = ftplib.FTP()
                    plain.connect("127.0.0.1", server.port, timeout=20)
                    if edit.get("TLS") == "0":
                        with self.assertRaises(ftplib.error_perm):
                            plain.sendcmd("AUTH TLS")
                    else:
                        self.assertEqual(plain.sendcmd("AUTH TLS")[:3], "234")
                    plain.close()
                    # The implicit port stays open until the next start; without TLS it can
                    # only close what comes in.
                    context = ssl.create_default_context()
                    context.check_hostname = False
                    context.verify_mode = ssl.CERT_NONE
                    with socket.create_connection(("127.0.0.1", implicit), timeout=20) as raw:
                        if edit.get("TLS") == "0":
                            self.assertEqual(raw.recv(100), b"")
                        else:
                            with context.wrap_socket(raw) as tls:
                                self.assertTrue(tls.recv(100).startswith(b"220 "))
                    after = self.log_in(server)
                    self.assertEqual(after.sendcmd("NOOP"), "200 NOOP Command okay.")
                    after.quit()


if __name__ == "__main__":
    unittest.main()
