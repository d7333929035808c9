"""Starts and stops the FTP servers that the benchmarks compare, each on its own loopback port.

halvik-ftpd from the build; vsftpd and pyftpdlib from their Debian packages, installed on first
use. Every server serves the same folder (anonymous on the peers) and is stopped by its pid.

Before/after comparisons: a benchmark given --baseline BIN_FOLDER (the bin folder of another
build, holding its halvik-ftpd) runs that build too, as BASELINE, started exactly as this
build's halvik-ftpd and interleaved with the other servers in the same run; the clients
(ftp_session_load, conn_burst) stay this build's, so both servers meet the same client.
print_baseline_ratios gives this build against the baseline, every ratio oriented so that above
1.00 means this build does better.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BIN = os.environ.get("HALVIK_BIN", os.path.join(ROOT, "build", "bin"))
BASELINE = "halvik-baseline"  # the server name of the --baseline build in every benchmark
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-pyftpdlib lives


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def drive_form(host_path):
    """A host folder as accounts name it: drive C: standing for the root, backslashes."""
    return "C:" + host_path.replace("/", "\\") + "\\"


def ensure_packages(*packages):
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "update"], check=True)
        subprocess.run(sudo + ["apt-get", "install", "-y", "--no-install-recommends"] + missing,
                       check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def wait_listening(port, proc, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server exited with %s" % proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.recv(256)
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server on port %d did not start" % port)


class Server:
    name = "?"

    def __init__(self, root):
        self.root = root
        self.port = free_port()
        self.work = tempfile.mkdtemp(prefix="bench-%s-" % self.name)
        self.proc = None

    def start(self):
        """The server, listening; one that cannot start is stopped and its folder removed
        before the error goes on, since no caller holds it yet."""
        try:
            self.proc = subprocess.Popen(self.command(), env=self.environment(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_listening(self.port, self.proc)
        except (OSError, RuntimeError):
            self.stop()
            raise
        return self

    def environment(self):
        return dict(os.environ)

    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


class Halvik(Server):
    name = "halvik"

    def __init__(self, root, users_ini=None, setup=None, bin_dir=BIN):
        super().__init__(root)
        self.bin_dir = bin_dir
        settings = {"Port": str(self.port), "MaxUser": "0", "Log": "0"}
        settings.update(setup or {})
        with open(os.path.join(self.work, "config.ini"), "w") as f:
            f.write("[Setup]\n" + "".join("%s=%s\n" % kv for kv in settings.items()))
        if users_ini:
            with open(os.path.join(self.work, "users.ini"), "w") as f:
                f.write(users_ini)
        # Dated an hour back, as a server's setup files are when clients come: the server reads
        # a file changed within the last seconds again at every use, since its stamp could hide
        # a further change.
        hour_ago = time.time() - 3600
        for name in os.listdir(self.work):
            os.utime(os.path.join(self.work, name), (hour_ago, hour_ago))

    def command(self):
        return [os.path.join(self.bin_dir, "halvik-ftpd")]

    def environment(self):
        return dict(os.environ, HALVIK_HOME=self.work)


def baseline_folder(path):
    """argparse type of --baseline: a bin folder holding an executable halvik-ftpd."""
    if not os.access(os.path.join(path, "halvik-ftpd"), os.X_OK):
        raise argparse.ArgumentTypeError("%s holds no executable halvik-ftpd" % path)
    return os.path.abspath(path)


def add_baseline_argument(parser):
    parser.add_argument("--baseline", type=baseline_folder, metavar="BIN_FOLDER",
                        help="bin folder of another build: its halvik-ftpd runs beside this "
                             "build's as %s, and every figure gets this build's ratio to it"
                             % BASELINE)


def halvik_builds(baseline):
    """(server name, bin folder) of this build and, given a baseline folder, of that build."""
    return [("halvik", BIN)] + ([(BASELINE, baseline)] if baseline else [])


def rotated(servers, round_index):
    """The order of one round: each round starts one server later, so no server always runs
    first or last, where a loaded machine's swings hit hardest."""
    shift = round_index % len(servers)
    return servers[shift:] + servers[:shift]


def print_baseline_ratios(baseline, rows, mine="halvik", theirs=BASELINE):
    """rows: (figure, unit, this build's value, the baseline's value, higher_is_better). Each
    ratio is oriented so that above 1.00 means this build does better: this build / baseline
    for rates, baseline / this build for times and sizes."""
    print("this build (%s) against the baseline (%s, %s); above 1.00 = this build better:"
          % (mine, theirs, baseline))
    for figure, unit, this_value, baseline_value, higher_is_better in rows:
        formula = "this / baseline" if higher_is_better else "baseline / this"
        numerator, denominator = ((this_value, baseline_value) if higher_is_better
                                  else (baseline_value, this_value))
        ratio = "%6.3f" % (numerator / denominator) if denominator else "   n/a"
        print("  %-24s %s = %s   (%s, %s is better)"
              % (figure, formula, ratio, unit, "higher" if higher_is_better else "lower"))


def make_tls_pem(folder):
    """One PEM file holding a fresh self-signed RSA certificate and its key, for every server of
    an FTPS run."""
    pem = os.path.join(folder, "bench-tls.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-subj", "/CN=localhost", "-keyout", pem, "-out", pem + ".crt"],
                   check=True, capture_output=True)
    with open(pem, "a") as out, open(pem + ".crt") as crt:
        out.write(crt.read())
    os.unlink(pem + ".crt")
    return pem


def halvik_tls_setup(pem):
    """halvik-ftpd's settings for FTPS with the PEM of make_tls_pem."""
    return {"TLS": "1", "TLSCertificate": pem, "TLSKey": pem}


class Vsftpd(Server):
    name = "vsftpd"

    def __init__(self, root, tls_pem=None):
        ensure_packages("vsftpd")
        super().__init__(root)
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        self.conf = os.path.join(self.work, "vsftpd.conf")
        pasv = free_port()
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                "anonymous_enable=YES", "anon_root=%s" % root, "local_enable=NO",
                "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                "anon_other_write_enable=YES", "pasv_enable=YES",
                "pasv_min_port=%d" % pasv, "pasv_max_port=%d" % (pasv + 200),
                "seccomp_sandbox=NO", "secure_chroot_dir=/var/run/vsftpd/empty",
                "background=NO", "xferlog_enable=NO", "isolate_network=NO",
                "max_clients=0", "max_per_ip=0", ""]))
            if tls_pem:
                f.write("\n".join([
                    "ssl_enable=YES", "rsa_cert_file=%s" % tls_pem,
                    "rsa_private_key_file=%s" % tls_pem, "allow_anon_ssl=YES",
                    "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES",
                    "require_ssl_reuse=YES", ""]))

    def command(self):
        return ["/usr/sbin/vsftpd", self.conf]


class Pyftpdlib(Server):
    name = "pyftpdlib"

    SCRIPT = """
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING)
auth = DummyAuthorizer()
auth.add_anonymous(sys.argv[2], perm="elradfmw")
handler = FTPHandler
handler.authorizer = auth
handler.passive_ports = range(int(sys.argv[3]), int(sys.argv[3]) + 200)
if len(sys.argv) > 4:
    from pyftpdlib.handlers import TLS_FTPHandler
    handler = TLS_FTPHandler
    handler.authorizer = auth
    handler.passive_ports = range(int(sys.argv[3]), int(sys.argv[3]) + 200)
    handler.certfile = handler.keyfile = sys.argv[4]
    handler.tls_control_required = handler.tls_data_required = True
server = FTPServer(("127.0.0.1", int(sys.argv[1])), handler)
server.max_cons = 0
server.serve_forever()
"""

    def __init__(self, root, tls_pem=None):
        ensure_packages("python3-pyftpdlib")
        if tls_pem:
            ensure_packages("python3-openssl")
        super().__init__(root)
        self.tls_pem = tls_pem

    def command(self):
        return [SYSTEM_PYTHON, "-c", self.SCRIPT, str(self.port), self.root,
                str(free_port())] + ([self.tls_pem] if self.tls_pem else [])


class PureFtpd(Server):
    """Run from the Debian package's files, unpacked into a cache folder (its package conflicts
    with vsftpd's). Anonymous users land in user ftp's home, so root must be that folder."""
    name = "pure-ftpd"
    CACHE = os.path.join(tempfile.gettempdir(), "halvik-bench-peers")

    def __init__(self, root):
        super().__init__(root)
        self.binary = os.path.join(self.CACHE, "root", "usr", "sbin", "pure-ftpd")
        if not os.path.exists(self.binary):
            os.makedirs(self.CACHE, exist_ok=True)
            subprocess.run(["apt-get", "download", "pure-ftpd"], cwd=self.CACHE, check=True,
                           stdout=subprocess.DEVNULL)
            deb = [f for f in os.listdir(self.CACHE) if f.startswith("pure-ftpd_")][0]
            subprocess.run(["dpkg", "-x", deb, "root"], cwd=self.CACHE, check=True)

    def command(self):
        pasv = free_port()
        low = 20000 + pasv % 20000
        # Clients are capped at half the passive range: give it a wide one.
        return [self.binary, "-S", "127.0.0.1,%d" % self.port, "-e", "-M", "-H", "-A",
                "-p", "%d:%d" % (low, low + 4000)]


# Figures of record run unpinned, as users run servers: pinning the server to one core and the
# client to the other hid costs that show when the scheduler puts them together (uploads
# differed by a third). HALVIK_BENCH_PIN=1 pins every server to the first core and every client
# to the second, which helps explain a figure, never replaces it.
PINNED = os.environ.get("HALVIK_BENCH_PIN") == "1" and len(os.sched_getaffinity(0)) >= 2
SERVER_CPU, CLIENT_CPU = ({0}, {1}) if PINNED else (None, None)


def pin_server(server):
    if SERVER_CPU is not None:
        # Forking servers: their session processes inherit the parent's cores.
        for task in os.listdir("/proc/%d/task" % server.pid()):
            os.sched_setaffinity(int(task), SERVER_CPU)
    return server


def pin_client():
    """For subprocess's preexec_fn."""
    if CLIENT_CPU is not None:
        os.sched_setaffinity(0, CLIENT_CPU)


def run_session_load(port, sessions, parallel, *plan):
    """Sessions per second from bench/ftp_session_load (C++ client threads, so the client is not
    what limits the figure); plan is () or (user, password) or (user, password, file, size)."""
    out = subprocess.run([os.path.join(BIN, "ftp_session_load"), "127.0.0.1", str(port),
                          str(sessions), str(parallel)] + [str(p) for p in plan],
                         capture_output=True, text=True, timeout=600, preexec_fn=pin_client)
    if out.returncode != 0:
        raise RuntimeError("load failed on port %d: %s %s" % (port, out.stdout, out.stderr))
    return float(dict(kv.split("=") for kv in out.stdout.split())["rate"])


def ftp_user():
    """User ftp's entry: every server serves its home, as the peers serve it to anonymous users;
    a machine without the user gets told how to add one rather than a traceback."""
    import pwd
    try:
        return pwd.getpwnam("ftp")
    except KeyError:
        sys.exit("bench: no user ftp, whose home the servers serve; add one, e.g.\n"
                 "  useradd --system --home-dir /srv/ftp --create-home"
                 " --shell /usr/sbin/nologin ftp")


def ftp_home():
    return ftp_user().pw_dir


def cpu_seconds(pid):
    """CPU time a server has used so far: its live threads to the nanosecond (schedstat; the
    ticks of /proc/PID/stat are 10 ms, as long as a whole listing takes), and the session
    processes it has reaped, in ticks (a forking server's sessions count once they have ended)."""
    running = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                running += int(f.read().split()[0])
        except OSError:
            pass  # the thread has ended since the folder was listed
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # cutime and cstime: fields 16 and 17 of proc(5), counted after the name.
    reaped = (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")
    return running / 1e9 + reaped


def peak_rss_kib(pid):
    """VmHWM of a process, the high-water mark of its resident memory."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0
