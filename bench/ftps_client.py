#!/usr/bin/env python3
"""One FTPS transfer (AUTH TLS, PROT P, passive), timed from the transfer command to its final
reply; prints the seconds. Data connections resume the control connection's TLS session, which
servers that require it insist on. A client of its own because curl starts the data connection's
handshake before the transfer command, which one of the peers cannot take.

Usage: bench/ftps_client.py PORT retr REMOTE | stor REMOTE LOCAL
"""

import ftplib
import sys
import time

CHUNK = 1 << 20


class Client(ftplib.FTP_TLS):
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                        session=self.sock.session)
        return conn, size


def main():
    port, op, remote = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    ftp = Client(timeout=600)
    ftp.connect("127.0.0.1", port)
    ftp.auth()
    ftp.login("anonymous", "bench@")
    ftp.prot_p()
    ftp.voidcmd("TYPE I")
    folder, _, remote = remote.rpartition("/")
    if folder:
        ftp.cwd(folder)
    buf = bytearray(CHUNK)
    started = time.perf_counter()
    if op == "retr":
        conn = ftp.transfercmd("RETR " + remote)
        view = memoryview(buf)
        while conn.recv_into(view):
            pass
    else:
        conn = ftp.transfercmd("STOR " + remote)
        with open(sys.argv[4], "rb", buffering=0) as f:
            while True:
                n = f.readinto(buf)
                if not n:
                    break
                conn.sendall(memoryview(buf)[:n])
    conn.unwrap()
    conn.close()
    ftp.voidresp()
    print("%.6f" % (time.perf_counter() - started))
    ftp.quit()


if __name__ == "__main__":
    main()
