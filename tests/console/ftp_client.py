"""A real FTP client (ftplib) that the window tests steer line by line on standard input.

Usage: ftp_client.py PORT. Prints "connected", then one line per command:
  login USER PASS     -> "logged-in" or "refused <reply>"
  retr-stall NAME     -> "downloading": a download whose data connection is never read
  stor-part NAME N    -> "uploading": an upload that sends N bytes and then waits
  stor NAME N         -> the server's last reply to a whole upload of N bytes
  probe               -> "open" while the server answers NOOP, "closed" once it has hung up
  send LINE...        -> the server's reply to the command line LINE
  quit                -> "bye"
"""

import ftplib
import io
import sys


def main():
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=60)
    print("connected", flush=True)
    held = []  # data connections kept open on purpose
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        try:
            if command == "login":
                try:
                    ftp.login(args[0], args[1])
                    print("logged-in")
                except ftplib.error_perm as refused:
                    print("refused", refused)
            elif command == "retr-stall":
                ftp.voidcmd("TYPE I")
                held.append(ftp.transfercmd("RETR " + args[0]))
                print("downloading")
            elif command == "stor-part":
                ftp.voidcmd("TYPE I")
                data = ftp.transfercmd("STOR " + args[0])
                data.sendall(b"u" * int(args[1]))
                held.append(data)
                print("uploading")
            elif command == "stor":
                ftp.voidcmd("TYPE I")
                print(ftp.storbinary("STOR " + args[0], io.BytesIO(b"u" * int(args[1]))))
            elif command == "send":
                print(ftp.sendcmd(line.strip()[len("send "):]))
            elif command == "probe":
                try:
                    ftp.sock.settimeout(10)
                    reply = ftp.sock.recv(1, 0)
                    print("closed" if reply == b"" else "open")
                except TimeoutError:
                    print("open")
                except OSError:
                    print("closed")
            elif command == "quit":
                ftp.quit()
                print("bye")
                break
        except Exception as error:  # reported to the test, which decides
            print("error", type(error).__name__, error)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
