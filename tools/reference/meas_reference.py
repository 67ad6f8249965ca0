#!/usr/bin/env python3
"""Reference values of the peak measurement (MEAS:PEAK?), computed with numpy independently of
the firmware.

1. Synthetic profiles (flat, never below half height, apex at either edge, two points, an
   apex off the window's centre, an apex mass outside the profile; abundances rising in mass,
   as the engine delivers profiles): numpy finds the half-height points
   as the last point below half height left of the apex and the first one right of it (the
   profile's ends when there is none), adds the linear fractions towards the apex, and gives
   the width in AMU with the apex mass and the abundance extremes.
2. The simulated APESP spectrum (the Gaussian peaks of the fake-data generator, the rule that
   tools/reference/fake_data_reference.py models) sampled at a profile's points, 0.1 AMU apart
   across a window of 2 AMU about a mass: the full width at half height from the two half-height
   crossings found by linear interpolation (np.interp) on either side of the highest point.

Writes tests/firmware/commands/meas_reference.h (checked in: the build never needs numpy).
Needs Debian's python3-numpy. Run from the repository root:
    /usr/bin/python3 tools/reference/meas_reference.py
With --check it writes nothing and exits 1 when the checked-in header differs.
"""
import importlib.util
import pathlib
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests/firmware/commands/meas_reference.h"

_spec = importlib.util.spec_from_file_location(
    "fake_data_reference", ROOT / "tools/reference/fake_data_reference.py")
fake = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fake)


# ---- 1. synthetic profiles ----------------------------------------------------------------------
# Masses in hundredths of an AMU, all multiples of 5 so that revision 1 (twentieths) holds them
# exactly. Abundances are unsigned 32-bit.

def evaluate(a, lo, hi, max_mass, min_abund, max_abund):
    """The peak of a profile by the measurement's rule, in numpy."""
    a = np.asarray(a, dtype=np.int64)
    n = a.size
    spacing = (hi - lo) / (n - 1)
    apex = (max_mass - lo) / spacing if spacing > 0 else 0.0
    apex = int(np.clip(apex, 0, n - 1))
    half = min_abund + ((max_abund - min_abund) >> 1)
    below = np.flatnonzero(a < half)
    left = below[below <= apex]
    right = below[below >= apex]
    i = int(left[-1]) if left.size else 0
    j = int(right[0]) if right.size else n - 1

    def frac(edge, inner):
        if not 0 <= inner < n:
            return 0.0
        d = float(a[inner] - a[edge])
        return (half - float(a[edge])) / d if d > 1e-10 else 0.0

    width = ((j - i) - (frac(i, i + 1) + frac(j, j - 1))) * spacing / 100.0
    return max_mass / 100.0, width


def gaussian(masses, centre, fwhm, height, base):
    sigma = fwhm / (2.0 * np.sqrt(2.0 * np.log(2.0)))
    shape = np.exp(-0.5 * ((masses - centre) / sigma) ** 2)
    return np.floor(base + height * shape).astype(np.int64)


def synthetic_cases():
    cases = []

    def add(name, comment, lo, hi, abund, max_mass=None):
        abund = np.asarray(abund, dtype=np.int64)
        n = abund.size
        masses = np.linspace(lo, hi, n) if n > 1 else np.array([lo])
        if max_mass is None:
            max_mass = int(round(masses[int(np.argmax(abund))]))
        mn, mx = int(abund.min()), int(abund.max())
        mass, width = evaluate(abund, lo, hi, max_mass, mn, mx)
        cases.append((name, comment, lo, hi, max_mass, mn, mx, abund, mass, width))

    grid = np.arange(9900, 10105, 10)  # 99.0 to 101.0 AMU in 0.1 steps, 21 points
    add("gaussian", "a Gaussian of FWHM 0.6 AMU at 100.2 AMU on a baseline", 9900, 10100,
        gaussian(grid / 100.0, 100.2, 0.6, 1000000, 250))
    add("narrowOffCentre", "a narrow peak (FWHM 0.25 AMU) well off the window's centre",
        9900, 10100, gaussian(grid / 100.0, 99.45, 0.25, 500000, 0))
    add("flat", "a flat profile: both differences 0, no fractions", 5000, 5100,
        np.full(11, 5000))
    add("neverBelowHalf", "a broad peak that never falls below half height in the window",
        9950, 10050, gaussian(np.arange(9950, 10055, 10) / 100.0, 100.0, 5.0, 800000, 0))
    add("apexLeftEdge", "the apex at the first point, falling away", 20000, 20100,
        [900000, 700000, 450000, 300000, 150000, 80000, 40000, 20000, 10000, 5000, 2000])
    add("apexRightEdge", "the apex at the last point, rising to it", 20000, 20100,
        [2000, 5000, 10000, 20000, 40000, 80000, 150000, 300000, 450000, 700000, 900000])
    add("twoFalling", "two points, the second below half", 30000, 30005, [1000, 400])
    add("twoRising", "two points, the first below half", 30000, 30005, [400, 1000])
    add("twoEqual", "two equal points", 30000, 30005, [700, 700])
    add("apexMassBeyond", "an apex mass past the profile's end: the index is clamped to the "
        "last point", 9900, 10000, [10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240],
        max_mass=10200)
    return cases


# ---- 2. the simulated APESP spectrum ------------------------------------------------------------

def apesp_profile(centre, window, step):
    """The generator's values at a profile's points (DAC codes of 1/20 AMU), low mass first."""
    lo = int(round((centre - window / 2) * 20))
    hi = int(round((centre + window / 2) * 20))
    codes = np.arange(lo, hi + 1, int(round(step * 20)))
    table = fake.table_of("APESP")
    values = {i: v for i, v in fake.gaussian_window(table, 20, lo, hi + 1)}
    return codes, np.array([values[c] for c in codes], dtype=np.float64)


def half_height_width(codes, values):
    masses = codes / 20.0
    k = int(np.argmax(values))
    half = values.min() + (values.max() - values.min()) / 2.0
    left_x, left_y = masses[:k + 1], values[:k + 1]
    right_x, right_y = masses[k:][::-1], values[k:][::-1]
    # The crossing on each side: the last point below half before the apex and its successor.
    li = np.flatnonzero(left_y < half)
    ri = np.flatnonzero(right_y < half)
    if li.size == 0 or ri.size == 0:
        raise SystemExit("the window does not hold the whole peak")
    l0 = li[-1]
    r0 = ri[-1]
    xl = np.interp(half, left_y[l0:l0 + 2], left_x[l0:l0 + 2])
    xr = np.interp(half, right_y[r0:r0 + 2], right_x[r0:r0 + 2])
    return masses[k], xr - xl


def apesp_cases():
    out = []
    for centre in (2121.8, 922.0, 2121.5):
        codes, values = apesp_profile(centre, 2.0, 0.1)
        apex, width = half_height_width(codes, values)
        out.append((centre, codes[0], codes[-1], len(codes), apex, width))
    return out


# ---- output -------------------------------------------------------------------------------------

def lit(v):
    return repr(float(v))


def render():
    out = ["// Generated by tools/reference/meas_reference.py: do not edit.\n",
           "// Peak measurement references computed with numpy.\n",
           "#pragma once\n\n#include <cstdint>\n\nnamespace measref {\n\n",
           "// A synthetic profile: masses in 1/100 AMU (multiples of 5), abundances rising in\n",
           "// mass as the engine delivers them, and the expected reply fields.\n",
           "struct Profile {\n  const char* name;\n  uint32_t lo100;\n  uint32_t hi100;\n",
           "  uint32_t maxMass100;\n  uint32_t minAbund;\n  uint32_t maxAbund;\n",
           "  uint32_t count;\n  const uint32_t* abundances;\n",
           "  double mass;\n  double width;\n};\n\n"]
    cases = synthetic_cases()
    for name, comment, *_rest in cases:
        abund = _rest[5]
        out.append("// %s\ninline constexpr uint32_t %sAbund[] = {\n" % (comment, name))
        for k in range(0, len(abund), 8):
            out.append("    " + " ".join("%du," % v for v in abund[k:k + 8]) + "\n")
        out.append("};\n")
    out.append("\ninline constexpr Profile kProfiles[] = {\n")
    for name, _c, lo, hi, mm, mn, mx, abund, mass, width in cases:
        out.append('    {"%s", %d, %d, %d, %du, %du, %d, %sAbund, %s, %s},\n'
                   % (name, lo, hi, mm, mn, mx, len(abund), name, lit(mass), lit(width)))
    out.append("};\n\n")
    out.append("// The simulated APESP spectrum about a mass, 2 AMU windows in 0.1 AMU steps: the\n"
               "// first and last point (1/20 AMU), their count, the highest point's mass and\n"
               "// the width between the interpolated half-height crossings (AMU).\n"
               "struct Apesp {\n  double centre;\n  uint32_t firstCode;\n  uint32_t lastCode;\n"
               "  uint32_t points;\n  double apex;\n  double width;\n};\n\n"
               "inline constexpr Apesp kApesp[] = {\n")
    for centre, first, last, count, apex, width in apesp_cases():
        out.append("    {%s, %d, %d, %d, %s, %s},\n" % (lit(centre), first, last, count, lit(apex),
                                                       lit(width)))
    out.append("};\n\n}  // namespace measref\n")
    return "".join(out)


def main():
    text = render()
    if "--check" in sys.argv[1:]:
        sys.exit(0 if OUT.exists() and OUT.read_text() == text else 1)
    OUT.write_text(text)


if __name__ == "__main__":
    main()
