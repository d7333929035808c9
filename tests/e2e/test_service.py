"""halvik-ftpd as a system service: what cmake --install puts in place for systemd, checked with
systemd's own tools offline (no service manager runs here), and SIGHUP, which reads the settings
again while sessions go on."""

import ftplib
import io
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from harness import BIN, Ftpd, drive_form, free_port, write
from test_tls import ResumingFTP_TLS

PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../packaging")
BUILD = os.environ.get("HALVIK_BUILD_DIR", os.path.join(BIN, ".."))
UNIT = "lib/systemd/system/halvik-ftpd.service"
SYSUSERS = "lib/sysusers.d/halvik-ftpd.conf"
TMPFILES = "lib/tmpfiles.d/halvik-ftpd.conf"
FAIL2BAN = "etc/fail2ban/filter.d/halvik-ftpd.conf"
DATA_FOLDER = "/var/lib/halvik-ftpd"
LOG_FOLDER = "/var/log/halvik-ftpd"
SERVICE_USER = "halvik"
# systemd-analyze security's overall exposure of the unit in tenths (0 is the most confined, 100
# none), as its --threshold takes it: the unit scores 16; one that gives up part of its
# hardening goes past this.
MAX_EXPOSURE = 20
MAX_TASKS = 32  # the unit's TasksMax


def syscalls_of(group):
    """The system calls of a systemd group (@privileged), its nested groups expanded, as
    systemd-analyze lists them."""
    listed = subprocess.run(["systemd-analyze", "syscall-filter", group], capture_output=True,
                            text=True, timeout=60, check=True).stdout.splitlines()[1:]
    names = set()
    for line in (l.strip() for l in listed):
        if line.startswith("@"):
            names |= syscalls_of(line)
        elif line and not line.startswith("#"):
            names.add(line)
    return names


def strace_works():
    """Whether strace is there and may trace a child here (a container may forbid ptrace)."""
    if shutil.which("strace") is None:
        return False
    return subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"],
                          capture_output=True, timeout=60).returncode == 0


def unit_settings(path):
    """Each key of a unit file with the values it is given, in order."""
    settings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", "[")) and "=" in line:
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


class InstalledServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="halvik-e2e-install-")
        result = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                                capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise RuntimeError("cmake --install failed: " + result.stdout + result.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def installed(self, relative):
        return os.path.join(self.prefix, relative)

    def verify(self, unit):
        """systemd-analyze verify's exit status and its complaints about the unit: it warns of
        unknown keys and values it cannot parse, and still exits 0."""
        result = subprocess.run(["systemd-analyze", "verify", "--man=no", unit],
                                capture_output=True, text=True, timeout=120)
        complaints = [l for l in (result.stdout + result.stderr).splitlines()
                      if os.path.basename(unit) in l]
        return result.returncode, complaints

    def test_the_admin_command_its_old_name_and_its_manual_are_installed(self):
        admin = self.installed("bin/halvik-admin")
        self.assertTrue(os.access(admin, os.X_OK))
        self.assertEqual(os.readlink(self.installed("bin/halvik-passwd")), "halvik-admin")
        with open(self.installed("share/man/man1/halvik-admin.1"), encoding="utf-8") as f:
            self.assertIn(".SH EXIT STATUS", f.read())
        with open(self.installed("share/man/man1/halvik-passwd.1"), encoding="utf-8") as f:
            self.assertEqual(f.read(), ".so man1/halvik-admin.1\n")

    def test_files_land_under_the_prefix(self):
        for relative, source in ((SYSUSERS, "halvik-ftpd.sysusers.conf"),
                                 (TMPFILES, "halvik-ftpd.tmpfiles.conf"),
                                 (FAIL2BAN, "halvik-ftpd.fail2ban.conf")):
            with self.subTest(relative):
                with open(self.installed(relative), "rb") as got, \
                        open(os.path.join(PACKAGING, source), "rb") as want:
                    self.assertEqual(got.read(), want.read())
        settings = unit_settings(self.installed(UNIT))
        program = os.path.join(self.prefix, "bin", "halvik-ftpd")
        self.assertEqual(settings["ExecStart"], [program])
        self.assertTrue(os.access(program, os.X_OK))

    def test_unit_passes_systemd_analyze_verify(self):
        self.assertEqual(self.verify(self.installed(UNIT)), (0, []))

    def test_verify_sees_what_a_broken_unit_gets_wrong(self):
        """The check above would notice: a key misspelt, a value that does not parse, a
        program that is not there."""
        with open(self.installed(UNIT), encoding="utf-8") as f:
            good = f.read()
        program = os.path.join(self.prefix, "bin", "halvik-ftpd")
        cases = [
            ("unknown key", good.replace("NoNewPrivileges=", "NoNewPrivilege=")),
            ("bad value", good.replace("Restart=on-failure", "Restart=on-failures")),
            ("missing program", good.replace(program, program + "-gone")),
        ]
        folder = tempfile.mkdtemp(prefix="halvik-e2e-unit-")
        self.addCleanup(shutil.rmtree, folder, True)
        for what, text in cases:
            with self.subTest(what):
                self.assertNotEqual(text, good)
                unit = os.path.join(folder, "halvik-ftpd.service")
                with open(unit, "w", encoding="utf-8") as f:
                    f.write(text)
                self.assertNotEqual(self.verify(unit), (0, []))

    def test_unit_is_confined(self):
        result = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager",
                                 "--threshold=%d" % MAX_EXPOSURE, self.installed(UNIT)],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr)

    def test_unit_runs_the_server_unprivileged_from_its_data_folder(self):
        settings = unit_settings(self.installed(UNIT))
        expected = {
            "Environment": ["HALVIK_HOME=" + DATA_FOLDER],
            "User": [SERVICE_USER],
            "Restart": ["on-failure"],
            "ExecReload": ["/bin/kill -HUP $MAINPID"],
            "StandardOutput": ["journal"],
            "AmbientCapabilities": ["CAP_NET_BIND_SERVICE"],
            "CapabilityBoundingSet": ["CAP_NET_BIND_SERVICE"],
            "NoNewPrivileges": ["yes"],
            "ProtectSystem": ["strict"],
            "ReadWritePaths": [DATA_FOLDER + " " + LOG_FOLDER],
            "ProtectHome": ["yes"],
            "PrivateTmp": ["yes"],
            "RestrictAddressFamilies": ["AF_INET AF_INET6 AF_UNIX AF_NETLINK"],
            "SystemCallFilter": ["@system-service", "~@privileged"],
            "SocketBindAllow": ["tcp:20", "tcp:21", "tcp:1024-65535"],
            "SocketBindDeny": ["any"],
            "PrivateIPC": ["yes"],
            "UMask": ["0077"],
            "RuntimeDirectory": ["halvik-ftpd"],
            "RuntimeDirectoryMode": ["0750"],
            "LimitNOFILE": ["16384"],
            "TasksMax": [str(MAX_TASKS)],
            "MemoryMax": ["1G"],
        }
        self.assertEqual({key: settings.get(key) for key in expected}, expected)

    @unittest.skipUnless(os.geteuid() == 0, "systemd-tmpfiles gives folders owners as root only")
    def test_sysusers_and_tmpfiles_make_the_account_and_its_folders(self):
        """Into a root of their own: the account the unit names, and the folders it may write,
        owned by that account."""
        root = tempfile.mkdtemp(prefix="halvik-e2e-root-")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "etc"))
        for command in (["systemd-sysusers", "--root=" + root, self.installed(SYSUSERS)],
                        ["systemd-tmpfiles", "--root=" + root, "--create",
                         self.installed(TMPFILES)]):
            result = subprocess.run(command, capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(root, "etc/passwd"), encoding="utf-8") as f:
            accounts = {fields[0]: fields for fields in
                        (line.rstrip("\n").split(":") for line in f)}
        self.assertIn(SERVICE_USER, accounts)
        account = accounts[SERVICE_USER]
        self.assertEqual(account[5], DATA_FOLDER)
        self.assertTrue(account[6].endswith("nologin"), account)
        for folder in (DATA_FOLDER, LOG_FOLDER):
            with self.subTest(folder):
                status = os.stat(os.path.join(root, folder.lstrip("/")))
                self.assertEqual(status.st_uid, int(account[2]))
                self.assertEqual(status.st_mode & 0o777, 0o750)


@unittest.skipUnless(strace_works(), "needs strace, allowed to trace a child")
class SystemCallFilterTest(unittest.TestCase):
    """The unit refuses @privileged (SystemCallFilter=~@privileged, EPERM): the server, driven
    through what a service sees (log-ins good and bad, two bans saved, the file commands, TLS on
    both connections, a reload, the stop), must call none of it. strace watches those calls
    only; it would show each refused one."""

    ATTACKERS = ("127.0.5.1", "127.0.5.2")

    def test_the_server_calls_nothing_the_unit_refuses(self):
        files = tempfile.mkdtemp(prefix="halvik-e2e-files-")
        self.addCleanup(shutil.rmtree, files, True)
        write(os.path.join(files, "a.txt"), b"some text\n")
        home = drive_form(files)
        users = "[bob]\nPassword=pw\nHomePath=%s\nAccess0=%s|DU_EMRYZS__\n" % (home, home)
        trace = files + ".strace"
        self.addCleanup(lambda: os.path.exists(trace) and os.remove(trace))
        watched = ",".join("?" + name for name in sorted(syscalls_of("@privileged")))
        # LeakSanitizer cannot run under ptrace (a sanitizer build would end in its error at
        # the exit): the traced server leaves leaks to every other test.
        no_leak_check = "ASAN_OPTIONS=%s:detect_leaks=0" % os.environ.get("ASAN_OPTIONS", "")
        wrapper = ["strace", "-f", "--seccomp-bpf", "-qq", "-e", "signal=none", "-e",
                   "trace=" + watched, "-o", trace, "-E", no_leak_check]
        setup = {"Encryption": "0", "TLS": "1", "Log": "1", "TransferLog": "xferlog",
                 "DefenderSafeList": "", "DefenderBanTime": "600"}
        with Ftpd(setup, users=users, wrapper=wrapper) as server:
            server.wait_ready()
            # Signals go to the server itself; strace ends with it.
            pid = self.server_pid(server)
            try:
                self.use_every_command(server)
                self.assertLessEqual(len(os.listdir("/proc/%d/task" % pid)), MAX_TASKS)
                defender = os.path.join(server.home, "defender.ini")
                for source in self.ATTACKERS:  # the second save replaces the first one's file
                    self.ban(server, source)
                    self.wait_for_text(defender, "[%s]" % source)
                os.kill(pid, signal.SIGHUP)
                self.assertIsNotNone(server.wait_for_line("Settings read again"))
            finally:
                os.kill(pid, signal.SIGTERM)
            self.assertEqual(server.wait_exit(), 0)
        with open(trace, encoding="utf-8") as f:
            self.assertEqual(f.read(), "")

    def server_pid(self, server):
        with open("/proc/%d/task/%d/children" % (server.proc.pid, server.proc.pid)) as f:
            return int(f.read().split()[0])

    def use_every_command(self, server):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        ftp.login("bob", "pw")
        ftp.mkd("sub")
        ftp.storbinary("STOR sub/up.bin", io.BytesIO(b"x" * 100000))
        ftp.rename("sub/up.bin", "sub/moved.bin")
        self.assertEqual(ftp.size("sub/moved.bin"), 100000)
        ftp.retrbinary("RETR a.txt", lambda _: None)
        ftp.nlst("sub")
        ftp.delete("sub/moved.bin")
        ftp.rmd("sub")
        ftp.quit()
        tls = ResumingFTP_TLS(context=ssl._create_unverified_context())
        tls.connect("127.0.0.1", server.port, timeout=20)
        tls.login("bob", "pw")
        tls.prot_p()
        received = io.BytesIO()
        tls.retrbinary("RETR a.txt", received.write)
        self.assertEqual(received.getvalue(), b"some text\n")
        tls.quit()

    def ban(self, server, source):
        """Wrong passwords from source until the defender bans it."""
        for _ in range(20):
            if server.wait_for_line("Defender: %s banned" % source, timeout=0):
                return
            ftp = ftplib.FTP(source_address=(source, 0))
            try:
                ftp.connect("127.0.0.1", server.port, timeout=20)
                ftp.login("bob", "wrong")
                self.fail("logged in with a wrong password")
            except (ftplib.error_perm, EOFError, ConnectionError):
                pass
            finally:
                ftp.close()
        self.assertIsNotNone(server.wait_for_line("Defender: %s banned" % source))

    def wait_for_text(self, path, text):
        """Waits (a bound, not a verdict) for the tick that writes text into path."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    if text in f.read():
                        return
            time.sleep(0.05)
        self.fail("%s never held %s" % (path, text))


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
            # A FIFO would hold the reload, and every session with it, waiting at the open; a
            # link would send the transfer lines wherever it points.
            ({"TransferLog": "fifo"}, "TransferLog: cannot open"),
            ({"TransferLog": "link"}, "not a regular file"),
            ({"TLS": "1", "TLSCertificate": "fifo", "TLSKey": "fifo"},
             "TLSCertificate: %s is not a regular file"),
            ({"TLS": "1", "TLSCertificate": "users.ini", "TLSKey": "fifo"},
             "TLSKey: %s is not a regular file"),
            # The next start would fail on these; the listener stays on its port either way.
            ({"Port": ""}, "Port: no port is set"),
            ({"Port": "99999"}, "Port: port out of range"),
        ]
        with Ftpd({"Encryption": "0", "TransferLog": "xferlog"}, users=self.users) as server:
            server.wait_ready()
            fifo = os.path.join(server.home, "fifo")
            os.mkfifo(fifo)
            os.symlink(os.path.join(server.home, "elsewhere"), os.path.join(server.home, "link"))
            cases = [(edit, reason.replace("%s", fifo)) for edit, reason in cases]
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
            self.assertFalse(os.path.exists(os.path.join(server.home, "elsewhere")))

    def test_a_file_that_does_not_read_as_settings_leaves_every_setting_as_it_was(self):
        # Each would give every setting its default: Encryption 1 fails bob's plain password,
        # TLS goes off. The file is put in place as "cat > config.ini" racing a reload leaves it.
        def replace(path, make):
            if os.path.isdir(path):
                os.rmdir(path)
            elif os.path.exists(path):
                os.remove(path)
            make(path)

        def text(data):
            return lambda path: write(path, data)

        cases = [
            ("missing", lambda path: None, "config.ini: no such file"),
            ("empty", text(b""), "config.ini: empty"),
            ("blank lines", text(b"\n \r\n\t\n"), "config.ini: empty"),
            # The superuser reads any file: a folder in its place cannot be read by anyone.
            ("unreadable", lambda path: os.mkdir(path), "config.ini: cannot be read"),
            ("binary", text(bytes(range(256)) * 4), "config.ini: not a text file"),
            ("no Setup", text(b"[Window]\nTop=10\n"), "config.ini: no [Setup] section"),
            ("not INI", text(b"Port 2121\nEncryption off\n"), "config.ini: no [Setup] section"),
        ]
        if os.geteuid() != 0:
            cases.append(("no read permission",
                          lambda path: (write(path, b"[Setup]\nPort=21\n"), os.chmod(path, 0)),
                          "config.ini: cannot be read"))
        implicit = free_port()
        setup = {"Encryption": "0", "TLS": "1", "ImplicitTLSPort": implicit}
        with Ftpd(setup, users=self.users) as server:
            server.wait_ready()
            config = os.path.join(server.home, "config.ini")
            for count, (what, make, reason) in enumerate(cases, start=1):
                with self.subTest(what):
                    replace(config, make)
                    line = self.reload(server, "Settings not read again, the previous ones stay",
                                       count)
                    self.assertTrue(line.endswith(reason) or reason + " " in line, line)
                    self.log_in(server).quit()  # still Encryption=0
                    tls = ftplib.FTP()
                    tls.connect("127.0.0.1", server.port, timeout=20)
                    self.assertEqual(tls.sendcmd("AUTH TLS")[:3], "234")  # still TLS=1
                    tls.close()
            self.assertEqual(server.wait_for_lines("Settings read again", 1, timeout=0), [])
            replace(config, lambda path: self.rewrite_config(
                server, dict(setup, Port=server.port)))
            self.reload(server, "Settings read again", 1)

    def test_a_first_start_without_settings_says_so_and_a_file_it_cannot_read_stops_it(self):
        home = tempfile.mkdtemp(prefix="halvik-e2e-nosetup-")
        self.addCleanup(shutil.rmtree, home, True)
        env = dict(os.environ, HALVIK_HOME=home)
        ftpd = os.path.join(BIN, "halvik-ftpd")
        first = subprocess.run([ftpd], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(first.returncode, 1)
        self.assertIn("config.ini: no such file; every setting takes its default", first.stdout)
        self.assertIn("no port is set", first.stdout)
        write(os.path.join(home, "config.ini"), b"[Setup]\x00Port=%d\n" % free_port())
        binary = subprocess.run([ftpd], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(binary.returncode, 1)
        self.assertIn("config.ini: not a text file (it holds a NUL byte)", binary.stderr)
        self.assertNotIn("Server Started", binary.stdout)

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
