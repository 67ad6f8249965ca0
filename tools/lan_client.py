#!/usr/bin/env python3
"""A small client of the controller's LAN session server, speaking the session protocol's ONC RPC
records over TCP with nothing but the standard library.

    python3 tools/lan_client.py [--host H] [--port N] [--device NAME] [--stb] COMMAND...

Opens one session, sends each COMMAND as one program message, reads the answer of each one that
holds a '?', prints every answer on a line of its own, and closes the session. --stb reads the
status byte at the end. Without --port the port mapper on the host is asked for the server's
port, and 5025 is taken when none answers. Exits 1 with the reason when a call fails.
"""
import argparse
import socket
import struct
import sys

LAN_CORE, LAN_VERSION = 395180, 1
PROC_CONNECT, PROC_WRITE, PROC_READ, PROC_READSTB, PROC_DISCONNECT = 10, 11, 12, 13, 23
PORT_MAPPER, PORT_MAPPER_VERSION, PROC_GETPORT = 100000, 2, 3
READ_END = 4
ERRORS = {4: "no such session", 5: "out of range", 8: "not supported", 9: "out of resources",
          11: "locked by another session", 12: "no lock held",
          15: "stream failed (a read: no answer in time; a refused query has none)",
          18: "callback client failed"}
TIMEOUT_MS = 10000


class Failure(Exception):
    pass


def words(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


def opaque(data):
    return words(len(data)) + data + b"\0" * (-len(data) % 4)


class RpcConnection:
    """One TCP connection carrying ONC RPC calls of one program, one record per call."""

    def __init__(self, host, port, program, version):
        self.sock = socket.create_connection((host, port), timeout=30)
        self.program, self.version, self.xid = program, version, 0

    def close(self):
        self.sock.close()

    def _receive(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise Failure("the server closed the connection")
            data += chunk
        return data

    def call(self, procedure, arguments):
        self.xid += 1
        # xid, call, RPC version 2, program, version, procedure, no credentials, no verifier
        message = words(self.xid, 0, 2, self.program, self.version, procedure, 0, 0, 0, 0)
        message += arguments
        self.sock.sendall(words(0x80000000 | len(message)) + message)
        reply, last = b"", False
        while not last:
            (mark,) = struct.unpack(">I", self._receive(4))
            last = bool(mark & 0x80000000)
            reply += self._receive(mark & 0x7FFFFFFF)
        xid, kind, status = struct.unpack(">III", reply[:12])
        if xid != self.xid or kind != 1 or status != 0:
            raise Failure("procedure %d: call refused" % procedure)
        (verifier_length,) = struct.unpack(">I", reply[16:20])
        at = 20 + verifier_length + (-verifier_length % 4)
        (accepted,) = struct.unpack(">I", reply[at:at + 4])
        if accepted != 0:
            raise Failure("procedure %d: not accepted (state %d)" % (procedure, accepted))
        return reply[at + 4:]


def server_port(host):
    try:
        mapper = RpcConnection(host, 111, PORT_MAPPER, PORT_MAPPER_VERSION)
    except OSError:
        return 5025
    try:
        result = mapper.call(PROC_GETPORT, words(LAN_CORE, LAN_VERSION, socket.IPPROTO_TCP, 0))
        (port,) = struct.unpack(">I", result)
    finally:
        mapper.close()
    return port or 5025


def checked(procedure, result):
    (error,) = struct.unpack(">i", result[:4])
    if error != 0:
        raise Failure("%s: error %d, %s" % (procedure, error, ERRORS.get(error, "unknown")))
    return result[4:]


def run(options):
    port = options.port if options.port is not None else server_port(options.host)
    rpc = RpcConnection(options.host, port, LAN_CORE, LAN_VERSION)
    try:
        device = options.device.encode()
        connected = checked("connect", rpc.call(PROC_CONNECT, words(0) + opaque(device)))
        (sid,) = struct.unpack(">i", connected[:4])
        for command in options.commands:
            data = command.encode()
            if not data.endswith(b"\n"):
                data += b"\n"
            checked("write", rpc.call(PROC_WRITE, words(sid, TIMEOUT_MS, 0) + opaque(data)))
            if "?" not in command:
                continue
            answer, reason = b"", 0
            while not reason & READ_END:
                result = checked("read", rpc.call(PROC_READ, words(sid, 4096, TIMEOUT_MS, 0, 0)))
                reason, length = struct.unpack(">iI", result[:8])
                answer += result[8:8 + length]
            print(answer.decode(errors="replace").rstrip("\n"))
        if options.stb:
            result = checked("readstb", rpc.call(PROC_READSTB, words(sid, 0, TIMEOUT_MS)))
            (stb,) = struct.unpack(">I", result)
            print("status byte 0x%02x" % stb)
        checked("disconnect", rpc.call(PROC_DISCONNECT, words(sid)))
    finally:
        rpc.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int,
                        help="the server's port (default: ask the port mapper)")
    parser.add_argument("--device", default="inst0,1",
                        help="device name of the session: 'inst0,ADDRESS' (default inst0,1)")
    parser.add_argument("--stb", action="store_true", help="read the status byte at the end")
    parser.add_argument("commands", nargs="*", metavar="COMMAND")
    options = parser.parse_args()
    try:
        run(options)
    except (Failure, OSError, struct.error) as failure:
        print("lan_client: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
