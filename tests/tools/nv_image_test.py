#!/usr/bin/env python3
"""tools/nv_image.py on images that are not whole: every truncation of a flash and a battery-RAM
image, headers that name no revision or hold a wrong count or sum, and unreadable files. Each
ends in a one-line reason on stderr and exit status 1 (2 for a file that cannot be read), never a
Python traceback; a whole image still decodes. Entries written as typed read back as typed."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("NV_IMAGE_TOOL",
                      os.path.join(os.path.dirname(__file__), "..", "..", "tools", "nv_image.py"))
FLASH_REV, BBRAM_REV = "0x00010016", "0x00010001"


def run(*args):
    done = subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def load_tool():
    import importlib.util
    spec = importlib.util.spec_from_file_location("nv_image", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class NvImageTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tool = load_tool()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def written(self, kind, rev, size, *values):
        path = self.path(kind)
        code, _, err = run(f"write-{kind}", path, rev, "--size", str(size), *values)
        self.assertEqual(code, 0, err)
        with open(path, "rb") as f:
            return f.read()

    def test_every_truncation_is_reported_without_a_traceback(self):
        # In process for every length (a process each would take minutes), through the same
        # function the command runs; a sample of lengths through the command itself below.
        # A flash image keeps its trailer at its end, so every cut loses it; the battery RAM
        # keeps count and sum at fixed bytes, so a cut after them leaves the image whole.
        for kind, rev, size, whole_from in (("flash", FLASH_REV, 1024, 1024),
                                            ("bbram", BBRAM_REV, 64, 50)):
            table = self.tool.FLASH if kind == "flash" else self.tool.BBRAM
            whole = self.written(kind, rev, size)
            _, _, _, layout, problems = self.tool._problems(whole, table)
            self.assertEqual(problems, [], kind)
            self.assertTrue(layout)
            for length in range(size + 1):
                with self.subTest(kind=kind, length=length):
                    _, _, _, _, problems = self.tool._problems(whole[:length], table)
                    if length < whole_from:
                        self.assertTrue(problems, "a cut image is never valid")
                    else:
                        self.assertEqual(problems, [])
                    self.assertTrue(all(isinstance(p, str) and p for p in problems))

    def test_truncated_files_through_the_command(self):
        cases = [  # (kind, rev, size, length, reason on stderr)
            ("flash", FLASH_REV, 1024, 0, "too short for a flash image"),
            ("flash", FLASH_REV, 1024, 3, "too short for a flash image"),
            ("flash", FLASH_REV, 1024, 11, "too short for a flash image"),
            ("flash", FLASH_REV, 1024, 12, "needs 488 image bytes, the file holds 4"),
            ("flash", FLASH_REV, 1024, 100, "needs 488 image bytes, the file holds 92"),
            ("flash", FLASH_REV, 1024, 495, "needs 488 image bytes, the file holds 487"),
            ("flash", FLASH_REV, 1024, 496, "count"),
            ("flash", FLASH_REV, 1024, 1023, "count"),
            ("bbram", BBRAM_REV, 64, 0, "too short for a battery-RAM image"),
            ("bbram", BBRAM_REV, 64, 2, "too short for a battery-RAM image"),
            ("bbram", BBRAM_REV, 64, 49, "too short for a battery-RAM image"),
        ]
        for kind, rev, size, length, reason in cases:
            with self.subTest(kind=kind, length=length):
                whole = self.written(kind, rev, size)
                path = self.path(f"cut-{kind}")
                with open(path, "wb") as f:
                    f.write(whole[:length])
                code, out, err = run(f"check-{kind}", path)
                self.assertEqual(code, 1, err)
                self.assertNotIn("Traceback", err)
                self.assertIn("@valid=0", out)
                self.assertIn(reason, err)
                self.assertTrue(err.startswith(f"nv_image: {path}: "), err)

    def test_bad_headers_say_what_is_wrong(self):
        whole = bytearray(self.written("flash", FLASH_REV, 1024))
        size = len(whole)

        def with_word(at, value):
            image = bytearray(whole)
            image[at:at + 4] = value.to_bytes(4, "big")
            return bytes(image)

        words = int.from_bytes(whole[size - 8:size - 4], "big")
        total = int.from_bytes(whole[size - 4:], "big")
        cases = [  # (image, reason)
            (with_word(0, 0x00020000), "unknown revision 0x00020000"),
            (with_word(0, 0xFFFFFFFF), "unknown revision 0xffffffff"),
            (with_word(size - 8, words + 1), f"count {words + 1} is not revision"),
            (with_word(size - 8, 0xFFFFFFFF), "count 4294967295 is not revision"),
            (with_word(size - 4, total + 1), f"sum {total + 1} is not the image's {total}"),
        ]
        for image, reason in cases:
            with self.subTest(reason=reason):
                path = self.path("bad")
                with open(path, "wb") as f:
                    f.write(image)
                code, out, err = run("check-flash", path)
                self.assertEqual(code, 1)
                self.assertNotIn("Traceback", err)
                self.assertIn("@valid=0", out)
                self.assertIn(reason, err)

    def test_unreadable_files_and_bad_arguments(self):
        cases = [  # (arguments, exit status, text on stderr)
            (("check-flash", self.path("absent")), 2, "cannot read"),
            (("check-bbram", self.dir.name), 2, "cannot read"),
            (("write-flash", self.path("w"), "zz"), 1, "unknown revision zz"),
            (("write-flash", self.path("w"), FLASH_REV, "--size"), 1, "--size takes a byte count"),
            (("write-flash", self.path("w"), FLASH_REV, "--size", "100"), 1,
             "needs a file of at least 496 bytes"),
            (("write-flash", self.path("w"), FLASH_REV, "mald0=abc"), 1,
             "entry 'mald0' takes a double, not 'abc'"),
            (("write-flash", self.path("w"), FLASH_REV, "instname=" + "n" * 40), 1,
             "entry 'instname' text longer than 39 characters"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                code, _, err = run(*args)
                self.assertEqual(code, status, err)
                self.assertNotIn("Traceback", err)
                self.assertIn(text, err)

    def test_a_whole_image_reads_back_as_written(self):
        path = self.path("flash")
        self.written("flash", FLASH_REV, 1024, "maxcmfw=0.57", "mald1=12.37",
                     "instname=" + "n" * 39)
        code, out, err = run("check-flash", path)
        self.assertEqual((code, err), (0, ""))
        fields = dict(line.split("=", 1) for line in out.splitlines())
        self.assertEqual(fields["@valid"], "1")
        self.assertEqual(fields["maxcmfw"], "0.57")
        self.assertEqual(fields["mald1"], "12.37")
        self.assertEqual(fields["instname"], "n" * 39)


if __name__ == "__main__":
    unittest.main()
