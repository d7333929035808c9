"""Data connections, listings, transfers and file commands of the engine, driven by real clients.

The engine host accepts every log-in with home C:\\ mapped to a fresh folder and allows every
command, so what is judged here is the engine alone: the bytes moved, the listing lines and every
reply text.
"""

import contextlib
import ftplib
import hashlib
import io
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from harness import EngineHost, free_port

TIMEOUT = 60
SIZES = (0, 1, 65535, 65536, 65537)
MODES = ("passive", "active")
LOGIN_FIRST = "530 Please login with USER and PASS."
ABOR_OK = "226 ABOR command successful."
SLOW = os.environ.get("HALVIK_SKIP_SLOW") == "1"


def payload(size, seed=""):
    return random.Random("%d/%s" % (size, seed)).randbytes(size)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 22):
            h.update(chunk)
    return h.hexdigest()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def sparse_file(path, size, marks=()):
    """A file of size bytes that takes almost no disk: holes, with random bytes at the marks."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset in marks:
            f.seek(offset)
            f.write(payload(1 << 20, offset))


def set_mtime(path, year, month, day, hour=0, minute=0, second=0):
    when = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
    os.utime(path, (when, when), follow_symlinks=False)


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else -1


def wait_until(condition, guard=30):
    """Waits for something the server does on its own; the guard only stops a hang."""
    deadline = time.monotonic() + guard
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting")
        time.sleep(0.01)


def listening(port):
    """Whether a socket listens on the TCP port (of any local address)."""
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return True
    return False


def open_paths(pid):
    """Host paths of the files process pid holds open."""
    paths = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        with contextlib.suppress(OSError):
            paths.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
    return paths


class Control:
    """A raw control connection: every reply line exactly as sent, from any source address."""

    def __init__(self, host, source=None, login=True):
        self.sock = socket.create_connection(
            ("127.0.0.1", host.port), timeout=TIMEOUT,
            source_address=(source, 0) if source else None)
        self.reader = self.sock.makefile("rb")
        self.banner = self.reply()
        if login:
            assert self.cmd("USER u") == "331 Password required for u."
            assert self.cmd("PASS p") == "230 User u logged in."

    def reply(self):
        line = self.reader.readline()
        if not line:
            raise EOFError("the server closed the control connection")
        assert line.endswith(b"\r\n"), line
        return line[:-2].decode("latin-1")

    def send(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")

    def cmd(self, text):
        self.send(text)
        return self.reply()

    def pasv(self):
        answer = self.cmd("PASV")
        m = re.fullmatch(r"227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.",
                         answer)
        assert m, answer
        n = [int(x) for x in m.groups()]
        return "%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5]

    def data(self, mode, source="127.0.0.1"):
        return DataLink(self, mode, source)

    def retrieve(self, command, mode="passive", connect_first=True):
        """A sending command: (first reply, bytes received, closing reply)."""
        with self.data(mode) as link:
            if connect_first:
                link.connect_passive().settle()
            first = self.cmd(command)
            if not first.startswith("150"):
                return first, None, None
            received = link.connect().read_all()
        return first, received, self.reply()

    def store(self, command, data, mode="passive", connect_first=True):
        """A receiving command: (first reply, closing reply)."""
        with self.data(mode) as link:
            if connect_first:
                link.connect_passive().settle()
            first = self.cmd(command)
            if not first.startswith("150"):
                return first, None
            with contextlib.suppress(BrokenPipeError, ConnectionResetError):
                link.connect().sock.sendall(data)  # a failing upload may be cut off early
        return first, self.reply()

    def close(self):
        self.reader.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class DataLink:
    """One data connection from the client's side: a PASV address or a PORT listener."""

    def __init__(self, control, mode, source="127.0.0.1"):
        self.control = control
        self.mode = mode
        self.sock = None
        self.listener = None
        if mode == "passive":
            self.address = control.pasv()
        else:
            self.listener = socket.create_server((source, 0))
            self.listener.settimeout(TIMEOUT)
            port = self.listener.getsockname()[1]
            numbers = source.replace(".", ",") + ",%d,%d" % (port >> 8, port & 255)
            answer = control.cmd("PORT " + numbers)
            assert answer == "200 Port command successful.", answer

    def connect_passive(self):
        if self.mode == "passive" and self.sock is None:
            self.sock = socket.create_connection(self.address, timeout=TIMEOUT)
        return self

    def settle(self):
        """After connect_passive: a command round trip, so the server has taken the connection
        (it handles every socket that was ready in the same pass as the NOOP) before the
        transfer command comes."""
        if self.mode == "passive":
            assert self.control.cmd("NOOP") == "200 NOOP Command okay."

    def connect(self):
        """Passive: connects (if not yet); active: accepts the server's connection."""
        if self.mode == "passive":
            return self.connect_passive()
        if self.sock is None:
            self.sock, self.peer = self.listener.accept()
            self.sock.settimeout(TIMEOUT)
        return self

    def read_all(self):
        chunks = []
        while chunk := self.sock.recv(1 << 20):
            chunks.append(chunk)
        return b"".join(chunks)

    def reset(self):
        """Closes with a reset instead of an orderly close."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()
        self.sock = None

    def close(self):
        for s in (self.sock, self.listener):
            if s is not None:
                s.close()
        self.sock = self.listener = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- Real clients ---------------------------------------------------------------------------
#
# Each client offers the operations it has a command for. curl has no STOU and resumes uploads
# with APPE, not REST + STOR; lftp has neither APPE nor STOU. ftplib can send all of them.


class FtplibClient:
    name = "ftplib"
    offers = {"get", "put", "resume_get", "resume_put", "append", "stou", "listing", "delete",
              "rename", "mkdir", "rmdir"}

    def __init__(self, host, mode):
        self.host, self.mode = host, mode

    @contextlib.contextmanager
    def session(self):
        ftp = ftplib.FTP(timeout=TIMEOUT)
        ftp.connect("127.0.0.1", self.host.port)
        ftp.login("u", "p")
        ftp.set_pasv(self.mode == "passive")
        try:
            yield ftp
        finally:
            ftp.quit()

    def get(self, remote, local, resume=False):
        """Returns the bytes that came over the wire."""
        wire = io.BytesIO()
        rest = os.path.getsize(local) if resume else None
        with self.session() as ftp:
            ftp.retrbinary("RETR " + remote, wire.write, rest=rest)
        with open(local, "ab" if resume else "wb") as out:
            out.write(wire.getvalue())
        return wire.getvalue()

    def put(self, local, remote, resume_at=None):
        with self.session() as ftp, open(local, "rb") as f:
            f.seek(resume_at or 0)
            ftp.storbinary("STOR " + remote, f, rest=resume_at)

    def append(self, local, remote):
        with self.session() as ftp, open(local, "rb") as f:
            ftp.storbinary("APPE " + remote, f)

    def stou(self, local):
        with self.session() as ftp, open(local, "rb") as f:
            answer = ftp.storbinary("STOU", f)
        m = re.fullmatch(r"250 'C:\\(FTP[0-9A-F]+)': file created\.", answer)
        assert m, answer
        return m.group(1)

    def listing(self, folder):
        wire = io.BytesIO()
        with self.session() as ftp:
            ftp.retrbinary("LIST " + folder + "/", wire.write)
        return wire.getvalue()

    def delete(self, name):
        with self.session() as ftp:
            ftp.delete(name)

    def rename(self, old, new):
        with self.session() as ftp:
            ftp.rename(old, new)

    def mkdir(self, name):
        with self.session() as ftp:
            ftp.mkd(name)

    def rmdir(self, name):
        with self.session() as ftp:
            ftp.rmd(name)


class CurlClient:
    name = "curl"
    offers = {"get", "put", "resume_get", "append", "listing", "delete", "rename", "mkdir",
              "rmdir"}

    def __init__(self, host, mode):
        self.host, self.mode = host, mode

    def run(self, path, *args):
        mode = ["--disable-epsv"] if self.mode == "passive" else ["-P", "127.0.0.1",
                                                                   "--disable-eprt"]
        url = "ftp://127.0.0.1:%d/%s" % (self.host.port, path)
        done = subprocess.run(["curl", "-s", "-S", "--max-time", str(TIMEOUT), "-u", "u:p",
                               *mode, *args, url], capture_output=True)
        if done.returncode != 0:
            raise AssertionError("curl %r failed (%d): %s" % (args, done.returncode,
                                                             done.stderr.decode()))
        return done.stdout

    def get(self, remote, local, resume=False):
        self.run(remote, "-o", local, *(["-C", "-"] if resume else []))

    def put(self, local, remote):
        self.run(remote, "-T", local)

    def append(self, local, remote):
        self.run(remote, "--append", "-T", local)

    def listing(self, folder):
        return self.run(folder + "/")

    def quote(self, *commands):
        args = []
        for c in commands:
            args += ["-Q", c]
        self.run("", "-o", os.devnull, *args)

    def delete(self, name):
        self.quote("DELE " + name)

    def rename(self, old, new):
        self.quote("RNFR " + old, "RNTO " + new)

    def mkdir(self, name):
        self.quote("MKD " + name)

    def rmdir(self, name):
        self.quote("RMD " + name)


class LftpClient:
    name = "lftp"
    offers = {"get", "put", "resume_get", "resume_put", "listing", "delete", "rename", "mkdir",
              "rmdir"}

    def __init__(self, host, mode):
        self.host, self.mode = host, mode

    def run(self, *commands):
        script = ["set cmd:fail-exit yes", "set net:max-retries 1", "set net:timeout 30",
                  "set net:reconnect-interval-base 1", "set xfer:clobber on",
                  "set ftp:passive-mode " + ("on" if self.mode == "passive" else "off"),
                  "open -u u,p ftp://127.0.0.1:%d" % self.host.port, *commands]
        done = subprocess.run(["lftp", "-c", "; ".join(script)], capture_output=True,
                              timeout=TIMEOUT * 2)
        if done.returncode != 0:
            raise AssertionError("lftp %r failed (%d): %s" % (commands, done.returncode,
                                                             done.stderr.decode()))
        return done.stdout

    def get(self, remote, local, resume=False):
        self.run("get %s%s -o %s" % ("-c " if resume else "", remote, local))

    def put(self, local, remote, resume_at=None):
        self.run("put %s%s -o %s" % ("-c " if resume_at else "", local, remote))

    def listing(self, folder):
        return self.run("ls %s/" % folder)

    def delete(self, name):
        self.run("rm " + name)

    def rename(self, old, new):
        self.run("mv %s %s" % (old, new))

    def mkdir(self, name):
        self.run("mkdir " + name)

    def rmdir(self, name):
        self.run("rmdir " + name)


CLIENTS = (FtplibClient, CurlClient, LftpClient)


class ClientMatrixTest(unittest.TestCase):
    """Each real client, passive and active, against one engine host per test."""

    def setUp(self):
        self.host = EngineHost()
        self.addCleanup(self.host.close)
        self.local = tempfile.mkdtemp(prefix="halvik-client-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.local])

    def clients(self, operation):
        """(client, tag) for every client that has a command for operation, in both modes."""
        return [(c(self.host, mode), "%s-%s" % (c.name, mode))
                for c in CLIENTS if operation in c.offers for mode in MODES]

    def test_download_and_upload_keep_every_byte(self):
        for client, tag in self.clients("get"):
            with self.subTest(client=tag):
                for size in SIZES:
                    with self.subTest(size=size):
                        data = payload(size, tag)
                        name = "%s-%d.bin" % (tag, size)
                        write_file(self.host.path(name), data)
                        local = os.path.join(self.local, "down-" + name)
                        wire = client.get(name, local)
                        if wire is not None:
                            self.assertEqual(digest(wire), digest(data))
                        self.assertEqual(file_digest(local), digest(data))

                        client.put(local, "up-" + name)
                        # An upload that brings no byte still creates its (empty) file.
                        self.assertEqual(file_digest(self.host.path("up-" + name)), digest(data))

    def test_resumed_download_sends_only_the_rest(self):
        for client, tag in self.clients("resume_get"):
            with self.subTest(client=tag):
                data = payload(65537 * 3, tag)
                name = tag + "-resume.bin"
                write_file(self.host.path(name), data)
                local = os.path.join(self.local, name)
                write_file(local, data[:70000])
                wire = client.get(name, local, resume=True)
                if wire is not None:
                    self.assertEqual(digest(wire), digest(data[70000:]))
                self.assertEqual(file_digest(local), digest(data))

    def test_resumed_upload_writes_from_the_offset_and_keeps_what_is_before(self):
        for client, tag in self.clients("resume_put"):
            with self.subTest(client=tag):
                data = payload(65537 * 2, tag)
                name = tag + "-reput.bin"
                write_file(self.host.path(name), data[:65536])
                local = os.path.join(self.local, name)
                write_file(local, data)
                client.put(local, name, resume_at=65536)
                self.assertEqual(file_digest(self.host.path(name)), digest(data))

    def test_append_adds_to_the_end(self):
        for client, tag in self.clients("append"):
            with self.subTest(client=tag):
                head, tail = payload(1000, tag), payload(65537, tag + "tail")
                name = tag + "-appe.bin"
                write_file(self.host.path(name), head)
                local = os.path.join(self.local, name)
                write_file(local, tail)
                client.append(local, name)
                self.assertEqual(read_file(self.host.path(name)), head + tail)
                client.append(local, tag + "-new.bin")  # a missing file is created
                self.assertEqual(read_file(self.host.path(tag + "-new.bin")), tail)

    def test_two_stou_make_two_files(self):
        for client, tag in self.clients("stou"):
            with self.subTest(client=tag):
                first, second = payload(65536, tag + "1"), payload(65537, tag + "2")
                names = []
                for data in (first, second):
                    local = os.path.join(self.local, tag)
                    write_file(local, data)
                    names.append(client.stou(local))
                self.assertNotEqual(names[0], names[1])
                self.assertEqual(read_file(self.host.path(names[0])), first)
                self.assertEqual(read_file(self.host.path(names[1])), second)

    def test_listing_shows_the_folder(self):
        os.mkdir(self.host.path("pub"))
        write_file(self.host.path("pub", "notes.txt"), b"x" * 1234)
        os.mkdir(self.host.path("pub", "Docs"))
        set_mtime(self.host.path("pub", "notes.txt"), 2001, 2, 3, 4, 5)
        set_mtime(self.host.path("pub", "Docs"), 2002, 11, 30, 23, 59)
        set_mtime(self.host.path("pub"), 2003, 1, 9, 8, 7)
        set_mtime(self.host.path(), 2004, 5, 6, 7, 8)
        expected = [
            "drw-rw-rw-   1 ftp      ftp            0 Jan 09  2003 .",
            "drw-rw-rw-   1 ftp      ftp            0 May 06  2004 ..",
            "drw-rw-rw-   1 ftp      ftp            0 Nov 30  2002 Docs",
            "-rw-rw-rw-   1 ftp      ftp         1234 Feb 03  2001 notes.txt",
        ]
        for client, tag in self.clients("listing"):
            with self.subTest(client=tag):
                # lftp ends its lines in LF alone; the byte-exact form is checked elsewhere.
                text = client.listing("pub").decode("latin-1")
                self.assertEqual(text.replace("\r\n", "\n").splitlines(), expected)

    def test_file_commands(self):
        for client, tag in self.clients("delete"):
            with self.subTest(client=tag):
                folder, old, new = tag + "-dir", tag + "-old.txt", tag + "-new.txt"
                write_file(self.host.path(old), b"keep me")
                client.mkdir(folder)
                self.assertTrue(os.path.isdir(self.host.path(folder)))
                client.rename(old, new)
                self.assertFalse(os.path.exists(self.host.path(old)))
                self.assertEqual(read_file(self.host.path(new)), b"keep me")
                client.delete(new)
                self.assertFalse(os.path.exists(self.host.path(new)))
                client.rmdir(folder)
                self.assertFalse(os.path.exists(self.host.path(folder)))


@unittest.skipIf(SLOW, "HALVIK_SKIP_SLOW=1")
class BigFileTest(unittest.TestCase):
    """Slow: a 3 GiB file crosses every 32-bit boundary of sizes and offsets."""

    SIZE = 3 << 30
    MARKS = (0, (2 << 30) - (1 << 19), (3 << 30) - (1 << 20))  # one straddles 2 GiB

    def setUp(self):
        self.host = EngineHost()
        self.addCleanup(self.host.close)  # removes the big files with the folder
        sparse_file(self.host.path("big.bin"), self.SIZE, self.MARKS)
        self.expected = file_digest(self.host.path("big.bin"))

    def test_download_upload_size_listing_and_offsets_past_2_gib(self):
        url = "ftp://127.0.0.1:%d/" % self.host.port
        curl = ["curl", "-s", "-S", "--max-time", "600", "-u", "u:p", "--disable-epsv"]
        with subprocess.Popen(curl + [url + "big.bin"], stdout=subprocess.PIPE) as down:
            h, count = hashlib.sha256(), 0
            while chunk := down.stdout.read(1 << 22):
                h.update(chunk)
                count += len(chunk)
        self.assertEqual(down.returncode, 0)
        self.assertEqual(count, self.SIZE)
        self.assertEqual(h.hexdigest(), self.expected)

        upload = subprocess.run(curl + ["-T", self.host.path("big.bin"), url + "up.bin"])
        self.assertEqual(upload.returncode, 0)
        self.assertEqual(file_digest(self.host.path("up.bin")), self.expected)
        os.remove(self.host.path("up.bin"))

        with Control(self.host) as c:
            self.assertEqual(c.cmd("SIZE big.bin"), "213 %d" % self.SIZE)
            _, listing, _ = c.retrieve("LIST big.bin")
            self.assertIn(b"ftp   3221225472 ", listing)
            start = (2 << 30) + 12345
            self.assertEqual(c.cmd("REST %d" % start),
                             "350 REST supported. Ready to resume at byte offset %d." % start)
            first, tail, last = c.retrieve("RETR big.bin")
            self.assertEqual((first, last), ("150 Opening data connection for big.bin.",
                                             "226 Transfer complete."))
            with open(self.host.path("big.bin"), "rb") as f:
                f.seek(start)
                self.assertEqual(digest(tail), digest(f.read()))


class ListingTest(unittest.TestCase):
    """LIST and NLST byte for byte against hand-written lines."""

    def setUp(self):
        self.host = EngineHost()
        self.addCleanup(self.host.close)
        self.year = time.localtime().tm_year

    def build_folder(self):
        """C:\\lst with one entry of each kind; the times are local wall-clock times."""
        y = self.year
        p = lambda *names: self.host.path("lst", *names)
        os.mkdir(p())
        entries = [  # name, size, date, mode
            ("ancient.txt", 3, (1975, 6, 15, 8, 30), 0o644),
            ("Banana.TXT", 1234, (y, 1, 5, 13, 45), 0o644),
            ("future.txt", 10, (2200, 7, 4, 12, 0), 0o644),
            ("go.Bat", 7, (y, 3, 9, 7, 5), 0o644),
            ("last-year.txt", 99, (y - 1, 12, 31, 23, 59), 0o644),
            ("readonly.txt", 0, (y, 2, 28, 0, 0), 0o444),
            ("RUN.COM", 12, (y, 4, 1, 12, 0), 0o644),
            ("setup.exe", 4096, (y, 10, 20, 20, 10), 0o444),
            (".hidden", 5, (y, 1, 1, 0, 0), 0o644),
        ]
        for name, size, date, mode in entries:
            write_file(p(name), b"h" * size)
            set_mtime(p(name), *date)
            os.chmod(p(name), mode)
        sparse_file(p("huge.iso"), 5 << 30)
        set_mtime(p("huge.iso"), y - 1, 6, 1, 10, 0)
        for name, date, mode in (("tools.bat", (y, 5, 6, 7, 8), 0o755),
                                 ("rodir", (y - 2, 8, 9, 10, 11), 0o555),
                                 (".hiddir", (y, 1, 1, 0, 0), 0o755)):
            os.mkdir(p(name))
            set_mtime(p(name), *date)
            os.chmod(p(name), mode)
        self.addCleanup(os.chmod, p("rodir"), 0o755)
        set_mtime(p(), y, 12, 1, 9, 30)
        set_mtime(self.host.path(), y - 3, 1, 2, 3, 4)

    def lines(self, text):
        """The hand-written lines, each ended by CR LF; %L, %M and %P stand for the year one,
        two and three years back."""
        years = {"%L": self.year - 1, "%M": self.year - 2, "%P": self.year - 3}
        out = []
        for line in text.strip("\n").split("\n"):
            for key, value in years.items():
                line = line.replace(key, str(value))
            out.append(line + "\r\n")
        return "".join(out)

    def list_both(self, control, argument):
        """The LIST bytes, after checking that NLST sends the same."""
        command = ("LIST " + argument).rstrip()
        first, listing, last = control.retrieve(command)
        self.assertEqual((first, last), ("150 Opening data connection for directory list.",
                                         "226 Transfer complete."))
        _, names, _ = control.retrieve(("NLST " + argument).rstrip())
        self.assertEqual(names, listing)
        return listing.decode("latin-1")

    def test_lines_of_every_kind_of_entry(self):
        self.build_folder()
        expected = self.lines("""
drw-rw-rw-   1 ftp      ftp            0 Dec 01 09:30 .
drw-rw-rw-   1 ftp      ftp            0 Jan 02  %P ..
-rw-rw-rw-   1 ftp      ftp            3 Jun 15  1975 ancient.txt
-rw-rw-rw-   1 ftp      ftp         1234 Jan 05 13:45 Banana.TXT
-rw-rw-rw-   1 ftp      ftp           10 Jul 04  2200 future.txt
-rwxrwxrwx   1 ftp      ftp            7 Mar 09 07:05 go.Bat
-rw-rw-rw-   1 ftp      ftp   5368709120 Jun 01  %L huge.iso
-rw-rw-rw-   1 ftp      ftp           99 Dec 31  %L last-year.txt
-r--r--r--   1 ftp      ftp            0 Feb 28 00:00 readonly.txt
dr--r--r--   1 ftp      ftp            0 Aug 09  %M rodir
-rwxrwxrwx   1 ftp      ftp           12 Apr 01 12:00 RUN.COM
-r-xr-xr-x   1 ftp      ftp         4096 Oct 20 20:10 setup.exe
drwxrwxrwx   1 ftp      ftp            0 May 06 07:08 tools.bat
""")
        with Control(self.host) as c:
            self.assertEqual(self.list_both(c, "lst/"), expected)
            self.assertEqual(self.list_both(c, "lst\\*.*"), expected)
            self.assertEqual(c.cmd("CWD lst"),
                             '250 CWD command successful. "C:/lst/" is current directory.')
            self.assertEqual(self.list_both(c, ""), expected)

    def test_patterns_single_entries_and_the_not_found_line(self):
        self.build_folder()
        os.mkdir(self.host.path("lst", "empty"))
        set_mtime(self.host.path("lst", "empty"), self.year, 7, 7, 7, 7)
        set_mtime(self.host.path("lst"), self.year, 12, 1, 9, 30)
        cases = [
            ("lst/*.txt", """
-rw-rw-rw-   1 ftp      ftp            3 Jun 15  1975 ancient.txt
-rw-rw-rw-   1 ftp      ftp         1234 Jan 05 13:45 Banana.TXT
-rw-rw-rw-   1 ftp      ftp           10 Jul 04  2200 future.txt
-rw-rw-rw-   1 ftp      ftp           99 Dec 31  %L last-year.txt
-r--r--r--   1 ftp      ftp            0 Feb 28 00:00 readonly.txt
"""),
            ("lst/?o*", """
-rwxrwxrwx   1 ftp      ftp            7 Mar 09 07:05 go.Bat
dr--r--r--   1 ftp      ftp            0 Aug 09  %M rodir
drwxrwxrwx   1 ftp      ftp            0 May 06 07:08 tools.bat
"""),
            # A folder named without a separator is one entry: the folder itself.
            ("lst", "drw-rw-rw-   1 ftp      ftp            0 Dec 01 09:30 lst"),
            ("LST/banana.txt", "-rw-rw-rw-   1 ftp      ftp         1234 Jan 05 13:45 Banana.TXT"),
            ("lst/empty/", """
drw-rw-rw-   1 ftp      ftp            0 Jul 07 07:07 .
drw-rw-rw-   1 ftp      ftp            0 Dec 01 09:30 ..
"""),
            ("lst/.hidden", "C:\\lst\\.hidden not found"),
            # A hidden folder is left out, but its contents can be listed.
            ("lst/.hiddir/", """
drw-rw-rw-   1 ftp      ftp            0 Jan 01 00:00 .
drw-rw-rw-   1 ftp      ftp            0 Dec 01 09:30 ..
"""),
            ("lst/nothing*", "C:\\lst\\nothing* not found"),
            ("missing/", "C:\\missing\\*.* not found"),
            ("D:/", "D:\\*.* not found"),
        ]
        with Control(self.host) as c:
            for argument, text in cases:
                with self.subTest(argument=argument):
                    self.assertEqual(self.list_both(c, argument), self.lines(text))

    def test_empty_drive_root_gives_the_not_found_line(self):
        with Control(self.host) as c:
            self.assertEqual(self.list_both(c, ""), "C:\\*.* not found\r\n")
            self.assertEqual(self.list_both(c, "/"), "C:\\*.* not found\r\n")

    def test_listing_failures(self):
        with Control(self.host) as c:
            self.assertEqual(c.cmd("LIST D:x"), "451 Failed: No current dir for 'D:'.")
            self.assertEqual(c.cmd("NLST D:x"), "451 Failed: No current dir for 'D:'.")


class ReplyTest(unittest.TestCase):
    """The replies of the data-connection, transfer and file commands, failures above all."""

    def setUp(self):
        self.host = EngineHost()
        self.addCleanup(self.host.close)

    def control(self, **kwargs):
        c = Control(self.host, **kwargs)
        self.addCleanup(c.close)
        return c

    def write_in_place(self):
        """Serves uploads in place (UploadMode 0), for tests that watch a file grow as it
        comes."""
        self.host = EngineHost(upload_mode=0)
        self.addCleanup(self.host.close)

    def test_commands_before_log_in(self):
        c = self.control(login=False)
        for command in ("PORT 127,0,0,1,4,1", "PASV", "LIST", "NLST", "RETR a", "STOR a",
                        "APPE a", "STOU", "REST 5", "DELE a", "SIZE a", "RNFR a", "RNTO b",
                        "MKD a", "XMKD a", "RMD a", "XRMD a", "MDTM a"):
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), LOGIN_FIRST)
        self.assertEqual(c.cmd("ABOR"), ABOR_OK)
        self.assertEqual(os.listdir(self.host.root), [])

    def test_port_arguments(self):
        c = self.control()
        cases = [
            ("PORT 127,0,0,1,4,1", "200 Port command successful."),
            ("PORT  127 , 0 ,\t0 , 1 , 4 , 1 ", "200 Port command successful."),
            ("PORT 127,0,0,1,4", "200 Port command successful."),
            ("PORT 127,0,0,1,4,1,", "200 Port command successful."),
            ("PORT 127,0,0,1,4,1)", "501 Invalid PORT command."),
            ("PORT (127,0,0,1,4,1)", "501 Invalid PORT command."),
            ("PORT 127.0.0.1.4.1", "501 Invalid PORT command."),
            ("PORT 10,0,0,5,4,1", "501 Invalid PORT command."),
            ("PORT", "501 Invalid PORT command."),
            ("PORT 127,0,0,1,0,22", "501 Invalid PORT command."),  # privileged
            ("PORT 127,0,0,1,3,255", "501 Invalid PORT command."),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), expected)

    def test_port_from_another_address_is_refused(self):
        c = self.control(source="127.0.0.2")
        self.assertEqual(c.cmd("PORT 127,0,0,1,4,1"), "501 Invalid PORT command.")
        write_file(self.host.path("f.bin"), b"for the right address")
        with DataLink(c, "active", source="127.0.0.2") as link:
            self.assertEqual(c.cmd("RETR f.bin"), "150 Opening data connection for f.bin.")
            self.assertEqual(link.connect().read_all(), b"for the right address")
        self.assertEqual(c.reply(), "226 Transfer complete.")

    def test_passive_connection_from_another_address_is_closed(self):
        write_file(self.host.path("f.bin"), payload(70000))
        c = self.control()
        address = c.pasv()
        with socket.create_connection(address, timeout=TIMEOUT,
                                      source_address=("127.0.0.3", 0)) as intruder:
            self.assertEqual(intruder.recv(100), b"")  # closed at once, nothing sent
        with socket.create_connection(address, timeout=TIMEOUT) as data:
            self.assertEqual(c.cmd("RETR f.bin"), "150 Opening data connection for f.bin.")
            received = b""
            while chunk := data.recv(65536):
                received += chunk
        self.assertEqual(received, payload(70000))
        self.assertEqual(c.reply(), "226 Transfer complete.")

    def test_a_passive_connection_that_ends_before_the_transfer_command(self):
        """The client connected first and its connection ended before the command came: the
        transfer still gets its closing reply, and the session goes on working."""
        write_file(self.host.path("f.bin"), b"the file")
        c = self.control()

        # A command round trip after each step: the server handles every socket that was
        # ready in the same pass as the NOOP, so the step is behind it before the next command.
        def closed(address):
            data = socket.create_connection(address, timeout=TIMEOUT)
            c.cmd("NOOP")
            data.close()
            c.cmd("NOOP")

        def reset_with_bytes_before_the_server_took_it(address):
            os.kill(self.host.proc.pid, signal.SIGSTOP)
            try:
                data = socket.create_connection(address, timeout=TIMEOUT)
                data.sendall(b"r" * 1000)
                data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                data.close()
            finally:
                os.kill(self.host.proc.pid, signal.SIGCONT)
            c.cmd("NOOP")

        cases = [  # how the connection ends, command, closing reply, file left on disk
            (closed, "STOR empty.bin", "226 File received ok", ("empty.bin", b"")),
            (closed, "RETR f.bin", re.compile(r"226 Transfer complete\.|426 Cannot RETR\. "
                                              r"Error #\d+"), ("f.bin", b"the file")),
            # A cut upload leaves no file (the default UploadMode writes under a temporary name).
            (reset_with_bytes_before_the_server_took_it, "STOR cut.bin",
             "426 Connection closed; transfer aborted. Error #10054", ("cut.bin", None)),
        ]
        for end, command, closing, (name, content) in cases:
            with self.subTest(end=end.__name__, command=command):
                end(c.pasv())
                self.assertEqual(c.cmd(command),
                                 "150 Opening data connection for %s." % command[5:])
                if isinstance(closing, str):
                    self.assertEqual(c.reply(), closing)
                else:
                    self.assertRegex(c.reply(), closing)
                if content is None:
                    self.assertFalse(os.path.exists(self.host.path(name)))
                else:
                    self.assertEqual(read_file(self.host.path(name)), content)
                self.assertEqual(c.retrieve("RETR f.bin"), (
                    "150 Opening data connection for f.bin.", b"the file",
                    "226 Transfer complete."))

    def test_a_passive_connection_belongs_to_the_command_given_after_pasv(self):
        write_file(self.host.path("f.bin"), b"the file")
        c = self.control()
        # A command between the transfer command and the connection changes nothing.
        for command, received in (("STOR up.bin", None), ("RETR f.bin", b"the file")):
            with self.subTest(command=command):
                address = c.pasv()
                self.assertEqual(c.cmd(command), "150 Opening data connection for %s."
                                 % command[5:])
                self.assertEqual(c.cmd("NOOP"), "200 NOOP Command okay.")
                with socket.create_connection(address, timeout=TIMEOUT) as data:
                    if received is None:
                        data.sendall(b"uploaded")
                    else:
                        self.assertEqual(data.recv(100), received)
                self.assertIn(c.reply(), ("226 File received ok", "226 Transfer complete."))
        self.assertEqual(read_file(self.host.path("up.bin")), b"uploaded")

        # The previous transfer's command does not own a connection made before the next one:
        # taken by the server and closed again, it brings no closing reply of its own.
        address = c.pasv()
        os.kill(self.host.proc.pid, signal.SIGSTOP)
        try:
            socket.create_connection(address, timeout=TIMEOUT).close()
        finally:
            os.kill(self.host.proc.pid, signal.SIGCONT)
        wait_until(lambda: not listening(address[1]))  # the server has taken it
        self.assertEqual(c.cmd("NOOP"), "200 NOOP Command okay.")
        self.assertEqual(c.cmd("NOOP"), "200 NOOP Command okay.")

    def test_passive_hand_over_in_both_orders(self):
        data = payload(65537)
        write_file(self.host.path("f.bin"), data)
        c = self.control()
        for connect_first in (True, False):
            with self.subTest(connect_first=connect_first):
                self.assertEqual(c.retrieve("RETR f.bin", connect_first=connect_first),
                                 ("150 Opening data connection for f.bin.", data,
                                  "226 Transfer complete."))
                name = "up%d.bin" % connect_first
                self.assertEqual(c.store("STOR " + name, data, connect_first=connect_first),
                                 ("150 Opening data connection for %s." % name,
                                  "226 File received ok"))
                self.assertEqual(read_file(self.host.path(name)), data)

    def test_pasv_twice_announces_a_new_listener(self):
        write_file(self.host.path("f.bin"), b"abc")
        c = self.control()
        first = c.pasv()
        second = c.pasv()
        self.assertNotEqual(first, second)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(first, timeout=TIMEOUT).close()
        with socket.create_connection(second, timeout=TIMEOUT) as data:
            self.assertEqual(c.cmd("RETR f.bin"), "150 Opening data connection for f.bin.")
            self.assertEqual(data.recv(10), b"abc")
        self.assertEqual(c.reply(), "226 Transfer complete.")

    def test_active_connections_come_from_the_data_port(self):
        write_file(self.host.path("f.bin"), b"abc")
        c = self.control()
        cases = [("RETR f.bin", True), ("LIST", True), ("STOR g.bin", True),
                 ("STOU", True), ("APPE g.bin", False)]
        for command, from_data_port in cases:
            with self.subTest(command=command), c.data("active") as link:
                first = c.cmd(command)
                self.assertTrue(first.startswith("150 "), first)
                port = link.connect().peer[1]
                if command.startswith("RETR") or command.startswith("LIST"):
                    link.read_all()
                link.close()
                c.reply()
                if not from_data_port:
                    self.assertNotEqual(port, 20)
                elif os.geteuid() == 0:
                    self.assertEqual(port, 20)
                else:
                    self.assertGreaterEqual(port, 1024)  # the system's choice

    @unittest.skipUnless(os.geteuid() == 0, "needs port 20 for the client's listener")
    def test_active_port_returns_to_the_data_port_after_a_transfer(self):
        write_file(self.host.path("f.bin"), b"abc")
        c = self.control(source="127.0.0.2")
        with DataLink(c, "active", source="127.0.0.2") as link:
            self.assertEqual(c.cmd("RETR f.bin"), "150 Opening data connection for f.bin.")
            self.assertEqual(link.connect().read_all(), b"abc")
        self.assertEqual(c.reply(), "226 Transfer complete.")
        with socket.create_server(("127.0.0.2", 20)) as port20:
            port20.settimeout(TIMEOUT)
            self.assertEqual(c.cmd("RETR f.bin"), "150 Opening data connection for f.bin.")
            data, _ = port20.accept()
            with data:
                self.assertEqual(data.recv(10), b"abc")
        self.assertEqual(c.reply(), "226 Transfer complete.")

    def test_an_active_connection_never_goes_to_the_server_itself(self):
        """After a transfer the data port is 20 again: a client on the server's own address
        that gives no new PORT has the server connect from its port 20 to port 20 of itself."""
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", 20)) == 0:
                self.skipTest("something listens on port 20")
        write_file(self.host.path("f.bin"), b"abc")
        c = self.control()
        self.assertEqual(c.retrieve("RETR f.bin", "active")[1:], (b"abc", "226 Transfer complete."))
        self.assertEqual(c.cmd("RETR f.bin"), "150 Opening data connection for f.bin.")
        self.assertEqual(c.reply(), "425 Cannot RETR. Client data socket connection error: 10061")
        self.assertEqual(c.retrieve("RETR f.bin")[1:], (b"abc", "226 Transfer complete."))

    def test_refused_active_connection(self):
        write_file(self.host.path("f.bin"), b"abc")
        refused = "Client data socket connection error: 10061"
        cases = [
            ("RETR f.bin", "150 Opening data connection for f.bin.", "425 Cannot RETR. " + refused),
            ("LIST", "150 Opening data connection for directory list.",
             "425 Cannot RETR. " + refused),
            ("NLST", "150 Opening data connection for directory list.",
             "425 Cannot RETR. " + refused),
            ("STOR up.bin", "150 Opening data connection for up.bin.",
             "426 Connection closed; %s." % refused),
            ("APPE up.bin", '150 APPE supported.  Ready to append file "up.bin" at offset 0.',
             "426 Connection closed; %s." % refused),
            ("STOU", re.compile(r"150 Opening data connection for C:\\FTP[0-9A-F]+\."),
             "426 Connection closed; %s." % refused),
        ]
        c = self.control()
        for command, first, last in cases:
            with self.subTest(command=command):
                port = free_port()  # nothing listens there
                self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255)),
                                 "200 Port command successful.")
                answer = c.cmd(command)
                if isinstance(first, str):
                    self.assertEqual(answer, first)
                else:
                    self.assertRegex(answer, first)
                self.assertEqual(c.reply(), last)
        self.assertEqual(sorted(os.listdir(self.host.root)), ["f.bin"])

    def test_what_cannot_be_opened_is_refused_before_150(self):
        """A file that cannot be read and a folder that is not there are told before any 150, so
        that no client keeps an empty file for them; a REST past a file that is not there is
        found only when the file opens."""
        write_file(self.host.path("exists.bin"), b"x" * 1000)
        cases = [  # setup command, transfer command, first reply, closing reply
            (None, "RETR missing.bin",
             '550 Cannot RETR. Cannot open file "C:\\missing.bin". No such file or directory',
             None),
            (None, "RETR lst", '550 Cannot RETR. Cannot open file "C:\\lst". Is a directory',
             None),
            (None, "STOR nodir/up.bin", "553 Cannot STOR. 'nodir/up.bin': no such directory", None),
            (None, "STOR lst", "553 Cannot STOR. 'lst': is a directory", None),
            (None, "APPE nodir/up.bin", "550 APPE failed.", None),
            ("REST 10", "STOR new.bin", "150 Opening data connection for new.bin.",
             '426 Connection closed; Cannot open file "C:\\new.bin". No such file or directory.'),
        ]
        os.mkdir(self.host.path("lst"))
        c = self.control()
        for mode in MODES:
            for setup, command, first, last in cases:
                with self.subTest(mode=mode, command=command):
                    if setup:
                        c.cmd(setup)
                    if command.startswith("RETR"):
                        self.assertEqual(c.retrieve(command, mode), (first, None, None))
                    else:
                        self.assertEqual(c.store(command, b"y" * 100, mode), (first, last))
                    self.assertEqual(c.cmd("NOOP"), "200 NOOP Command okay.")
        self.assertEqual(sorted(os.listdir(self.host.root)), ["exists.bin", "lst"])
        self.assertEqual(read_file(self.host.path("exists.bin")), b"x" * 1000)
        self.assertEqual(c.retrieve("RETR exists.bin")[1:], (b"x" * 1000, "226 Transfer complete."))

    def test_names_that_cannot_be_resolved(self):
        c = self.control()
        cases = [
            ("RETR D:x", "501 Cannot RETR. No current dir for 'D:'"),
            ("STOR D:x", "501 Cannot STOR. No current dir for 'D:'"),
            ("APPE D:x", "550 APPE failed."),
            ("LIST D:x", "451 Failed: No current dir for 'D:'."),
        ]
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), reply)
        self.assertEqual(c.cmd("NOOP"), "200 NOOP Command okay.")  # nothing else was sent

    def test_download_cut_short_by_an_orderly_close(self):
        sparse_file(self.host.path("big.bin"), 64 << 20, (0,))
        c = self.control()
        with c.data("passive") as link:
            link.connect_passive()
            self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
            self.assertTrue(link.sock.recv(1000))
            link.sock.shutdown(socket.SHUT_WR)
            self.assertLess(len(link.read_all()), 64 << 20)
        self.assertEqual(c.reply(), "226 Transfer complete.")
        self.assertEqual(self.host.wait_event(lambda e: e.startswith("retr-closed")),
                         ["retr-closed 1 0"])

    def test_upload_reset_by_the_client(self):
        c = self.control()
        with c.data("passive") as link:
            link.connect_passive()
            self.assertEqual(c.cmd("STOR cut.bin"), "150 Opening data connection for cut.bin.")
            link.sock.sendall(b"z" * 1000)
            link.reset()
        self.assertEqual(c.reply(), "426 Connection closed; transfer aborted. Error #10054")
        self.assertEqual(c.cmd("NOOP"), "200 NOOP Command okay.")

    def test_abort_during_an_upload_and_a_download(self):
        self.write_in_place()
        sparse_file(self.host.path("big.bin"), 64 << 20, (0,))
        c = self.control()
        self.assertEqual(c.cmd("ABOR"), ABOR_OK)  # nothing running: only the 225
        with c.data("passive") as link:
            link.connect_passive()
            self.assertEqual(c.cmd("STOR up.bin"), "150 Opening data connection for up.bin.")
            link.sock.sendall(b"u" * 5000)
            wait_until(lambda: file_size(self.host.path("up.bin")) == 5000)
            self.assertEqual(c.cmd("ABOR"), "426 Connection closed; ABORT requested by client.")
            self.assertEqual(c.reply(), ABOR_OK)
        with c.data("passive") as link:
            link.connect_passive()
            self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
            self.assertTrue(link.sock.recv(1000))  # the download is running
            self.assertEqual(c.cmd("ABOR"), "426 Cannot RETR. ABORT requested by client")
            self.assertEqual(c.reply(), ABOR_OK)
            self.assertLess(len(link.read_all()), 64 << 20)
        # A listener still waiting is left alone.
        with c.data("passive") as link:
            self.assertEqual(c.cmd("ABOR"), ABOR_OK)
            link.connect_passive()
            self.assertEqual(c.cmd("RETR up.bin"), "150 Opening data connection for up.bin.")
            self.assertEqual(link.read_all(), read_file(self.host.path("up.bin")))
        self.assertEqual(c.reply(), "226 Transfer complete.")

    def test_upload_commands_while_a_data_connection_is_open(self):
        data = payload(64 << 20)
        write_file(self.host.path("big.bin"), data)
        cases = [("STOR other.bin", re.compile(r"501 Cannot STOR\. .+")),
                 ("APPE other.bin", "550 APPE failed."),
                 ("STOU", re.compile(r"501 Cannot STOU\. .+"))]
        c = self.control()
        for mode in MODES:
            with self.subTest(mode=mode), c.data(mode) as link:
                link.connect_passive()
                self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
                head = link.connect().sock.recv(65536)  # the download is running
                for command, expected in cases:
                    answer = c.cmd(command)
                    if isinstance(expected, str):
                        self.assertEqual(answer, expected, command)
                    else:
                        self.assertRegex(answer, expected)
                # The running download goes on undisturbed.
                self.assertEqual(digest(head + link.read_all()), digest(data))
                self.assertEqual(c.reply(), "226 Transfer complete.")
        self.assertEqual(os.listdir(self.host.root), ["big.bin"])
        self.assertEqual(self.host.events.count("stor-closed 1 0"), 0)

    def test_a_new_active_download_ends_the_open_one_first(self):
        write_file(self.host.path("big.bin"), payload(64 << 20))
        write_file(self.host.path("small.bin"), b"the second file")
        c = self.control()
        with c.data("active") as first:
            self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
            self.assertTrue(first.connect().sock.recv(1000))  # the download is running
            with c.data("active") as second:
                # The open connection's own closing reply comes before the new command's.
                self.assertEqual(c.cmd("RETR small.bin"), "226 Transfer complete.")
                self.assertEqual(c.reply(), "150 Opening data connection for small.bin.")
                self.assertEqual(second.connect().read_all(), b"the second file")
            self.assertEqual(c.reply(), "226 Transfer complete.")
        self.assertEqual(c.retrieve("RETR small.bin"),
                         ("150 Opening data connection for small.bin.", b"the second file",
                          "226 Transfer complete."))

    def test_a_transfer_that_never_started_leaves_nothing_to_the_next(self):
        write_file(self.host.path("f.bin"), b"the file")
        c = self.control()

        def listing_waiting_for_its_passive_connection():
            address = c.pasv()
            self.assertEqual(c.cmd("LIST"), "150 Opening data connection for directory list.")
            return address

        def listing_whose_active_connection_was_refused():
            # A listener on the server's own data port, so the connection also comes from a
            # port the system chose, to a port where nobody listens.
            with socket.create_server(("127.0.0.1", 20)), socket.socket() as unused:
                unused.bind(("127.0.0.1", 0))
                port = unused.getsockname()[1]
                self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)),
                                 "200 Port command successful.")
                self.assertEqual(c.cmd("LIST"), "150 Opening data connection for directory list.")
                self.assertEqual(c.reply(),
                                 "425 Cannot RETR. Client data socket connection error: 10061")
            return c.pasv()

        transfers = [  # command, bytes the client sends (None: it receives), closing reply
            ("RETR f.bin", None, "226 Transfer complete."),
            ("STOR g.bin", b"uploaded", "226 File received ok"),
        ]
        leave_listings = [listing_waiting_for_its_passive_connection]
        if os.geteuid() == 0:  # only root may listen on port 20
            leave_listings.append(listing_whose_active_connection_was_refused)
        for leave_listing in leave_listings:
            for command, upload, closing in transfers:
                with self.subTest(case=leave_listing.__name__, command=command):
                    address = leave_listing()
                    # Connecting only now gives the connection to this command.
                    self.assertEqual(c.cmd(command), "150 Opening data connection for %s."
                                     % command[5:])
                    with socket.create_connection(address, timeout=TIMEOUT) as data:
                        if upload is None:
                            received = b""
                            while chunk := data.recv(65536):
                                received += chunk
                            self.assertEqual(received, b"the file")
                        else:
                            data.sendall(upload)
                    self.assertEqual(c.reply(), closing)
                    if upload is not None:
                        self.assertEqual(read_file(self.host.path("g.bin")), upload)

    def test_rest_arguments(self):
        data = payload(250)
        write_file(self.host.path("f.bin"), data)
        cases = [  # argument, reply, bytes the next RETR sends
            ("100", "350 REST supported. Ready to resume at byte offset 100.", data[100:]),
            ("300", "350 REST supported. Ready to resume at byte offset 300.", b""),
            ("+7", "350 REST supported. Ready to resume at byte offset 7.", data[7:]),
            ("0", "350 REST supported. Ready to resume at byte offset 0.", data),
            ("-5", "501 Required byte offset parameter bad or missing.", data),
            ("abc", "501 Syntax error in parameter: 'abc' is not a valid integer value.", data),
            ("12x", "501 Syntax error in parameter: '12x' is not a valid integer value.", data),
            ("", "501 Syntax error in parameter: '' is not a valid integer value.", data),
            ("3000000000", "350 REST supported. Ready to resume at byte offset 3000000000.",
             b""),
        ]
        c = self.control()
        for argument, reply, sent in cases:
            with self.subTest(argument=argument):
                c.cmd("REST 50")  # a bad REST must clear an earlier offset
                self.assertEqual(c.cmd(("REST " + argument).rstrip()), reply)
                self.assertEqual(c.retrieve("RETR f.bin"),
                                 ("150 Opening data connection for f.bin.", sent,
                                  "226 Transfer complete."))

    def test_rest_is_cleared_by_any_data_connection(self):
        data = payload(250)
        write_file(self.host.path("f.bin"), data)
        c = self.control()
        c.cmd("REST 100")
        c.retrieve("LIST")
        self.assertEqual(c.retrieve("RETR f.bin")[1], data)

    def test_rest_before_stor_and_appe(self):
        base = payload(1000)
        c = self.control()
        write_file(self.host.path("f.bin"), base)
        c.cmd("REST 100")
        self.assertEqual(c.store("STOR f.bin", b"n" * 50)[1], "226 File received ok")
        self.assertEqual(read_file(self.host.path("f.bin")), base[:100] + b"n" * 50 + base[150:])

        write_file(self.host.path("g.bin"), b"g" * 40)
        c.cmd("REST 10")
        self.assertEqual(c.store("APPE g.bin", b"tail"),
                         ('150 APPE supported.  Ready to append file "g.bin" at offset 40.',
                          "226 File received ok"))
        self.assertEqual(read_file(self.host.path("g.bin")), b"g" * 40 + b"tail")

        write_file(self.host.path("h.bin"), base)
        self.assertEqual(c.store("STOR h.bin", b"short"), (
            "150 Opening data connection for h.bin.", "226 File received ok"))
        self.assertEqual(read_file(self.host.path("h.bin")), b"short")  # replaced

    def test_uploads_without_bytes(self):
        """STOR creates or replaces its file whatever it brings (RFC 959), APPE adds nothing to
        a file that is there and creates one that is not."""
        write_file(self.host.path("keep.bin"), b"unchanged")
        write_file(self.host.path("empty-me.bin"), b"old content")
        cases = [  # command, the file's content after it
            ("APPE keep.bin", b"unchanged"),
            ("APPE appended.bin", b""),
            ("STOR none.bin", b""),
            ("STOR empty-me.bin", b""),
        ]
        c = self.control()
        for command, content in cases:
            with self.subTest(command=command):
                first, last = c.store(command, b"")
                self.assertTrue(first.startswith("150 "), first)
                self.assertEqual(last, "226 File received ok")
                self.assertEqual(read_file(self.host.path(command[5:])), content)
        self.assertEqual(sorted(os.listdir(self.host.root)),
                         ["appended.bin", "empty-me.bin", "keep.bin", "none.bin"])

    def test_stou_twice_leaves_the_first_file_alone(self):
        c = self.control()
        names = []
        for data in (b"first", b"second"):
            first, last = c.store("STOU ignored-argument", data)
            m = re.fullmatch(r"150 Opening data connection for (C:\\FTP[0-9A-F]+)\.", first)
            self.assertIsNotNone(m, first)
            self.assertEqual(last, "250 '%s': file created." % m.group(1))
            names.append(m.group(1)[3:])
        self.assertNotEqual(names[0], names[1])
        self.assertEqual(read_file(self.host.path(names[0])), b"first")
        self.assertEqual(read_file(self.host.path(names[1])), b"second")

    def test_a_file_being_uploaded_refuses_a_second_writer_but_not_readers(self):
        self.write_in_place()
        writer, other = self.control(), self.control()
        with writer.data("passive") as link:
            link.connect_passive()
            self.assertEqual(writer.cmd("STOR shared.bin"),
                             "150 Opening data connection for shared.bin.")
            link.sock.sendall(b"s" * 1000)
            # The server opens the file when the first bytes arrive.
            wait_until(lambda: file_size(self.host.path("shared.bin")) == 1000)
            self.assertEqual(other.store("STOR shared.bin", b"intruder"), (
                "150 Opening data connection for shared.bin.",
                '426 Connection closed; Cannot open file "C:\\shared.bin". The process cannot '
                'access the file because it is being used by another process..'))
            self.assertEqual(other.retrieve("RETR shared.bin"), (
                "150 Opening data connection for shared.bin.", b"s" * 1000,
                "226 Transfer complete."))
            link.sock.sendall(b"t" * 1000)
        self.assertEqual(writer.reply(), "226 File received ok")
        self.assertEqual(read_file(self.host.path("shared.bin")), b"s" * 1000 + b"t" * 1000)

    def test_file_commands(self):
        p = self.host.path
        write_file(p("a.txt"), b"a" * 10)
        write_file(p("b.txt"), b"b" * 20)
        write_file(p("exist.txt"), b"e")
        write_file(p(".hid.txt"), b"hid!!")
        write_file(p("ro.txt"), b"read only")
        os.chmod(p("ro.txt"), 0o444)
        os.mkdir(p("sub"))
        write_file(p("sub", "inner.txt"), b"i" * 7)
        os.mkdir(p(".hiddir"))
        script = [  # in order: RNFR/RNTO carry state from one line to the next
            ("SIZE a.txt", "213 10"),
            ("SIZE A.TXT", "213 10"),
            ("SIZE sub/inner.txt", "213 7"),
            ("SIZE .hid.txt", "213 5"),
            ("SIZE sub", "550 Command failed: File not found."),
            ("SIZE missing.txt", "550 Command failed: File not found."),
            ("SIZE E:/x", "550 Command failed: File not found."),
            ("SIZE", "501 Syntax error in parameter."),
            ("SIZE D:x", "501 No current dir for 'D:'"),
            ("MDTM", "501 Syntax error in MDTM parameter."),
            ("MDTM missing.txt", "550 'C:\\missing.txt': no such file or directory."),
            ("MDTM sub", "550 'C:\\sub': no such file or directory."),
            ("MDTM D:\\x", "550 'D:\\x': no such file or directory."),
            ("RNTO c.txt", "550 '': No such File or Directory."),
            ("RNFR", "501 Syntax error is parameter."),
            ("RNFR missing.txt", "550 'C:\\missing.txt': no such file or directory."),
            # A folder is renamed as a file is, when the owner lets it; never onto what exists.
            ("RNFR sub", "350 File exists, ready for destination name."),
            ("RNTO sub", "553 'C:\\sub': file already exists."),
            ("RNTO exist.txt", "553 'C:\\exist.txt': file already exists."),
            ("RNTO sub2", "250 File 'C:\\sub' renamed to 'C:\\sub2'."),
            ("RNFR sub2", "350 File exists, ready for destination name."),
            ("RNTO sub", "250 File 'C:\\sub2' renamed to 'C:\\sub'."),
            ("RNFR .hiddir", "550 'C:\\.hiddir': no such file or directory."),
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNFR missing.txt", "550 'C:\\missing.txt': no such file or directory."),
            ("RNTO", "501 Syntax error in parameter."),
            ("RNTO b.txt", "553 'C:\\b.txt': file already exists."),
            ("RNTO sub/moved.txt", "250 File 'C:\\a.txt' renamed to 'C:\\sub\\moved.txt'."),
            ("RNTO c.txt", "550 'C:\\a.txt': No such File or Directory."),
            ("RNFR b*", "350 File exists, ready for destination name."),
            ("RNTO z.txt", "450 File 'C:\\b*' can't be renamed."),
            ("RNFR b.txt", "350 File exists, ready for destination name."),
            ("RNTO nodir/b.txt", "450 File 'C:\\b.txt' can't be renamed."),
            ("DELE", "501 Syntax error in parameter."),
            ("DELE missing.txt", "550 'C:\\missing.txt': no such file or directory."),
            ("DELE sub", "550 'C:\\sub': no such file or directory."),
            ("DELE ro.txt", "450 File 'C:\\ro.txt' can't be deleted."),
            ("DELE *.txt", "450 File 'C:\\*.txt' can't be deleted."),
            ("DELE D:x", "501 No current dir for 'D:'"),
            ("DELE .hid.txt", "250 File 'C:\\.hid.txt' deleted."),
            ("DELE B.TXT", "250 File 'C:\\B.TXT' deleted."),
            ("MKD", "501 Syntax error in parameter."),
            ("MKD newdir", '257 "C:\\newdir": directory created.'),
            ("XMKD newdir2", '257 "C:\\newdir2": directory created.'),
            ("MKD newdir", "550 'C:\\newdir': can't create directory."),
            ("MKD NEWDIR", "550 'C:\\NEWDIR': can't create directory."),
            ("MKD nodir/x", "550 'C:\\nodir\\x': can't create directory."),
            ("MKD exist.txt", "550 'C:\\exist.txt': file or directory already exists."),
            ("MKD D:x", "550 'No current dir for 'D:'': can't create directory."),
            ("RMD", "501 Syntax error in parameter."),
            ("RMD sub", "550 'C:\\sub': can't remove directory."),
            ("RMD exist.txt", "550 'C:\\exist.txt': can't remove directory."),
            ("RMD missing", "550 'C:\\missing': No such Directory."),
            ("RMD .hiddir", "550 'C:\\.hiddir': No such Directory."),
            ("RMD newdir", "250 'C:\\newdir': directory removed."),
            ("XRMD NewDir2", "250 'C:\\NewDir2': directory removed."),
        ]
        c = self.control()
        for command, expected in script:
            with self.subTest(command=command):
                self.assertEqual(c.cmd(command), expected)
        self.assertEqual(sorted(os.listdir(p())),
                         [".hiddir", "exist.txt", "ro.txt", "sub"])
        self.assertEqual(sorted(os.listdir(p("sub"))), ["inner.txt", "moved.txt"])
        self.assertEqual(read_file(p("sub", "moved.txt")), b"a" * 10)

    def test_size_and_mdtm_of_files_with_any_date(self):
        write_file(self.host.path("old.txt"), b"o" * 3)
        set_mtime(self.host.path("old.txt"), 1975, 6, 15, 8, 30, 0)
        sparse_file(self.host.path("huge.bin"), 5 << 30)
        c = self.control()
        self.assertEqual(c.cmd("SIZE old.txt"), "213 3")
        self.assertEqual(c.cmd("SIZE huge.bin"), "213 %d" % (5 << 30))
        self.assertRegex(c.cmd("MDTM old.txt"), r"213 197506\d{8}\.000")
        self.assertEqual(c.retrieve("RETR old.txt")[1], b"ooo")
        self.assertEqual(c.cmd("DELE old.txt"), "250 File 'C:\\old.txt' deleted.")


class TimeZoneTest(unittest.TestCase):
    """MDTM in a zone with summer time: the server runs with TZ set, the test reads the truth."""

    ZONE = "CET-1CEST,M3.5.0,M10.5.0/3"  # a rule string: no zone database needed

    def setUp(self):
        saved = os.environ.get("TZ")

        def restore():
            if saved is None:
                os.environ.pop("TZ", None)
            else:
                os.environ["TZ"] = saved
            time.tzset()

        os.environ["TZ"] = self.ZONE
        time.tzset()
        self.addCleanup(restore)
        self.host = EngineHost()  # inherits the zone
        self.addCleanup(self.host.close)

    def test_stamps(self):
        """MDTM gives the file's own second in UTC, as MLSD's modify fact does: odd seconds, and
        the offset of summer time for a file written in summer."""
        cases = [  # the file's local wall-clock time when written
            (2021, 1, 15, 10, 0, 0),
            (2021, 7, 15, 10, 0, 7),  # summer time
            (2021, 12, 31, 23, 59, 59),
            (2000, 2, 29, 0, 30, 2),
        ]
        with Control(self.host) as c:
            for parts in cases:
                with self.subTest(parts=parts):
                    write_file(self.host.path("t.txt"), b"t")
                    set_mtime(self.host.path("t.txt"), *parts)
                    utc = time.gmtime(os.stat(self.host.path("t.txt")).st_mtime)
                    self.assertEqual(c.cmd("MDTM t.txt"),
                                     time.strftime("213 %Y%m%d%H%M%S.000", utc))


class SessionEndTest(unittest.TestCase):
    """The control connection going away in the middle of a transfer, and a full disk."""

    def test_control_connection_dropping_during_a_transfer(self):
        cases = [("RETR big.bin", "retr-closed"), ("STOR up.bin", "stor-closed")]
        for command, event in cases:
            with self.subTest(command=command), EngineHost(upload_mode=0) as host:
                sparse_file(host.path("big.bin"), 64 << 20, (0,))
                c = Control(host)
                link = c.data("passive").connect_passive()
                self.assertTrue(c.cmd(command).startswith("150 "))
                if command.startswith("STOR"):
                    link.sock.sendall(b"u" * 1000)
                    wait_until(lambda: file_size(host.path("up.bin")) == 1000)
                else:
                    self.assertTrue(link.sock.recv(1000))  # the download is running
                c.close()
                host.wait_event(lambda e: e == "disconnect 1")
                self.assertEqual([e for e in host.events if e.split()[1] == "1"],
                                 ["%s 1 10057" % event, "disconnect 1"])
                held = [p for p in open_paths(host.proc.pid) if p.startswith(host.root)]
                self.assertEqual(held, [])
                link.close()
                with Control(host) as other:  # the server goes on serving
                    self.assertEqual(other.cmd("SIZE big.bin"), "213 %d" % (64 << 20))
                    other.send("QUIT")
                    other.reply()
                host.wait_event(lambda e: e == "disconnect 2")
                self.assertEqual([e for e in host.events if e.split()[1] == "1"],
                                 ["%s 1 10057" % event, "disconnect 1"])

    def test_full_disk_during_an_upload(self):
        # What a write that failed leaves: in place what fitted, else nothing (not even the
        # temporary name).
        for mode, left in ((0, ["big.bin", "small.bin"]), (1, ["small.bin"]),
                           (2, ["small.bin"])):
            with self.subTest(mode=mode), EngineHost(limits={resource.RLIMIT_FSIZE: 100000},
                                                     upload_mode=mode) as host:
                write_file(host.path("small.bin"), b"fits")
                c = Control(host)
                self.assertEqual(c.store("STOR big.bin", payload(300000)), (
                    "150 Opening data connection for big.bin.",
                    "426 Connection closed; File too large."))
                self.assertEqual(sorted(os.listdir(host.root)), left)
                if mode == 0:
                    self.assertEqual(os.path.getsize(host.path("big.bin")), 100000)
                self.assertEqual(
                    [p for p in open_paths(host.proc.pid) if p.startswith(host.root)], [])
                self.assertEqual(c.cmd("NOOP"), "200 NOOP Command okay.")
                with Control(host) as other:
                    self.assertEqual(other.retrieve("RETR small.bin")[1:],
                                     (b"fits", "226 Transfer complete."))
                    self.assertEqual(other.store("STOR ok.bin", b"k" * 5000)[1],
                                     "226 File received ok")
                c.close()

if __name__ == "__main__":
    unittest.main()
