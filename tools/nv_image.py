#!/usr/bin/env python3
"""Reads, checks and writes the images of the controller's two nonvolatile stores, from their
stored layouts alone (independent of the firmware's own tables), so tests can decode what the
firmware wrote and make fixtures of every older revision.

Flash parameter sector (the file "flashregion" of a board's state folder): w big-endian 16-bit
words of entries from byte 0, the u32 word count w at size - 8, the u32 sum of the 2w image bytes
at size - 4. Entry kinds: u32 (2 words), double (IEEE, 4 words), text (40 bytes, NUL-padded).

Battery-backed RAM (the file "bbram"): entries from byte 0 (u32 or IEEE double, big-endian), the
u16 image byte count n at byte 46 and the u16 sum of the n image bytes at byte 48.

  nv_image.py check-flash FILE         prints @versionid, @count, @sum and @valid, then
  nv_image.py check-bbram FILE         every entry as name=value; exit 1 when the image is not
                                       one of a known revision with a matching count and sum
                                       (what is wrong goes to stderr: a file too short, an
                                       unknown revision, a wrong count or sum), 2 when the file
                                       cannot be read
  nv_image.py write-flash FILE REV [--size N] [name=value ...]
  nv_image.py write-bbram FILE REV [--size N] [name=value ...]
                                       writes an image of that revision (hex, e.g. 0x00010014),
                                       every entry its default unless given
  nv_image.py revisions                lists the known revisions with entry and word counts
"""
import struct
import sys

U32, DBL, TXT = "u32", "double", "text"
SIZE = {U32: 4, DBL: 8, TXT: 40}

RTCLOG = [(f"rtclog{i}{s}", U32) for i in range(10) for s in "on"]


def _doubles(names):
    return [(n, DBL) for n in names.split()]


QUILL_HEAD = [("versionid", U32), ("numburns", U32), ("instname", TXT), ("serialno", TXT)]
QUILL_PARMS = _doubles("mald0 mald1 mald2 malu0 malu1 malu2 tcsto tcspc tcsic tcsdc tcqto "
                       "tcqpc tcqic tcqdc tcpcsv tcdcsv tcdsv")
HERON_HEAD = [("versionid", U32), ("numburns", U32), ("instname", TXT)]
HERON_PARMS = _doubles("mald0 mald1 mald2 malu0 malu1 malu2 quadfreq quadpolp quadpoln qmt_ceba "
                       "qmt_cexa qmt_cebb qmt_cexb qmt_poil qmt_gasc qmt_iono qmt_ssv qmt_emul "
                       "emvgain0 emvgain1 emvgain2 msvalvep cdsdofrs cdsdofp1 cdsdofp2 cdsdonps "
                       "cdsdoncd maxcmfw maxctfw")
HERON_ZONES = _doubles("quad dgas vapor dgasflow nebpres")
HERON_TOLS = _doubles("tquad tdgas tvapor tdgaspres tnebpres")

FLASH = {
    0x00000003: QUILL_HEAD + QUILL_PARMS + _doubles("SRCTEMP QUAD"),
    0x00000004: QUILL_HEAD + QUILL_PARMS + _doubles("SRCTEMP QUAD") + RTCLOG,
    0x00000005: QUILL_HEAD + QUILL_PARMS + _doubles("srctemp quad") + RTCLOG,
    0x00010011: HERON_HEAD + HERON_PARMS + HERON_ZONES + RTCLOG + HERON_TOLS,
    0x00010012: HERON_HEAD + HERON_PARMS + _doubles("IOBAOP IOBFCRP IOBAUXRP") + HERON_ZONES
    + HERON_TOLS + RTCLOG,
    0x00010013: HERON_HEAD + HERON_PARMS + _doubles("iobaop iobfcrp iobauxrp") + HERON_ZONES
    + HERON_TOLS + RTCLOG,
    0x00010014: HERON_HEAD + HERON_PARMS + _doubles("iobaop iobfcrp iobauxrp MPST msst")
    + HERON_ZONES + HERON_TOLS + RTCLOG,
    0x00010015: HERON_HEAD + HERON_PARMS + _doubles("iobaop iobfcrp iobauxrp mpst msst")
    + HERON_ZONES + HERON_TOLS + RTCLOG,
    0x00010016: HERON_HEAD + HERON_PARMS + _doubles("iobaomax iobaop iobfcrp iobauxrp mpst msst")
    + HERON_ZONES + HERON_TOLS + RTCLOG,
}
# Entry and word counts as the stored layouts state them.
FLASH_COUNTS = {0x00000003: (23, 120), 0x00000004: (43, 160), 0x00000005: (43, 160),
                0x00010011: (62, 220), 0x00010012: (65, 232), 0x00010013: (65, 232),
                0x00010014: (67, 240), 0x00010015: (67, 240), 0x00010016: (68, 244)}

BBRAM = {
    0x00000001: [("versionid", U32)],
    0x00010001: [("versionid", U32), ("poil_secs", U32), ("gasc_mls", U32), ("iono_secs", U32),
                 ("ssv_cycls", U32), ("emul_cnts", DBL)],
}
BBRAM_COUNTS = {0x00000001: (1, 4), 0x00010001: (6, 28)}
BBRAM_COUNT_AT, BBRAM_SUM_AT = 46, 48


def _layout(entries):
    at, out = 0, []
    for name, kind in entries:
        out.append((name, kind, at))
        at += SIZE[kind]
    return out, at


for table, counts in ((FLASH, FLASH_COUNTS), (BBRAM, BBRAM_COUNTS)):
    for rev, entries in table.items():
        _, nbytes = _layout(entries)
        unit = 2 if table is FLASH else 1
        assert (len(entries), nbytes // unit) == counts[rev], hex(rev)


def _decode(kind, raw):
    if kind == U32:
        return str(struct.unpack(">I", raw)[0])
    if kind == DBL:
        return repr(struct.unpack(">d", raw)[0])
    return raw.split(b"\0", 1)[0].decode("latin-1")


def _encode(name, kind, text):
    try:
        if kind == U32:
            return struct.pack(">I", int(text, 0) & 0xFFFFFFFF)
        if kind == DBL:
            return struct.pack(">d", float(text))
    except ValueError:
        raise SystemExit(f"nv_image: entry '{name}' takes a {kind}, not '{text}'")
    raw = text.encode("latin-1")
    # The field's 40th byte is its NUL: a longer text would lose characters.
    if len(raw) > SIZE[TXT] - 1:
        raise SystemExit(f"nv_image: entry '{name}' text longer than {SIZE[TXT] - 1} characters")
    return raw + b"\0" * (SIZE[TXT] - len(raw))


def _default(name, kind, rev):
    if name == "versionid":
        return str(rev)
    if kind == TXT:
        return "<undefined>" if name == "instname" else "0"
    return "0"


def _problems(data, table):
    """The header fields of an image and what is wrong with it (an empty list when nothing):
    (versionid, count, sum, layout or None, problems). Never reads past the end of data."""
    problems = []
    size = len(data)
    if table is FLASH:
        if size < 8 + 4:
            return None, None, None, None, [f"{size} bytes: too short for a flash image (a "
                                            f"version word and an 8-byte trailer)"]
        count, total = struct.unpack(">II", data[size - 8:])
        unit, room = 2, size - 8
    else:
        if size < BBRAM_SUM_AT + 2:
            return None, None, None, None, [f"{size} bytes: too short for a battery-RAM image "
                                            f"(its count and sum end at byte {BBRAM_SUM_AT + 2})"]
        count, total = struct.unpack(">HH", data[BBRAM_COUNT_AT:BBRAM_COUNT_AT + 4])
        unit, room = 1, BBRAM_COUNT_AT
    versionid = struct.unpack(">I", data[:4])[0]
    entries = table.get(versionid)
    if not entries:
        return versionid, count, total, None, [f"unknown revision 0x{versionid:08x}"]
    layout, nbytes = _layout(entries)
    if nbytes > room:
        return versionid, count, total, None, [
            f"revision 0x{versionid:08x} needs {nbytes} image bytes, the file holds {room}"]
    if count * unit != nbytes:
        problems.append(f"count {count} is not revision 0x{versionid:08x}'s {nbytes // unit}")
    image_sum = sum(data[:nbytes])
    if table is BBRAM:
        image_sum &= 0xFFFF
    if image_sum != total:
        problems.append(f"sum {total} is not the image's {image_sum}")
    return versionid, count, total, layout, problems


def check(path, table):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.stderr.write(f"nv_image: cannot read {path}: {e.strerror}\n")
        return 2
    versionid, count, total, layout, problems = _problems(data, table)
    if versionid is not None:
        print(f"@versionid=0x{versionid:08x}")
        print(f"@count={count}")
        print(f"@sum={total}")
    print(f"@valid={int(not problems)}")
    for name, kind, at in layout or []:
        print(f"{name}={_decode(kind, data[at:at + SIZE[kind]])}")
    for problem in problems:
        sys.stderr.write(f"nv_image: {path}: {problem}\n")
    return 1 if problems else 0


def write(path, table, rev, size, values):
    entries = table[rev]
    layout, nbytes = _layout(entries)
    known = {name for name, _ in entries}
    for name in values:
        if name not in known:
            raise SystemExit(f"nv_image: revision 0x{rev:08x} has no entry '{name}'")
    image = b"".join(_encode(name, kind, values.get(name, _default(name, kind, rev)))
                     for name, kind, _ in layout)
    room = nbytes + 8 if table is FLASH else BBRAM_SUM_AT + 2
    if size and size < room:
        raise SystemExit(f"nv_image: revision 0x{rev:08x} needs a file of at least {room} bytes")
    if table is FLASH:
        size = size or 65536
        data = bytearray(b"\xFF" * size)
        data[:nbytes] = image
        data[size - 8:] = struct.pack(">II", nbytes // 2, sum(image))
    else:
        size = size or 32768
        data = bytearray(size)
        data[:nbytes] = image
        data[BBRAM_COUNT_AT:BBRAM_COUNT_AT + 4] = struct.pack(">HH", nbytes, sum(image) & 0xFFFF)
    try:
        with open(path, "wb") as out:
            out.write(data)
    except OSError as e:
        raise SystemExit(f"nv_image: cannot write {path}: {e.strerror}")
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "revisions":
        for label, table, unit in (("flash", FLASH, 2), ("bbram", BBRAM, 1)):
            for rev, entries in table.items():
                print(f"{label} 0x{rev:08x} entries={len(entries)} units={_layout(entries)[1] // unit}")
        return 0
    if len(argv) == 3 and argv[1] in ("check-flash", "check-bbram"):
        return check(argv[2], FLASH if argv[1] == "check-flash" else BBRAM)
    if len(argv) >= 4 and argv[1] in ("write-flash", "write-bbram"):
        table = FLASH if argv[1] == "write-flash" else BBRAM
        try:
            rev = int(argv[3], 16)
        except ValueError:
            rev = None
        if rev not in table:
            raise SystemExit(f"nv_image: unknown revision {argv[3]}")
        size, values, rest = 0, {}, argv[4:]
        while rest:
            item = rest.pop(0)
            if item == "--size":
                try:
                    size = int(rest.pop(0), 0)
                except (IndexError, ValueError):
                    raise SystemExit("nv_image: --size takes a byte count")
            else:
                name, _, value = item.partition("=")
                values[name] = value
        return write(argv[2], table, rev, size, values)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
