#!/usr/bin/env python3
"""Decodes MS data records as DAT:READ? hands them out, from their bytes alone.

    python3 tools/ms_records.py [--revision 1|2] FILE

FILE holds the body of one or more definite-length blocks (the bytes after '#<d><length>', as
`lan_client.py --raw FILE` writes them); '-' reads standard input. Prints one line a record:

    SCAN     signal=0 rt=12.345s points=2 base=69.00 abundance=81904

its type, signal, retention time (seconds of run time; revision 1 only, '-' otherwise), its
points or peaks, and its base peak: mass in AMU and abundance (a packed 16-bit abundance
unpacked). Revision 1 (the default) has big-endian 16-bit words; revision 2 little-endian ones.
Exits 1 with the byte offset and the reason at the first record that does not hold together;
the lines of the records before it are printed.
"""
import argparse
import struct
import sys

TYPES = {0: "NOHEAD", 1: "SCAN", 2: "PROFILE", 3: "SIM", 4: "TOTION", 5: "CAPTURE", 6: "STEP1",
         7: "RAW", 8: "INFO"}
TRAILER_WORDS = 5
INFO_BYTES = 312


class BadRecord(Exception):
    pass


class Record:
    """One record: its type and the figures a line shows (None where the type has none)."""

    def __init__(self, offset, words, type_code):
        self.offset, self.words, self.type = offset, words, type_code
        self.signal = 0
        self.retention_ms = None
        self.points = None
        self.base_mass = None       # AMU
        self.base_abundance = None
        self.status = 0

    @property
    def name(self):
        return TYPES.get(self.type, "TYPE%d" % self.type)

    def line(self):
        rt = "-" if self.retention_ms is None else "%.3fs" % (self.retention_ms / 1000.0)
        points = "-" if self.points is None else "%d" % self.points
        if self.base_mass is None:
            base = "base=- abundance=-"
        else:
            base = "base=%.2f abundance=%d" % (self.base_mass, self.base_abundance)
        return "%-8s signal=%d rt=%s points=%s %s" % (self.name, self.signal, rt, points, base)


def unpack_abundance(packed):
    """A 16-bit abundance: a 2-bit exponent of 8 over a 14-bit mantissa."""
    return (packed & 0x3FFF) * 8 ** (packed >> 14)


def _be16(data, at):
    return struct.unpack_from(">H", data, at)[0]


def _be32(data, at):
    return struct.unpack_from(">I", data, at)[0]


def _le16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def _le32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def _rev1(data, offset, words):
    size = 2 * words
    if words < 5:
        raise BadRecord("%d words are shorter than the record head" % words)
    r = Record(offset, words, _be16(data, offset + 8) & 0xF)
    type_word = _be16(data, offset + 8)
    r.retention_ms = _be32(data, offset + 2)
    if r.type == 8:  # INFO: as the engine delivered it
        if size < INFO_BYTES:
            raise BadRecord("INFO record of %d bytes, shorter than %d" % (size, INFO_BYTES))
        return r
    if r.type == 4:  # total ion: only its length is laid down
        return r
    r.signal = (type_word >> 8) & 0xF
    if r.type == 0:
        if (words - 5) % 2:
            raise BadRecord("no-header record of %d words has half a point" % words)
        r.retention_ms = None
        peaks = [(_be16(data, at), _be16(data, at + 2))
                 for at in range(offset + 10, offset + size, 4)]
        r.points = len(peaks)
        if peaks:
            mass, packed = max(peaks, key=lambda p: unpack_abundance(p[1]))
            r.base_mass, r.base_abundance = mass / 20.0, unpack_abundance(packed)
        return r
    if words < 6:
        raise BadRecord("%d words are shorter than the record head" % words)
    r.status = _be16(data, offset + 10)
    if r.type in (1, 3, 6, 7):  # a total-ion trailer ends the record
        fixed = 9 if r.type in (1, 3) else 6
        if words < fixed + TRAILER_WORDS:
            raise BadRecord("%d words leave no room for the head and trailer" % words)
        if _be16(data, offset + size - 2 * TRAILER_WORDS) != TRAILER_WORDS:
            raise BadRecord("no total-ion trailer at the record's end")
        if fixed == 6:
            return r
        r.points = _be16(data, offset + 12)
        if words != fixed + 2 * r.points + TRAILER_WORDS:
            raise BadRecord("%d peaks disagree with %d words" % (r.points, words))
        if r.points:
            r.base_mass = _be16(data, offset + 14) / 20.0
            r.base_abundance = unpack_abundance(_be16(data, offset + 16))
        return r
    if r.type == 2:  # profile
        fixed = 17
        mass_at, abundance_at = 22, 24
    elif r.type == 5:  # capture
        fixed = 14
        mass_at, abundance_at = 14, 16
    else:
        raise BadRecord("unknown record type %d" % r.type)
    if words < fixed:
        raise BadRecord("%s record of %d words, shorter than its head" % (r.name, words))
    r.points = _be16(data, offset + 12)
    if words != fixed + 2 * r.points:
        raise BadRecord("%d points disagree with %d words" % (r.points, words))
    r.base_mass = _be16(data, offset + mass_at) / 20.0
    r.base_abundance = _be32(data, offset + abundance_at)
    return r


def _rev2(data, offset, words):
    size = 2 * words
    if size < 8:
        raise BadRecord("%d bytes are shorter than the record head" % size)
    r = Record(offset, words, _le16(data, offset + 6))
    r.signal = _le16(data, offset + 4)
    if r.type in (0, 4, 6, 8):
        return r
    heads = {1: 40, 3: 40, 7: 48, 2: 60, 5: 48}
    if r.type not in heads:
        raise BadRecord("unknown record type %d" % r.type)
    if size < heads[r.type]:
        raise BadRecord("type %d record of %d bytes, shorter than its head" % (r.type, size))
    r.status = _le16(data, offset + 16)
    r.points = _le32(data, offset + 28)
    mass_at, abundance_at = {2: (44, 48), 5: (32, 36)}.get(r.type, (32, 36))
    r.base_mass = _le32(data, offset + mass_at) / 100.0
    r.base_abundance = _le32(data, offset + abundance_at)
    return r


def decode(data, revision=1):
    """The records of a block body, in order; raises BadRecord (with the records decoded before
    it in .records) at the first one that does not hold together."""
    if revision not in (1, 2):
        raise ValueError("unknown record revision %r" % revision)
    records, at = [], 0
    length_bytes = 2 if revision == 1 else 4
    while at < len(data):
        left = len(data) - at
        try:
            if left < length_bytes:
                raise BadRecord("%d bytes left, too few for a length" % left)
            words = _be16(data, at) if revision == 1 else _le32(data, at)
            if words == 0:
                raise BadRecord("length 0")
            if 2 * words > left:
                raise BadRecord("%d words run past the block end (%d bytes left)" % (words, left))
            records.append((_rev1 if revision == 1 else _rev2)(data, at, words))
        except BadRecord as bad:
            failure = BadRecord("record at byte %d: %s" % (at, bad))
            failure.records = records
            raise failure from None
        at += 2 * words
    return records


def print_records(data, revision, out):
    """Prints a line a record; returns None, or the reason the walk stopped."""
    try:
        records, failure = decode(data, revision), None
    except BadRecord as bad:
        records, failure = bad.records, str(bad)
    for r in records:
        print(r.line(), file=out)
    return failure


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--revision", type=int, choices=(1, 2), default=1,
                        help="record revision of the instrument's configuration (default 1)")
    parser.add_argument("file", metavar="FILE")
    options = parser.parse_args()
    try:
        if options.file == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(options.file, "rb") as f:
                data = f.read()
    except OSError as failure:
        print("ms_records: %s" % failure, file=sys.stderr)
        return 1
    failure = print_records(data, options.revision, sys.stdout)
    if failure:
        print("ms_records: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
