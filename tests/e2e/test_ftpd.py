"""halvik-ftpd as an operator runs it: settings from config.ini, log lines on standard output."""

import ftplib
import re
import signal
import socket
import subprocess
import unittest

from harness import Ftpd, free_port

BANNER = "220 Halvik FTP Server 0.96 ready..."
LOG_LINE = re.compile(r"^\[\d\d:\d\d:\d\d\] - (.*)$")


class HeadlessServerTest(unittest.TestCase):
    def test_serves_the_banner_and_logs_the_start(self):
        with Ftpd() as server:
            server.wait_ready()
            ftp = ftplib.FTP()
            self.assertEqual(ftp.connect("127.0.0.1", server.port, timeout=10), BANNER)
            self.assertEqual(ftp.sendcmd("NOOP"), "200 NOOP Command okay.")
            ftp.quit()
            texts = [LOG_LINE.match(l).group(1) for l in server.lines[:2]]
            self.assertEqual(texts, ["Server Started", "FTP Port: %d" % server.port])

    def test_refuses_every_log_in_without_an_account_policy(self):
        with Ftpd() as server:
            server.wait_ready()
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=10)
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.login("anne", "secret")
            self.assertEqual(str(refused.exception), "530 Login incorrect.")
            ftp.close()
            curl = subprocess.run(["curl", "-s", "--max-time", "20", "--user", "anne:secret",
                                   "ftp://127.0.0.1:%d/" % server.port])
            self.assertEqual(curl.returncode, 67)  # curl's "login denied"

    def test_client_limit_from_config(self):
        with Ftpd({"MaxUser": "1"}) as server:
            server.wait_ready()
            first = ftplib.FTP()
            first.connect("127.0.0.1", server.port, timeout=10)
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as second:
                reply = second.makefile("rb").readline()
                self.assertEqual(reply, b"421 Too many users connected.\r\n")
            self.assertEqual(first.sendcmd("NOOP"), "200 NOOP Command okay.")
            first.close()

    def test_sigterm_and_sigint_disconnect_clients_and_exit_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with Ftpd() as server:
                server.wait_ready()
                client = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                stream = client.makefile("rb")
                self.assertEqual(stream.readline(), (BANNER + "\r\n").encode())
                self.assertEqual(server.stop(sig), 0)
                self.assertEqual(stream.read(), b"")  # the server closed the connection
                client.close()

    def test_port_in_use_is_reported_and_the_server_does_not_start(self):
        with socket.socket() as busy:
            busy.bind(("0.0.0.0", 0))
            busy.listen()
            with Ftpd(port=busy.getsockname()[1]) as server:
                self.assertEqual(server.wait_exit(), 1)
                texts = [LOG_LINE.match(l).group(1) for l in server.lines]
                self.assertEqual(texts, ["Port already in use. Choose another one.",
                                         "Server not started.",
                                         "Cause: port %d is in use by another program."
                                         % server.port])

    def test_missing_port_cannot_start(self):
        with Ftpd({"Port": None}) as server:
            self.assertEqual(server.wait_exit(), 1)
            self.assertIsNotNone(server.wait_for_line("Server not started."))
            self.assertIsNotNone(server.wait_for_line(
                "Cause: no port is set (\"Port\" of the FTP setup)."))

    def test_bad_client_limit_stops_the_start_with_the_conversion_error(self):
        for value in ("abc", ""):
            with Ftpd({"MaxUser": value}) as server:
                self.assertEqual(server.wait_exit(), 1)
                self.assertIn("'%s' is not a valid integer value" % value, server.stderr())
                self.assertEqual(server.lines, [])


if __name__ == "__main__":
    unittest.main()
