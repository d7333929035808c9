"""Starts halvik-ftpd on a free loopback port with a program folder of its own, and stops it."""

import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading

BIN = os.environ.get("HALVIK_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
BANNER = "220 Halvik FTP Server 0.96 ready..."


def drive_form(host_path):
    """A host folder as accounts name it: drive C: standing for the root, backslashes."""
    return "C:" + host_path.replace("/", "\\") + "\\"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def checks_vptr_with_a_pipe():
    """Whether halvik-ftpd was built with UBSan's vptr check: out of descriptors it cannot open
    the pipe through which it tests memory, and reports a valid object as a false error."""
    with open(os.path.join(BIN, "halvik-ftpd"), "rb") as f:
        return b"__ubsan_handle_dynamic_type_cache_miss" in f.read()


def _bindable(family, address, port):
    try:
        with socket.socket(family) as s:
            s.bind((address, port))
        return True
    except OSError:
        return False


def has_ipv6():
    return socket.has_ipv6 and _bindable(socket.AF_INET6, "::1", 0)


def free_port(count=1):
    """The first of count consecutive ports free on IPv4 and, where the host has it, on IPv6
    (the server listens on both), taken from below the range the system hands to outgoing
    connections: a port from that range can go to another test's client or data connection
    before the server binds it. A passive range asks for all its ports: one that a test running
    beside it holds would be taken when this test expects it free."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first_outgoing = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        first_outgoing = 32768
    low = 10000 if first_outgoing > 11000 else 1024
    ipv6 = has_ipv6()
    pick = random.SystemRandom()

    def free(port):
        return _bindable(socket.AF_INET, "0.0.0.0", port) and (
            not ipv6 or _bindable(socket.AF_INET6, "::", port))

    for _ in range(500):
        first = pick.randrange(low, first_outgoing - count + 1)
        if all(free(port) for port in range(first, first + count)):
            return first
    raise RuntimeError("no %d free ports below %d" % (count, first_outgoing))


class Ftpd:
    """One halvik-ftpd child process. Use as a context manager; stop() is idempotent."""

    def __init__(self, setup=None, port=None, users=None, limits=None, home=None, wrapper=None):
        # A home given by the caller is the caller's to remove; it may hold files of an earlier
        # run (a certificate the server made).
        self.own_home = home is None
        self.home = tempfile.mkdtemp(prefix="halvik-e2e-") if home is None else home
        self.port = port if port is not None else free_port()
        settings = {"Port": str(self.port)}
        settings.update(setup or {})
        with open(os.path.join(self.home, "config.ini"), "w") as f:
            f.write("[Setup]\n")
            for key, value in settings.items():
                if value is not None:
                    f.write(f"{key}={value}\n")
        if users is not None:
            with open(os.path.join(self.home, "users.ini"), "w") as f:
                f.write(users)
        self.lines = []
        self.error_lines = []  # standard error, read as it comes so a flood cannot block it
        self._lines_changed = threading.Condition()
        env = dict(os.environ, HALVIK_HOME=self.home)

        def apply_limits():
            import resource
            for what, value in (limits or {}).items():
                resource.setrlimit(what, (value, value))

        try:
            # wrapper: a command that runs the server as its child (strace); proc is then the
            # wrapper's.
            self.proc = subprocess.Popen(list(wrapper or []) + [os.path.join(BIN, "halvik-ftpd")],
                                         env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True,
                                         preexec_fn=apply_limits if limits else None)
        except OSError:
            if self.own_home:
                shutil.rmtree(self.home, ignore_errors=True)
            raise
        self._reader = threading.Thread(target=self._read, args=(self.proc.stdout, self.lines),
                                        daemon=True)
        self._reader.start()
        self._error_reader = threading.Thread(target=self._read,
                                              args=(self.proc.stderr, self.error_lines),
                                              daemon=True)
        self._error_reader.start()

    def _read(self, stream, lines):
        for line in stream:
            with self._lines_changed:
                lines.append(line.rstrip("\n"))
                self._lines_changed.notify_all()
        with self._lines_changed:
            self._lines_changed.notify_all()

    def wait_for_line(self, fragment, timeout=20, lines=None):
        """The first log line (or line of lines) containing fragment; None if the process ends
        or time runs out."""
        lines = self.lines if lines is None else lines
        with self._lines_changed:
            self._lines_changed.wait_for(
                lambda: any(fragment in l for l in lines) or self.proc.poll() is not None,
                timeout)
            for line in lines:
                if fragment in line:
                    return line
            return None

    def wait_for_lines(self, fragment, count, timeout=20):
        """The log lines containing fragment once there are count of them (fewer if the process
        ends or time runs out)."""
        def found():
            return [l for l in self.lines if fragment in l]
        with self._lines_changed:
            self._lines_changed.wait_for(
                lambda: len(found()) >= count or self.proc.poll() is not None, timeout)
            return found()

    def wait_for_error_line(self, fragment, timeout=20):
        """The first line of standard error containing fragment, as wait_for_line."""
        return self.wait_for_line(fragment, timeout, self.error_lines)

    def wait_ready(self):
        if self.wait_for_line("FTP Port: ") is None:
            raise RuntimeError("server did not start: %r %r" % (self.lines, self.stderr()))

    def stderr(self):
        """Everything the server wrote to standard error, once it has ended."""
        if self.proc.poll() is None:
            return ""
        self._error_reader.join(timeout=5)
        with self._lines_changed:
            return "".join(line + "\n" for line in self.error_lines)

    def wait_exit(self, timeout=20):
        """The exit code of a server that ends by itself."""
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self._error_reader.join(timeout=5)
        return code

    def stop(self, sig=signal.SIGTERM):
        """Signals the server and returns its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self._reader.join(timeout=5)
        self._error_reader.join(timeout=5)
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop(signal.SIGKILL if exc[0] else signal.SIGTERM)
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


class EngineHost:
    """halvik-test-engine: the engine with a permissive owner, C: mapped to a temp folder.

    Every log-in is accepted with home C:\\ (the folder self.root); every transfer and file
    command is allowed. self.events holds the event lines the host prints
    ("retr-closed ID ERR", "stor-closed ID ERR", "disconnect ID").
    """

    def __init__(self, limits=None, upload_mode=None):
        """upload_mode: the UploadMode number every session uploads with; None: the engine's
        default (atomic)."""
        self.root = tempfile.mkdtemp(prefix="halvik-engine-")
        self.events = []
        self._changed = threading.Condition()

        def apply_limits():
            import resource
            for what, value in (limits or {}).items():
                resource.setrlimit(what, (value, value))

        try:
            mode = [] if upload_mode is None else [str(upload_mode)]
            self.proc = subprocess.Popen([os.path.join(BIN, "halvik-test-engine"), self.root]
                                         + mode,
                                         stdout=subprocess.PIPE, text=True,
                                         preexec_fn=apply_limits if limits else None)
        except OSError:
            shutil.rmtree(self.root, ignore_errors=True)
            raise
        first = self.proc.stdout.readline().split()
        if len(first) != 2 or first[0] != "port":
            self.proc.kill()
            self.proc.wait()
            self.proc.stdout.close()
            shutil.rmtree(self.root, ignore_errors=True)
            raise RuntimeError("engine host did not start: %r" % first)
        self.port = int(first[1])
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self.events.append(line.strip())
                self._changed.notify_all()

    def wait_event(self, predicate, timeout=20):
        with self._changed:
            self._changed.wait_for(lambda: any(predicate(e) for e in self.events), timeout)
            return [e for e in self.events if predicate(e)]

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=10)  # it ends at the pipe's end; closing first races it
        self.proc.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
