#!/usr/bin/python3
"""An FTP client for the controller's tests, on Python's own ftplib (an independent peer).

Usage: ftp_peer.py PORT. Steps come one a line on standard input (so no secret stands on a
command line); each prints one result line:
  login NAME SECRET        the reply to the login, or the error reply
  put LOCAL REMOTE         stores a local file         get REMOTE LOCAL   retrieves one
  list PATH                the names NLST gives, blank-separated, or the error reply
  delete PATH | rename FROM TO | cwd PATH | pwd | size PATH | site TEXT | quote TEXT
Error replies print as "error CODE text". The connection is tried for up to two minutes (the
server starts beside the controller); the control channel uses EPSV, as the update tool's ftp.
"""

import ftplib
import socket
import sys
import time


def connect(port):
    deadline = time.monotonic() + 120
    while True:
        try:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", port, timeout=120)
            return ftp
        except (ConnectionRefusedError, socket.timeout):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def step(ftp, words):
    op = words[0]
    if op == "login":
        return ftp.login(words[1], words[2] if len(words) > 2 else "")
    if op == "put":
        with open(words[1], "rb") as local:
            return ftp.storbinary("STOR " + words[2], local)
    if op == "get":
        with open(words[2], "wb") as local:
            return ftp.retrbinary("RETR " + words[1], local.write)
    if op == "list":
        return " ".join(sorted(name.rsplit("/", 1)[-1] for name in ftp.nlst(words[1])))
    if op == "delete":
        return ftp.delete(words[1])
    if op == "rename":
        return ftp.rename(words[1], words[2])
    if op == "cwd":
        return ftp.cwd(words[1])
    if op == "pwd":
        return ftp.pwd()
    if op == "size":
        return str(ftp.size(words[1]))
    if op in ("site", "quote"):
        return ftp.sendcmd((op.upper() + " " if op == "site" else "") + " ".join(words[1:]))
    raise ValueError("unknown step " + op)


def main():
    ftp = connect(int(sys.argv[1]))
    ftp.af = socket.AF_INET6  # any family but AF_INET makes ftplib's passive mode use EPSV
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            result = step(ftp, words)
        except ftplib.Error as error:
            result = "error " + str(error)
        print(result, flush=True)
    try:
        ftp.quit()
    except (ftplib.Error, OSError):
        ftp.close()


if __name__ == "__main__":
    main()
