#!/usr/bin/env python3
"""Reference values of the simulated-data generators, computed from their written rules with
Python's own math (the C library's sin, cos and exp in IEEE 754 double precision) and single
precision emulated by rounding through struct, independently of the firmware.

Writes tests/firmware/engine/ae_fake_data_reference.h (checked in, so the build needs no
Python): windows of generated values as {index, expected} rows, one array per case. The peak
tables come from tools/fake_spectra_gen.py, the source of the checked-in tables; the chromatogram
is rebuilt here from its rule.

Run from the repository root: python3 tools/reference/fake_data_reference.py
With --check it writes nothing and exits 1 when the checked-in header differs.
"""
import importlib.util
import math
import pathlib
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
_spec = importlib.util.spec_from_file_location("fake_spectra_gen",
                                               ROOT / "tools/fake_spectra_gen.py")
gen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen)


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def lit(v):
    """A single-precision literal that reads back as exactly v."""
    text = "%.9g" % v
    if "." not in text and "e" not in text and "inf" not in text:
        text += ".0"
    return text + "f"


# ---- TEST: a sine peak every 2 AMU, growing ---------------------------------------------------

def test_fill(steps, count):
    n = 2 * steps
    shape = []
    angle = 0.0
    for _ in range(n):
        shape.append((math.sin(angle) + 1.0) * 0.5)
        angle += 2.0 * math.pi / n
    growth = (1000000.0 / steps) / 500.0
    out = []
    amplitude = 0.0
    for i in range(count):
        out.append(f32(shape[i % n] * amplitude))
        amplitude += growth
    return out


# ---- narrow peaks -------------------------------------------------------------------------------

def narrow_value(peaks, x):
    m = int(f32(x * 10) + 0.5)
    for mass, abundance in peaks:
        if mass > m + 2:
            return 0.0
        if mass - 2 <= m <= mass + 2:
            d = abs(m - mass)
            share = f32(math.sqrt(f32(f32(3 - d) / f32(3.0))))
            return f32(share * 100.0 * abundance)
    return 0.0


def narrow_window(peaks, steps, lo, hi):
    return [(i, narrow_value(peaks, f32(f32(i) / f32(steps)))) for i in range(lo, hi)]


# ---- Gaussian peaks -----------------------------------------------------------------------------

def gaussian_window(peaks, steps, lo, hi):
    sigma = 0.6 * steps / 2.35482
    shape = [f32(100.0 * f32(math.exp(-(((k - 9) / sigma) ** 2) / 2))) for k in range(19)]
    rows = []
    for i in range(lo, hi):
        p = int(i / steps * 20.0)
        value = 0.0
        for mass, abundance in peaks:
            offset = p - 2 * mass
            if -9 <= offset <= 9:
                value = f32(value + f32(shape[offset + 9] * abundance))
        rows.append((i, value))
    return rows


# ---- CHROM1 -------------------------------------------------------------------------------------

def testw():
    block = [(0.5, 1), (1.0, 1), (1.4, 0.6), (2.0, 1), (2.3, 0.7), (2.6, 0.4), (3.0, 1),
             (3.2, 0.8), (3.4, 0.6), (3.6, 0.4), (3.8, 0.2), (4.0, 1), (4.1, 0.9), (4.2, 0.8),
             (4.3, 0.7), (4.4, 0.6), (4.5, 0.5), (4.6, 0.4), (4.7, 0.3), (4.8, 0.2), (4.9, 0.1),
             (5.0, 1)]
    return [(f32(round(t + 5 * b, 6)), f32(round(h * (1 - 0.1 * b), 6)), f32(1 / 24))
            for b in range(3) for t, h in block]


def chrom1(count, start, step):
    peaks = testw()
    t = f32(start)
    step = f32(step)
    j = 0
    out = []
    for _ in range(count):
        w = 0.0
        while j < len(peaks) and t > f32(peaks[j][0] + peaks[j][2]):
            j += 1
        if j < len(peaks) and t > f32(peaks[j][0] - peaks[j][2]):
            width = f32(2 * peaks[j][2])
            phase = (t - peaks[j][0]) / width * math.pi
            w = f32(w + f32(((math.cos(phase) + 1.0) / 2.0) * peaks[j][1]))
        ripple = f32(((math.sin(t * 20.0 * 60.0 * 2 * math.pi - math.pi / 2) + 1.0) / 2.0) * 0.01)
        w = f32(w + ripple)
        out.append(w)
        t = f32(t + step)
    return out


# ---- output -------------------------------------------------------------------------------------

def table_of(name):
    return dict(gen.render_tables())[name]


def render():
    cases = []  # (array name, comment, rows)
    t20 = test_fill(20, 65536)
    cases.append(("test20", "TEST at 20 steps/AMU: the first five periods and the table's end",
                  [(i, t20[i]) for i in list(range(0, 200)) + list(range(65456, 65536))]))
    t7 = test_fill(7, 4096)
    cases.append(("test7", "TEST at 7 steps/AMU (a period of 14 values)",
                  [(i, t7[i]) for i in list(range(0, 60)) + list(range(4060, 4096))]))
    pftba = table_of("PFTBA")
    cases.append(("pftba20", "PFTBA at 20 steps/AMU from 68.0 to 72.0 AMU",
                  narrow_window(pftba, 20, 1360, 1441)))
    cases.append(("pftba10", "PFTBA at 10 steps/AMU from 130.0 to 133.0 AMU",
                  narrow_window(pftba, 10, 1300, 1331)))
    cases.append(("bfb20", "BFB at 20 steps/AMU from 173.0 to 178.0 AMU",
                  narrow_window(table_of("BFB"), 20, 3460, 3561)))
    cases.append(("dftpp3", "DFTPP at 3 steps/AMU (masses that do not land on tenths)",
                  narrow_window(table_of("DFTPP"), 3, 1320, 1335)))
    apesp = table_of("APESP")
    cases.append(("apesp20", "APESP at 20 steps/AMU from 2120.5 to 2124.5 AMU",
                  gaussian_window(apesp, 20, 42410, 42491)))
    cases.append(("apesp13", "APESP at 13 steps/AMU from 2120 to 2124 AMU",
                  gaussian_window(apesp, 13, 27560, 27613)))
    apcin = table_of("APCIN")
    pair = next(k for k in range(len(apcin) - 1) if apcin[k + 1][0] - apcin[k][0] <= 4)
    lo = 2 * apcin[pair][0] - 12
    cases.append(("apcinPair", "APCIN at 20 steps/AMU over its first pair of entries less\n// "
                  "than 0.5 AMU apart (%d and %d tenths)" % (apcin[pair][0], apcin[pair + 1][0]),
                  gaussian_window(apcin, 20, lo, lo + 40)))
    w1 = chrom1(8192, 0.0, 0.0005)
    cases.append(("chrom1Fine", "CHROM1, 8192 weights from 0.0 by 0.0005 minutes: every third",
                  [(i, w1[i]) for i in range(0, 8192, 3)]))
    w2 = chrom1(8192, 0.0, 0.00218453)
    cases.append(("chrom1Coarse", "CHROM1, 8192 weights from 0.0 by 0.00218453 minutes (to "
                  "17.9 minutes): every fifth", [(i, w2[i]) for i in range(0, 8192, 5)]))

    out = ["// Generated by tools/reference/fake_data_reference.py: do not edit.\n",
           "// Reference values of the simulated-data generators, computed with Python's math.\n",
           "#pragma once\n\n#include <cstdint>\n\nnamespace fakeref {\n\n",
           "struct Value {\n  uint32_t index;\n  float expected;\n};\n"]
    for name, comment, rows in cases:
        out.append("\n// %s\ninline constexpr Value %s[] = {\n" % (comment, name))
        for k in range(0, len(rows), 3):
            out.append("    " + " ".join("{%d, %s}," % (i, lit(v)) for i, v in rows[k:k + 3])
                       + "\n")
        out.append("};\n")
    out.append("\n}  // namespace fakeref\n")
    return "".join(out)


def main():
    path = ROOT / "tests/firmware/engine/ae_fake_data_reference.h"
    text = render()
    if "--check" in sys.argv[1:]:
        sys.exit(0 if path.exists() and path.read_text() == text else 1)
    path.write_text(text)


if __name__ == "__main__":
    main()
