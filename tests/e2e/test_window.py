"""The window's real binary on the offscreen platform, ended by a signal as a session manager or
`kill` ends it: a clean shutdown, the bans of its last second saved."""

import ftplib
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BIN, free_port

WAIT = 30  # bound for waits on the program; never decides a result
ATTACKER = "127.0.3.1"


class WindowSignalTest(unittest.TestCase):
    def start(self):
        home = tempfile.mkdtemp(prefix="halvik-e2e-window-")
        self.addCleanup(shutil.rmtree, home, True)
        port = free_port()
        with open(os.path.join(home, "config.ini"), "w") as f:
            f.write("[Setup]\nPort=%d\nLog=1\nEncryption=0\nDefenderSafeList=\n"
                    "DefenderBanTime=600\n" % port)
        with open(os.path.join(home, "users.ini"), "w") as f:
            f.write("[bob]\nPassword=pw\nHomePath=C:\\\n")
        env = dict(os.environ, HALVIK_HOME=home, QT_QPA_PLATFORM="offscreen")
        proc = subprocess.Popen([os.path.join(BIN, "halvik-ftp-server")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.addCleanup(end)
        return home, port, proc

    def log_text(self, home):
        text = ""
        for name in sorted(glob.glob(os.path.join(home, "log-*.log"))):
            with open(name, encoding="latin-1") as f:
                text += f.read()
        return text

    def wait_for_log(self, home, proc, fragment):
        deadline = time.monotonic() + WAIT
        while fragment not in self.log_text(home):
            if proc.poll() is not None or time.monotonic() > deadline:
                self.fail("not logged: %r\n%s" % (fragment, self.log_text(home)[-2000:]))
            time.sleep(0.05)

    def ban(self, home, port, proc):
        """Wrong passwords from the attacker until the defender bans it."""
        banned = "Defender: %s banned until " % ATTACKER
        for _ in range(20):
            if banned in self.log_text(home):
                return
            ftp = ftplib.FTP(source_address=(ATTACKER, 0))
            try:
                ftp.connect("127.0.0.1", port, timeout=WAIT)
                ftp.login("bob", "wrong")
                self.fail("logged in with a wrong password")
            except (ftplib.error_perm, EOFError, ConnectionError):
                pass
            finally:
                ftp.close()
        self.wait_for_log(home, proc, banned)

    def test_sigterm_and_sigint_end_it_cleanly_with_the_bans_saved(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                home, port, proc = self.start()
                self.wait_for_log(home, proc, "FTP Port: %d" % port)
                self.ban(home, port, proc)
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=WAIT), 0)
                with open(os.path.join(home, "defender.ini")) as f:
                    self.assertIn("[%s]\nAddress=%s\n" % (ATTACKER, ATTACKER), f.read())


if __name__ == "__main__":
    unittest.main()
