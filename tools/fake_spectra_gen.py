#!/usr/bin/env python3
"""The simulated spectra's peak tables and the simulated chromatogram, written once as
firmware/engine/ae_fake_spectra.cpp (checked in, so the build needs no Python).

Each peak table keeps its given entries exactly (the calibrant's known peaks, the first and last
entry of the liquid-chromatography sources' tables); the rest of each table, up to its count, is
filled here from a fixed pseudo-random sequence, so the output never changes from one run to the
next or between Python versions:
  - every table stays sorted by strictly ascending mass in tenths of an AMU;
  - PFTBA's filler sits at whole masses from 26 to 633, abundances 3 to 89 (both ends used);
  - the filler of APESP, APESN, APCIP and APCIN sits between the first and last entry and stays
    below the table's smallest listed large peak, so the listed peaks remain the largest; the
    large peaks get isotope neighbours one and two AMU above them, the rest is spread over the
    range;
  - the largest abundance of every table is 9999 (its base peak alone).
TESTW (66 chromatographic peaks) is three shifted, scaled copies of one block of 22.

Run from the repository root: python3 tools/fake_spectra_gen.py
With --check it writes nothing and exits 1 when the checked-in source differs.
"""
import pathlib
import struct
import sys


class Sequence:
    """A 64-bit linear congruential sequence (Knuth's MMIX constants): the same numbers on every
    Python, unlike the random module's seeding and sampling rules."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return self.state >> 33  # the upper 31 bits: the low ones of an LCG are weak

    def below(self, n):
        return self.next() % n

    def between(self, lo, hi):
        """lo to hi inclusive"""
        return lo + self.below(hi - lo + 1)


# ---- the given entries (mass in tenths, abundance) ----------------------------------------------

DFTPP = [(510, 4596), (770, 4979), (1070, 1087), (1100, 2376), (1270, 4425), (1290, 1581),
         (1860, 1062), (1980, 9999), (2060, 2037), (2240, 1038), (2440, 873), (2550, 4732),
         (2740, 367), (2750, 2409), (2760, 255), (2960, 424), (3230, 130), (3650, 159),
         (4230, 327), (4240, 66), (4410, 910), (4420, 7533), (4430, 1491), (4440, 143)]

BFB = [(370, 440), (470, 228), (490, 306), (500, 1566), (740, 1009), (750, 3855), (870, 601),
       (880, 573), (940, 935), (950, 9907), (960, 685), (1300, 51), (1740, 9999), (1750, 728),
       (1760, 9750), (1770, 661)]

PFTBA_LARGE = [(280, 115), (690, 9999), (700, 113), (1000, 481), (1140, 205), (1190, 677),
               (1310, 4386), (1320, 155), (1690, 425), (1810, 170), (2140, 109), (2190, 5587),
               (2200, 225), (2640, 1483), (3760, 103), (4140, 430), (4260, 203), (4640, 365),
               (5020, 664), (5760, 103), (6140, 159)]

# name: (count, first entry, last entry, largest entries)
LC_TABLES = {
    "APESP": (198, (1130, 12), (28306, 18),
              [(21218, 9999), (15219, 6965), (27218, 6588), (9220, 5097), (21228, 4502),
               (6220, 4294), (3221, 4054)]),
    "APESN": (183, (690, 200), (29506, 11),
              [(22338, 9999), (16339, 7638), (6020, 5297), (28338, 4879), (22348, 4835),
               (1130, 3857), (10340, 3675)]),
    "APCIP": (191, (540, 21), (22218, 8),
              [(9220, 9999), (6220, 8508), (1210, 6393), (15220, 4424), (3220, 3643),
               (21218, 3205), (9230, 2021)]),
    "APCIN": (198, (650, 4), (22558, 2),
              [(8060, 9999), (13059, 7153), (18059, 5984), (5560, 3502), (18069, 2349),
               (13069, 1927), (1190, 1912)]),
}


def low_abundance(seq, lo, hi, power):
    """lo to hi, most of them near lo (as the small peaks of a real spectrum are): a uniform
    u in [0, 1) raised to the power (exact binary fractions and products, so the same on every
    machine)."""
    u = seq.below(1 << 16) / float(1 << 16)
    share = 1.0
    for _ in range(power):
        share *= u
    return lo + int((hi - lo + 1) * share)


def make_pftba():
    seq = Sequence(0x5046544241)  # "PFTBA"
    taken = {m for m, _ in PFTBA_LARGE}
    filler = {}
    # Isotope neighbours of the larger peaks first, then other whole masses.
    for mass, abundance in PFTBA_LARGE:
        iso = mass + 10
        if iso not in taken and iso <= 6330 and abundance >= 150:
            filler[iso] = min(89, max(3, abundance * mass // 10 // 2000))
    filler[260] = 0
    filler[6330] = 0
    while len(filler) < 125:
        mass = seq.between(26, 633) * 10
        if mass not in taken and mass not in filler:
            filler[mass] = 0
    for mass in sorted(filler):
        if filler[mass] == 0:
            filler[mass] = low_abundance(seq, 3, 89, 3)
    # The range of the small peaks is used from end to end.
    small = sorted(filler, key=lambda m: (filler[m], m))
    filler[small[0]] = 3
    filler[small[-1]] = 89
    table = sorted(PFTBA_LARGE + list(filler.items()))
    assert len(table) == 146 and table[0][0] == 260 and table[-1][0] == 6330
    assert sum(1 for _, a in table if a >= 100) == 21
    assert all(3 <= a <= 89 for m, a in filler.items())
    return table


def make_lc(name, seed):
    count, first, last, large = LC_TABLES[name]
    seq = Sequence(seed)
    given = [first, last] + large
    taken = {m for m, _ in given}
    cap = min(a for _, a in large) - 1  # the filler stays below every listed large peak
    filler = {}
    for mass, abundance in large:
        for step, share in ((10, 30), (20, 8)):
            iso = mass + step
            if first[0] < iso < last[0] and iso not in taken and len(filler) < count - len(given):
                filler[iso] = max(1, min(cap, abundance * share // 100))
    while len(filler) < count - len(given):
        mass = seq.between(first[0] + 1, last[0] - 1)
        if mass not in taken and mass not in filler:
            filler[mass] = low_abundance(seq, 1, cap, 5)
    table = sorted(given + list(filler.items()))
    assert len(table) == count and table[0] == first and table[-1] == last
    return table


def make_testw():
    half = struct.unpack("f", struct.pack("f", 1.0 / 24.0))[0]
    block = [(0.5, 1), (1.0, 1), (1.4, 0.6), (2.0, 1), (2.3, 0.7), (2.6, 0.4), (3.0, 1),
             (3.2, 0.8), (3.4, 0.6), (3.6, 0.4), (3.8, 0.2), (4.0, 1), (4.1, 0.9), (4.2, 0.8),
             (4.3, 0.7), (4.4, 0.6), (4.5, 0.5), (4.6, 0.4), (4.7, 0.3), (4.8, 0.2), (4.9, 0.1),
             (5.0, 1)]
    rows = []
    for b in range(3):
        for time, height in block:
            # Decimal rounding first, so that 0.6 x 0.9 is written 0.54.
            rows.append((round(time + 5 * b, 6), round(height * (1 - 0.1 * b), 6), half))
    return rows


def f32_literal(v):
    """The shortest decimal that reads back as the same single-precision value."""
    target = struct.pack("f", v)
    for digits in range(1, 10):
        text = "%.*g" % (digits, v)
        if struct.pack("f", float(text)) == target:
            break
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def check(name, table):
    masses = [m for m, _ in table]
    assert all(a < b for a, b in zip(masses, masses[1:])), name + ": masses not ascending"
    assert all(0 < a <= 9999 for _, a in table), name
    assert sum(1 for _, a in table if a == 9999) == 1, name + ": one base peak of 9999"


def render_tables():
    """(name, [(mass in tenths, abundance)]) of every peak table, in the source's order."""
    return [("PFTBA", make_pftba()), ("DFTPP", DFTPP), ("BFB", BFB),
            ("APESP", make_lc("APESP", 0x4150455350)),
            ("APESN", make_lc("APESN", 0x415045534E)),
            ("APCIP", make_lc("APCIP", 0x4150434950)),
            ("APCIN", make_lc("APCIN", 0x415043494E))]


def render():
    tables = render_tables()
    out = ["// Generated by tools/fake_spectra_gen.py: edit the script, run it from the\n",
           "// repository root and commit this file with it (a test checks that the two agree).\n",
           "//\n",
           "// The simulated spectra's peak tables {mass in tenths of an AMU, relative\n",
           "// abundance}, sorted by mass, and the simulated chromatogram's peaks {minutes,\n",
           "// height, half-width}.\n",
           "#include \"firmware/engine/ae_fake_spectra.h\"\n\n",
           "#include <iterator>\n"]
    for name, table in tables:
        check(name, table)
        out.append("\nconst AEFakePeak %s[] = {\n" % name)
        for i in range(0, len(table), 6):
            out.append("    " + " ".join("{%d, %d}," % e for e in table[i:i + 6]) + "\n")
        out.append("};\n")
        out.append("static_assert(std::size(%s) == AE_%s_PEAKS);\n" % (name, name))
    testw = make_testw()
    assert len(testw) == 66 and all(a[0] < b[0] for a, b in zip(testw, testw[1:]))
    out.append("\nconst AEChromPeak TESTW[] = {\n")
    for time, height, half in testw:
        out.append("    {%s, %s, %s},\n" % (f32_literal(time), f32_literal(height),
                                             f32_literal(half)))
    out.append("};\nstatic_assert(std::size(TESTW) == AE_TESTW_PEAKS);\n")
    return "".join(out)


def main():
    path = pathlib.Path(__file__).resolve().parents[1] / "firmware/engine/ae_fake_spectra.cpp"
    text = render()
    if "--check" in sys.argv[1:]:
        sys.exit(0 if path.exists() and path.read_text() == text else 1)
    path.write_text(text)


if __name__ == "__main__":
    main()
