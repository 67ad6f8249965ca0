#!/usr/bin/env python3
"""A small client of the controller's LAN session server, speaking the session protocol's ONC RPC
records over TCP with nothing but the standard library.

    python3 tools/lan_client.py [--host H] [--port N] [--device NAME] [--stb]
                                [--decode [--revision 1|2] | --raw FILE] COMMAND...

Opens one session, sends each COMMAND as one program message, reads the answer of each one that
holds a '?', prints every answer on a line of its own, and closes the session. --stb reads the
status byte at the end. Without --port the port mapper on the host is asked for the server's
port, and 5025 is taken when none answers. Exits 1 with the reason when a call fails.

An answer that is a definite-length block (DAT:READ?, the TRCE:BLCK queries) is binary: it goes
to standard output byte for byte as the instrument sent it; --raw FILE writes the block's body
(the bytes after '#<d><length>') to FILE instead, the bodies of several blocks one after the
other; --decode prints the records of a DAT:READ? block instead, one line a record:

    python3 tools/lan_client.py --decode 'DAT:MODE:UREC 100' 'DAT:READ?'
    SCAN     signal=0 rt=12.345s points=4 base=69.00 abundance=81904

(type, signal, retention time, points or peaks, base peak mass in AMU and its abundance; see
tools/ms_records.py, which also decodes a FILE that --raw wrote).
"""
import argparse
import os
import re
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ms_records  # noqa: E402  (beside this script)

LAN_CORE, LAN_VERSION = 395180, 1
PROC_CONNECT, PROC_WRITE, PROC_READ, PROC_READSTB, PROC_DISCONNECT = 10, 11, 12, 13, 23
PORT_MAPPER, PORT_MAPPER_VERSION, PROC_GETPORT = 100000, 2, 3
READ_END = 4
ERRORS = {4: "no such session", 5: "out of range", 8: "not supported", 9: "out of resources",
          11: "locked by another session", 12: "no lock held",
          15: "stream failed (a read: no answer in time; a refused query has none)",
          18: "callback client failed"}
TIMEOUT_MS = 10000
READ_BYTES = 65536  # asked for by each read; a larger answer comes in several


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


def block_body(answer):
    """The body of a definite-length block ('#', a digit d, d digits of length, the body and an
    optional end of line), or None when the answer is not one."""
    if len(answer) < 2 or answer[:1] != b"#" or not b"1" <= answer[1:2] <= b"9":
        return None
    digits = answer[1] - ord("0")
    length_text = answer[2:2 + digits]
    if len(length_text) != digits or not length_text.isdigit():
        return None
    start = 2 + digits
    end = start + int(length_text)
    if len(answer) < end or answer[end:] not in (b"", b"\n"):
        return None
    return answer[start:end]


def reads_records(command):
    """True for a query that answers MS data records (DAT:READ?, also in a compound message)."""
    return re.search(r"(^|[;:\s])DAT(A)?:READ\?", command.upper()) is not None


def show(command, answer, options, raw_file):
    """Prints an answer: text on a line, a block as the options say."""
    body = block_body(answer)
    if body is None:
        print(answer.decode(errors="replace").rstrip("\n"))
        return
    if options.decode and reads_records(command):
        failure = ms_records.print_records(body, options.revision, sys.stdout)
        sys.stdout.flush()
        if failure:
            raise Failure("decode: %s" % failure)
    elif raw_file is not None:
        raw_file.write(body)
    else:
        sys.stdout.flush()
        sys.stdout.buffer.write(answer)
        sys.stdout.buffer.flush()


def run(options, raw_file):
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
                result = checked("read",
                                 rpc.call(PROC_READ, words(sid, READ_BYTES, TIMEOUT_MS, 0, 0)))
                reason, length = struct.unpack(">iI", result[:8])
                answer += result[8:8 + length]
            show(command, answer, options, raw_file)
        if options.stb:
            result = checked("readstb", rpc.call(PROC_READSTB, words(sid, 0, TIMEOUT_MS)))
            (stb,) = struct.unpack(">I", result)
            print("status byte 0x%02x" % stb)
        checked("disconnect", rpc.call(PROC_DISCONNECT, words(sid)))
    finally:
        rpc.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int,
                        help="the server's port (default: ask the port mapper)")
    parser.add_argument("--device", default="inst0,1",
                        help="device name of the session: 'inst0,ADDRESS' (default inst0,1)")
    parser.add_argument("--stb", action="store_true", help="read the status byte at the end")
    shown = parser.add_mutually_exclusive_group()
    shown.add_argument("--decode", action="store_true",
                       help="print DAT:READ?'s records one line a record")
    shown.add_argument("--raw", metavar="FILE",
                       help="write the bodies of block answers to FILE ('-': standard output)")
    parser.add_argument("--revision", type=int, choices=(1, 2), default=1,
                        help="record revision for --decode (default 1)")
    parser.add_argument("commands", nargs="*", metavar="COMMAND",
                        help="a program message; its answer is read when it holds a '?'")
    options = parser.parse_intermixed_args()  # options may stand among the commands
    raw_file = None
    try:
        if options.raw == "-":
            raw_file = sys.stdout.buffer
        elif options.raw is not None:
            raw_file = open(options.raw, "wb")
        run(options, raw_file)
    except (Failure, OSError, struct.error) as failure:
        print("lan_client: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if raw_file is not None:
            raw_file.flush()
            if raw_file is not sys.stdout.buffer:
                raw_file.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
