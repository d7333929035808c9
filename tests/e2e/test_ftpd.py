"""halvik-ftpd as an operator runs it: settings from config.ini, log lines on standard output."""

import ftplib
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from harness import BANNER, Ftpd, checks_vptr_with_a_pipe, free_port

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

    def test_a_connection_that_does_not_log_in_in_time_is_closed(self):
        with Ftpd({"LoginTimeOut": "1"}) as server:
            server.wait_ready()
            with socket.create_connection(("127.0.0.1", server.port), timeout=20) as client:
                stream = client.makefile("rb")
                self.assertEqual(stream.readline(), (BANNER + "\r\n").encode())
                self.assertEqual(stream.read(), b"")  # closed by the server
                stream.close()
            self.assertIsNotNone(server.wait_for_line("[0] Login Time-Out For : 127.0.0.1"))

    @unittest.skipIf(checks_vptr_with_a_pipe(), "UBSan's vptr check fails without descriptors")
    def test_out_of_descriptors_pauses_accepting_and_recovers(self):
        """With its descriptors used up the server stops accepting (connections wait in the
        backlog), says so once, serves its sessions meanwhile, and accepts again once
        descriptors are free."""
        limit = 32
        with Ftpd(limits={resource.RLIMIT_NOFILE: limit}) as server:
            server.wait_ready()
            clients = [socket.create_connection(("127.0.0.1", server.port), timeout=20)
                       for _ in range(2 * limit)]
            try:
                self.assertIsNotNone(server.wait_for_error_line("Too many open files"))
                # Every session it accepted had its banner sent before the failed accept.
                accepted = len(select.select(clients, [], [], 0)[0])
                self.assertGreater(accepted, 0)
                self.assertLess(accepted, len(clients))
                # The sessions it holds are served while it waits; the backlog keeps the rest.
                first = clients[0].makefile("rb")
                self.assertEqual(first.readline(), (BANNER + "\r\n").encode())
                clients[0].sendall(b"NOOP\r\n")
                self.assertEqual(first.readline(), b"200 NOOP Command okay.\r\n")
                first.close()
                for client in clients[:accepted]:
                    client.close()
                waiting = clients[accepted].makefile("rb")
                self.assertEqual(waiting.readline(), (BANNER + "\r\n").encode())
                waiting.close()
            finally:
                for client in clients:
                    client.close()
            self.assertIsNotNone(server.wait_for_line("[0] Client 127.0.0.1 Disconnected"))
            ftp = ftplib.FTP()
            self.assertEqual(ftp.connect("127.0.0.1", server.port, timeout=20), BANNER)
            self.assertEqual(ftp.sendcmd("NOOP"), "200 NOOP Command okay.")
            ftp.close()
            # Told once the connections that waited have all been taken (closed ones included).
            self.assertIsNotNone(server.wait_for_error_line("accepting connections again"))
            # One shortage, told once: sessions that end while connections still wait in the
            # backlog do not each report a recovery and a new pause.
            failures = [l for l in server.error_lines if "Too many open files" in l]
            recoveries = [l for l in server.error_lines if "accepting connections again" in l]
            self.assertEqual((len(failures), len(recoveries)), (1, 1), server.error_lines[:10])

    @unittest.skipIf(checks_vptr_with_a_pipe(), "UBSan's vptr check fails without descriptors")
    def test_out_of_descriptors_a_waiting_passive_transfer_fails_once(self):
        """A passive data connection that cannot be accepted for want of descriptors ends its
        waiting transfer with the connection error, instead of being retried without end."""
        limit = 32
        folder = tempfile.mkdtemp(prefix="halvik-e2e-files-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "f.txt"), "wb") as f:
            f.write(b"file")
        home = "C:" + folder.replace("/", "\\") + "\\"
        users = "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|D_______S__\n" % (home, home)
        with Ftpd({"Encryption": "0"}, users=users,
                  limits={resource.RLIMIT_NOFILE: limit}) as server:
            server.wait_ready()
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", server.port, timeout=20)
            ftp.login("bob", "pw")
            address = ftp.makepasv()
            self.assertEqual(ftp.sendcmd("RETR f.txt"), "150 Opening data connection for f.txt.")
            flood = [socket.create_connection(("127.0.0.1", server.port), timeout=20)
                     for _ in range(limit)]
            try:
                self.assertIsNotNone(server.wait_for_error_line("Too many open files"))
                try:
                    data = socket.create_connection(address, timeout=20)
                except ConnectionResetError:
                    data = None  # on a busy machine the reset can come before connect returns
                try:
                    self.assertEqual(ftp.getline(),
                                     "425 Cannot RETR. Client data socket connection error: 10024")
                finally:
                    if data is not None:
                        data.close()
            finally:
                for client in flood:
                    client.close()
            self.assertEqual(ftp.sendcmd("NOOP"), "200 NOOP Command okay.")
            failures = [l for l in server.error_lines if "Too many open files" in l]
            self.assertLessEqual(len(failures), 4, server.error_lines[:10])
            received = []
            self.assertEqual(ftp.retrbinary("RETR f.txt", received.append),
                             "226 Transfer complete.")
            self.assertEqual(b"".join(received), b"file")
            ftp.quit()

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
