"""The record decoder of tools/ms_records.py and the block handling of tools/lan_client.py, on
blocks made here by hand from the record layouts (nothing of the firmware is used)."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from contextlib import redirect_stdout
from types import SimpleNamespace

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import lan_client  # noqa: E402
import ms_records  # noqa: E402


def be(*words):
    return b"".join(struct.pack(">H", w) for w in words)


def rev1_scan(retention_ms, peaks, signal=0, status=0, base=None):
    """A buffered revision-1 SCAN: head of 9 words, {mass/20, packed abundance} peaks, trailer."""
    words = 9 + 2 * len(peaks) + 5
    base_mass, base_abund = base if base else max(peaks, key=lambda p: p[1]) if peaks else (0, 0)
    head = be(words) + struct.pack(">I", retention_ms) + be(words - 8, 1 | signal << 8, status,
                                                               len(peaks), base_mass, base_abund)
    body = b"".join(be(m, a) for m, a in peaks)
    return head + body + be(5, 4, 0) + struct.pack(">I", 12345)


def rev1_profile(retention_ms, abundances):
    words = 17 + 2 * len(abundances)
    top = max(range(len(abundances)), key=lambda i: abundances[i])
    head = (be(words) + struct.pack(">I", retention_ms) + be(words - 3, 2, 0, len(abundances),
                                                              1000, 1100, 3, 1, 1000 + top * 20)
            + struct.pack(">I", abundances[top]) + be(1000) + struct.pack(">I", 0))
    return head + b"".join(struct.pack(">I", a) for a in abundances)


def rev2_scan(signal, points):
    size = 40 + 8 * len(points)
    mass, abund = max(points, key=lambda p: p[1])
    head = struct.pack("<IHH", size // 2, signal, 1) + bytes(8) + struct.pack("<H", 0)
    head += struct.pack("<I", 0) + struct.pack("<IH", sum(a for _, a in points), 0)
    head += struct.pack("<III", len(points), mass, abund)
    return head + b"".join(struct.pack("<II", m, a) for m, a in points)


class DecoderTest(unittest.TestCase):
    def test_records_of_each_kind_give_one_line_each(self):
        # 69.00 AMU is 1380 twentieths; 0x4000 | 1250 is 1250 * 8 = 10000.
        block = (rev1_scan(20352, [(1240, 75), (1380, 0x4000 | 1250), (1400, 113)])
                 + rev1_scan(20481, [], signal=2)
                 + rev1_profile(20600, [5, 900, 40]))
        rows = [
            ("SCAN", 0, 20352, 3, 69.0, 10000),
            ("SCAN", 2, 20481, 0, None, None),
            ("PROFILE", 0, 20600, 3, 51.0, 900),
        ]
        records = ms_records.decode(block, 1)
        self.assertEqual(len(records), len(rows))
        for r, (name, signal, rt, points, mass, abundance) in zip(records, rows):
            self.assertEqual((r.name, r.signal, r.retention_ms, r.points), (name, signal, rt, points))
            self.assertEqual((r.base_mass, r.base_abundance), (mass, abundance))
        out = io.StringIO()
        self.assertIsNone(ms_records.print_records(block, 1, out))
        self.assertEqual(out.getvalue().splitlines(), [
            "SCAN     signal=0 rt=20.352s points=3 base=69.00 abundance=10000",
            "SCAN     signal=2 rt=20.481s points=0 base=- abundance=-",
            "PROFILE  signal=0 rt=20.600s points=3 base=51.00 abundance=900",
        ])

    def test_revision_2_scan_has_no_retention_time(self):
        block = rev2_scan(1, [(6900, 9999), (13100, 77)])
        (r,) = ms_records.decode(block, 2)
        self.assertEqual(r.line(), "SCAN     signal=1 rt=- points=2 base=69.00 abundance=9999")

    def test_a_record_that_does_not_hold_together_names_its_offset(self):
        good = rev1_scan(100, [(1380, 10)])
        cut = rev1_scan(200, [(1380, 10), (1400, 11)])[:-6]  # its trailer is cut short
        rows = [
            (good + cut, "record at byte %d: 18 words run past the block end (30 bytes left)"
             % len(good)),
            (good + be(0, 0), "record at byte %d: length 0" % len(good)),
            (good + b"\x00", "record at byte %d: 1 bytes left, too few for a length" % len(good)),
            (good[:12] + be(2) + good[14:], "record at byte 0: 2 peaks disagree with 16 words"),
            (good[:-10] + be(6) + good[-8:], "record at byte 0: no total-ion trailer at the "
             "record's end"),
            (be(4, 0, 0, 0), "record at byte 0: 4 words are shorter than the record head"),
        ]
        for block, reason in rows:
            with self.subTest(reason=reason):
                with self.assertRaises(ms_records.BadRecord) as caught:
                    ms_records.decode(block, 1)
                self.assertEqual(str(caught.exception), reason)

    def test_the_command_line_decodes_a_file_and_fails_on_a_bad_one(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "good")
            with open(good, "wb") as f:
                f.write(rev1_scan(1000, [(1380, 5)]) * 3)
            bad = os.path.join(folder, "bad")
            with open(bad, "wb") as f:
                f.write(rev1_scan(1000, [(1380, 5)]) + be(40, 1))
            script = os.path.join(TOOLS, "ms_records.py")
            done = subprocess.run([sys.executable, script, good], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.count("rt=1.000s points=1 base=69.00 abundance=5"), 3)
            done = subprocess.run([sys.executable, script, bad], capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout.count("\n"), 1)
            self.assertIn("ms_records: record at byte 32: 40 words run past", done.stderr)


class LanClientBlockTest(unittest.TestCase):
    def show(self, command, answer, decode=False, raw=None):
        options = SimpleNamespace(decode=decode, revision=1)
        captured = io.BytesIO()
        text = io.TextIOWrapper(captured, encoding="utf-8", newline="")
        with redirect_stdout(text):
            lan_client.show(command, answer, options, raw)
            text.flush()
        return captured.getvalue()

    def test_definite_length_blocks_are_recognised(self):
        rows = [
            (b"#15hello\n", b"hello"),
            (b"#10", b""),
            (b"#10\n", b""),
            (b"#15hell", None),         # shorter than it says
            (b"#15hello\nx", None),     # more than one block
            (b"#0hello", None),         # no length digits
            (b"#2x1abc", None),
            (b"1.25", None),
        ]
        for answer, body in rows:
            with self.subTest(answer=answer):
                self.assertEqual(lan_client.block_body(answer), body)

    def test_a_binary_block_passes_through_byte_for_byte(self):
        scan = rev1_scan(5000, [(1380, 0xC0FF), (1400, 0x80A0)])
        raw_bytes = bytes(range(256))  # every byte value, none of them text
        for body in (scan, raw_bytes):
            answer = b"#%d%d" % (len(str(len(body))), len(body)) + body + b"\n"
            self.assertEqual(self.show("DAT:READ?", answer), answer)
            into = io.BytesIO()
            self.assertEqual(self.show("DAT:READ?", answer, raw=into), b"")
            self.assertEqual(into.getvalue(), body)

    def test_decode_prints_the_records_of_dat_read_only(self):
        body = rev1_scan(5000, [(1380, 7)]) + rev1_scan(5128, [(1380, 8)])
        answer = b"#3%03d" % len(body) + body + b"\n"
        self.assertEqual(self.show("DAT:READ?", answer, decode=True).decode().splitlines(), [
            "SCAN     signal=0 rt=5.000s points=1 base=69.00 abundance=7",
            "SCAN     signal=0 rt=5.128s points=1 base=69.00 abundance=8",
        ])
        trace = b"#15hello\n"
        self.assertEqual(self.show("TRCE:BLCK:FIRST? 10", trace, decode=True), trace)
        self.assertEqual(self.show("*IDN?", b"A,B,C,D\n", decode=True), b"A,B,C,D\n")
        with self.assertRaises(lan_client.Failure):
            self.show("DAT:READ?", b"#14\x00\x09\x00\x00\n", decode=True)

    def test_queries_that_read_records(self):
        for command, reads in (("DAT:READ?", True), ("dat:read?", True), (":DAT:READ?", True),
                               ("*CLS;DAT:READ?", True), ("DAT:MODE:UREC 5", False),
                               ("TRCE:BLCK:NEXT? 3000", False), ("DAT:PEEK:TIC?", False)):
            with self.subTest(command=command):
                self.assertEqual(lan_client.reads_records(command), reads)


if __name__ == "__main__":
    unittest.main()
