#!/usr/bin/env python3
"""The host PC's instrument list page, as the tests serve it: "GET /XDVList.html?XDV_IP=ADDRESS"
answered with the entry's text ("NAME<br><b>GC ADDRESS</b>").

    python3 list_page.py --address 127.0.0.2 --port 0 [--mode plain|http|error|silent]
                         [--body TEXT] [--code N] [--split N]

plain   the body alone, as the list page writes it, then the connection is closed
http    a standard web server's answer (Python's http.server): status line, headers, the body
error   the list page's error code (--code, default -3) alone
silent  reads the request and never answers; the connection stays open until the script ends

A request for another page, or without XDV_IP, is answered "-1" (invalid query) in every mode
but silent. --split N sends the first N bytes of the answer, waits, then the rest.

Standard output, one line each, flushed: "listening PORT" once, then for every connection
"request LINE" (the request line as received) and, once the answer is sent and the connection
closed, "answered".
"""
import argparse
import errno
import http.server
import socketserver
import sys
import threading
import time
import urllib.parse

OPTIONS = None
PRINT_LOCK = threading.Lock()


def say(line):
    with PRINT_LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def answer_for(request_line):
    """The body the list page answers for a request line."""
    parts = request_line.split()
    if len(parts) < 2 or parts[0] != "GET":
        return "-1"
    url = urllib.parse.urlsplit(parts[1])
    address = urllib.parse.parse_qs(url.query).get("XDV_IP", [""])[0]
    if url.path != "/XDVList.html" or not address:
        return "-1"
    if OPTIONS.mode == "error":
        return str(OPTIONS.code)
    return OPTIONS.body


def send(wfile, data):
    if OPTIONS.split and 0 < OPTIONS.split < len(data):
        wfile.write(data[:OPTIONS.split])
        wfile.flush()
        time.sleep(0.3)
        data = data[OPTIONS.split:]
    wfile.write(data)
    wfile.flush()


class PlainHandler(socketserver.StreamRequestHandler):
    """The list page's own server: the request head read up to its empty line, the body back."""

    def handle(self):
        request_line = self.rfile.readline().decode("latin-1").rstrip("\r\n")
        say("request " + request_line)
        while True:
            line = self.rfile.readline()
            if not line or line in (b"\n", b"\r\n"):
                break
        if OPTIONS.mode == "silent":
            threading.Event().wait()  # holds the connection open until the script ends
        send(self.wfile, answer_for(request_line).encode("latin-1"))

    def finish(self):
        super().finish()
        self.request.close()
        say("answered")


class HttpHandler(http.server.BaseHTTPRequestHandler):
    """A standard web server's answer to the same page."""

    protocol_version = "HTTP/1.0"

    def do_GET(self):  # noqa: N802 (the library's name)
        say("request " + self.requestline)
        body = answer_for(self.requestline).encode("latin-1")
        head = (f"HTTP/1.0 200 OK\r\nServer: list-page\r\nContent-Type: text/html\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode("latin-1")
        send(self.wfile, head + body)

    def finish(self):
        super().finish()
        self.request.close()
        say("answered")

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def open_server(address, handler):
    """The server on its port. A page started again on the port of one just stopped may find
    the old process still closing its socket: the bind is tried again for up to ten seconds."""
    deadline = time.monotonic() + 10
    while True:
        try:
            return Server(address, handler)
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", choices=("plain", "http", "error", "silent"), default="plain")
    parser.add_argument("--body", default="")
    parser.add_argument("--code", type=int, default=-3)
    parser.add_argument("--split", type=int, default=0)
    OPTIONS = parser.parse_args()
    handler = HttpHandler if OPTIONS.mode == "http" else PlainHandler
    with open_server((OPTIONS.address, OPTIONS.port), handler) as server:
        say(f"listening {server.server_address[1]}")
        server.serve_forever()


if __name__ == "__main__":
    main()
