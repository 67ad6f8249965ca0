#!/usr/bin/env python3
"""Reference coefficients of the mass-axis lag calibration for injected lags, computed from the
written rules with numpy, independently of the firmware and of the engine model's code.

The injected lags are the engine model's description keys engine.lag.up and engine.lag.down
(AMU against the scan rate in AMU/s). For each table rate of a family and each direction the
calibrant's strong peak at 69 AMU (the PFTBA simulated spectrum's narrow peak, abundance 9999,
one table value per mass-DAC code of 0.05 AMU) is sampled as a calibration profile samples it:
step 2 codes over 64 to 74 AMU, each point where the axis is (behind the commanded code by the
lag over the mass step, read between table values by linear interpolation), whole counts in the
record. Then the apex from the half-height points (the divisor the point count), lag = 69 - apex,
normalised to the pass's extreme, lags below 0.025 AMU made 0, and numpy.polyfit of degree 2.

Writes tests/controller/cal_lag_reference.h (checked in, so the build needs no Python): the
injected lags and, per family, the table rates and the expected upward and downward coefficients
(c0, c1, c2).

Run from the repository root: python3 tools/reference/lag_reference.py
With --check it writes nothing and exits 1 when the checked-in header differs.
"""
import math
import pathlib
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
HEADER = ROOT / "tests/controller/cal_lag_reference.h"

# The injected lags (c0, c1, c2): AMU at a scan rate r AMU/s is c0 + c1 r + c2 r^2.
LAG_UP = (0.02, 1.5e-4, 8e-9)
LAG_DOWN = (0.01, 1.2e-4, 1.2e-8)

RATES = {
    "quill": [50, 100, 150, 200, 250, 300, 400, 500, 700, 900, 1200, 1500, 1800, 2100, 2500,
              3000, 3600, 4300, 5100, 6250],
    "heron": [50, 100, 150, 200, 250, 300, 400, 500, 600, 800, 1000, 1200, 1400, 1600, 2000,
              2400, 2800, 3200, 3600, 4000],
}

CALIBRANT = 69.0
PEAK_TENTHS, PEAK_ABUNDANCE = 690, 9999
MASS_STEP = 0.05
STEP = 2
REPEATS = 4
ZERO_BAND = np.float32(0.025)

f32 = np.float32


def peak_value(i):
    """The simulated spectrum's value of table entry i (20 entries per AMU)."""
    x = f32(f32(i) / f32(20.0))
    m = int(f32(x * f32(10.0)) + 0.5)
    d = abs(m - PEAK_TENTHS)
    if d > 2:
        return f32(0.0)
    share = f32(math.sqrt(f32(f32(3 - d) / f32(3.0))))
    return f32(float(share) * 100.0 * PEAK_ABUNDANCE)


def dac(mass):
    return int(math.floor(float(f32(mass)) / MASS_STEP + 0.5))


LO, HI = f32(CALIBRANT - 5.0), f32(CALIBRANT + 5.0)
CODES = list(range(dac(LO), dac(HI) + 1, STEP))  # the record's points, in rising mass
TABLE = {i: peak_value(i) for i in range(dac(LO) - 40, dac(HI) + 40)}


def table_at(position):
    base = math.floor(position)
    fraction = position - base
    low = float(TABLE.get(base, 0.0))
    if fraction == 0.0:
        return low
    return low + (float(TABLE.get(base + 1, 0.0)) - low) * fraction


def lag_amu(coefs, rate):
    return (coefs[2] * rate + coefs[1]) * rate + coefs[0]


def profile(rate, direction, coefs):
    """The record's abundances: each point the repeats' mean of the value where the axis is."""
    # The range's words as the engine reads them: microseconds per sample in single precision.
    usec = f32(1.0 / ((1.0 / MASS_STEP) * (1.0 / STEP) * rate * 1e-6))
    engine_rate = 1e6 / float(usec) * STEP * float(f32(MASS_STEP))
    behind = lag_amu(coefs, engine_rate) / float(f32(MASS_STEP))
    out = []
    for code in CODES:
        value = f32(table_at(code - direction * behind))
        total = f32(0.0)
        for _ in range(REPEATS):
            total = f32(total + value)
        mean = f32(float(total) / REPEATS)
        out.append(int(float(mean)))  # whole counts
    return out


def apex_mass(a, start, end):
    count = len(a)
    m = int(np.argmax(np.array(a, dtype=np.uint64)))  # the first of equal largest
    half = f32(float(f32(a[m])) / 2.0)
    if m == 0 or m == count - 1:
        raise ValueError("apex at an edge")
    j = m - 1
    while j != 0 and f32(a[j]) > half:
        j -= 1
    k = m + 1
    while k < count - 1 and f32(a[k]) > half:
        k += 1
    if j == 0 or k == count - 1:
        raise ValueError("half-height point not acquired")
    xl = f32(f32(j) + f32(half - f32(a[j])) / f32(a[j + 1] - a[j]))
    xr = f32(f32(k) - f32(half - f32(a[k])) / f32(a[k - 1] - a[k]))
    p = (float(xl) + float(xr)) / 2.0
    return f32(float(start) + (p / count) * float(f32(end - start)))


def coefficients(rates, direction, coefs):
    start = f32(CODES[0] * float(f32(MASS_STEP)))
    end = f32(CODES[-1] * float(f32(MASS_STEP)))
    lags = np.array([f32(f32(CALIBRANT) - apex_mass(profile(r, direction, coefs), start, end))
                     for r in rates], dtype=np.float32)
    extreme = lags.max() if direction > 0 else lags.min()
    lags = (lags - extreme).astype(np.float32)
    lags[np.abs(lags) < ZERO_BAND] = 0.0
    fit = np.polyfit(np.array(rates, dtype=np.float64), lags.astype(np.float64), 2)
    return [float(fit[2]), float(fit[1]), float(fit[0])]


def header_text():
    lines = [
        "// Generated by tools/reference/lag_reference.py: the mass-axis lag calibration's",
        "// expected coefficients (c0, c1, c2) for the injected lags, per family. Do not edit.",
        "#pragma once",
        "",
        "namespace lag_reference {",
        "",
        "// The engine model's description keys engine.lag.up and engine.lag.down.",
        'constexpr const char* kLagUp = "%s";' % ", ".join(repr(c) for c in LAG_UP),
        'constexpr const char* kLagDown = "%s";' % ", ".join(repr(c) for c in LAG_DOWN),
        "",
        "struct Family {",
        "  const char* name;",
        "  double rates[20];",
        "  double up[3];",
        "  double down[3];",
        "};",
        "",
    ]
    for name in ("heron", "quill"):
        rates = RATES[name]
        up = coefficients(rates, +1, LAG_UP)
        down = coefficients(rates, -1, LAG_DOWN)
        lines.append("constexpr Family k%s = {" % name.capitalize())
        lines.append('    "%s",' % name)
        lines.append("    {%s}," % ", ".join("%d" % r for r in rates))
        lines.append("    {%s}," % ", ".join("%.17g" % c for c in up))
        lines.append("    {%s}};" % ", ".join("%.17g" % c for c in down))
        lines.append("")
    lines.append("}  // namespace lag_reference")
    return "\n".join(lines) + "\n"


def main():
    text = header_text()
    if "--check" in sys.argv[1:]:
        if not HEADER.exists() or HEADER.read_text() != text:
            print("%s differs from what %s makes" % (HEADER, __file__))
            return 1
        return 0
    HEADER.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
