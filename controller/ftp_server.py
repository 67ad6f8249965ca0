#!/usr/bin/python3
"""The simulated controller's FTP server over its flash disk.

Started by the controller (controller/ftp_server.cpp) with Debian's python3 and pyftpdlib. The
view holds one folder, /flash: the state folder's flash/ folder. Every path is resolved (symbolic
links included) and must lie inside it; the view's root only lists that one folder. Files can be
listed, read, written, deleted and renamed; modes never change (SITE CHMOD and MFMT are not
granted), and new files are the owner's only (BOOT.ASC carries the login secret).

The login is the telnet shell's: the first line on standard input carries the settings'
verifier ("name salt-hex hash-hex iterations"), so neither the hash nor any secret shows on the
command line. Standard input then stays open: its end means the controller is gone (ended,
killed or restarted), and the server ends with it.

Its output and log go to the file given with --log, never to the controller's own output.
"""

import argparse
import errno
import hashlib
import hmac
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

# list, change folder, read, append, delete, rename, write: no mode or time changes, no folders.
PERMISSIONS = "elradfw"
BIND_RETRY_SECONDS = 60


class Verifier:
    """The settings' PBKDF2-HMAC-SHA-256 verifier of the login secret."""

    def __init__(self, line):
        fields = line.split()
        if len(fields) != 4:
            raise ValueError("expected 'name salt hash iterations'")
        self.name = fields[0]
        self.salt = bytes.fromhex(fields[1])
        self.hash = bytes.fromhex(fields[2])
        self.iterations = int(fields[3])
        if len(self.hash) != 32 or self.iterations < 1:
            raise ValueError("malformed verifier")

    def matches(self, name, secret):
        got = hashlib.pbkdf2_hmac("sha256", secret.encode("utf-8", "surrogateescape"), self.salt,
                                  self.iterations, len(self.hash))
        # The hash is compared in constant time whatever the name, so a wrong name costs as much.
        same = hmac.compare_digest(got, self.hash)
        return same and name == self.name


class LoginAuthorizer(DummyAuthorizer):
    """One user, the login of the settings; no anonymous user."""

    def __init__(self, verifier, home):
        super().__init__()
        self.verifier = verifier
        self.home = home

    def validate_authentication(self, username, password, handler):
        if username == "anonymous" or not self.verifier.matches(username, password):
            raise AuthenticationFailed("Authentication failed.")

    def has_user(self, username):
        return username == self.verifier.name

    def get_home_dir(self, username):
        return self.home

    def has_perm(self, username, perm, path=None):
        return username == self.verifier.name and perm in PERMISSIONS

    def get_perms(self, username):
        return PERMISSIONS

    def get_msg_login(self, username):
        return "Login successful."

    def get_msg_quit(self, username):
        return "Goodbye."

    def impersonate_user(self, username, password):
        pass

    def terminate_impersonation(self, username):
        pass


class FlashView(AbstractedFS):
    """The state folder as the view's root, showing only its flash/ folder.

    The root may be listed and entered; everything else must resolve inside flash/. Changes are
    refused on the root and on the flash/ folder itself."""

    def _flash(self):
        return os.path.realpath(os.path.join(self.root, "flash"))

    def _inside_flash(self, path, strictly):
        flash = self._flash()
        real = os.path.realpath(path)
        if real == flash:
            return not strictly
        return real.startswith(flash + os.sep)

    def validpath(self, path):
        if os.path.realpath(path) == os.path.realpath(self.root):
            return True
        return self._inside_flash(path, strictly=False)

    def _writable(self, path):
        # A dangling symbolic link resolves to where it points: outside flash/ it is refused too.
        if not self._inside_flash(path, strictly=True):
            raise OSError(errno.EPERM, "Operation not permitted")

    def listdir(self, path):
        if os.path.realpath(path) == os.path.realpath(self.root):
            return ["flash"]
        return super().listdir(path)

    def listdirinfo(self, path):
        return self.listdir(path)

    def open(self, filename, mode):
        if any(c in mode for c in "wax+"):
            self._writable(filename)
            # Checked before it is opened (and so truncated): a refused write leaves the file.
            return open(filename, mode, opener=lambda path, flags: os.open(path, flags, 0o600))
        if not self.validpath(filename):
            raise OSError(errno.EPERM, "Operation not permitted")
        return super().open(filename, mode)

    def mkstemp(self, suffix="", prefix="", dir=None, mode="wb"):
        self._writable(os.path.join(dir or self.cwd, "x"))
        return super().mkstemp(suffix, prefix, dir, mode)

    def mkdir(self, path):
        raise OSError(errno.EPERM, "Operation not permitted")

    def rmdir(self, path):
        raise OSError(errno.EPERM, "Operation not permitted")

    def remove(self, path):
        self._writable(path)
        super().remove(path)

    def rename(self, src, dst):
        self._writable(src)
        self._writable(dst)
        super().rename(src, dst)

    def chmod(self, path, mode):
        raise OSError(errno.EPERM, "Operation not permitted")

    def utime(self, path, timeval):
        raise OSError(errno.EPERM, "Operation not permitted")


class FlashHandler(FTPHandler):
    abstracted_fs = FlashView
    permit_foreign_addresses = False
    auth_failed_timeout = 2
    banner = "Controller FTP server ready."


def end_when_controller_goes(stream):
    """Ends the process once the controller's end of the pipe closes."""
    while stream.read(4096):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--state", required=True)
    arguments = parser.parse_args()

    os.umask(0o077)
    # Every command and reply goes to the log; pyftpdlib masks the argument of PASS.
    config_logging(level=logging.DEBUG)
    line = sys.stdin.buffer.readline().decode("utf-8", "replace")
    try:
        verifier = Verifier(line)
    except ValueError as error:
        print("ftp_server: no usable login verifier: %s" % error, flush=True)
        return 1
    threading.Thread(target=end_when_controller_goes, args=(sys.stdin.buffer,),
                     daemon=True).start()

    state = os.path.realpath(arguments.state)
    FlashHandler.authorizer = LoginAuthorizer(verifier, state)
    # The run before a restart may still hold the port for a moment.
    deadline = time.monotonic() + BIND_RETRY_SECONDS
    while True:
        try:
            server = FTPServer((arguments.bind, arguments.port), FlashHandler)
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                print("ftp_server: cannot listen on %s port %d: %s"
                      % (arguments.bind, arguments.port, error), flush=True)
                return 1
            time.sleep(0.2)
    print("ftp_server: pid %d serving %s/flash on %s port %d"
          % (os.getpid(), state, arguments.bind, arguments.port), flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
