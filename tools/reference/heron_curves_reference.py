#!/usr/bin/env python3
"""Reference values of the Heron family's conversion curves, computed from their written rules
with Python's own math (IEEE 754 double precision), independently of the firmware.

Writes tests/firmware/models/heron_curves_reference.h and heron_gas_reference.h (the desolvation
gas's flow curve) (checked in, so the build needs no Python):
one row per case with the curve, its coefficients, the input and the expected output, printed
with seventeen significant digits so that they round-trip. Each section below is one family of
curves; a section adds its rows to CASES.

Run from the repository root: python3 tools/reference/heron_curves_reference.py
With --check it writes nothing and exits 1 when the checked-in header differs.
"""
import math
import pathlib
import struct
import sys

EMUL_MAX = 3000.0
DEFAULT_K = (8.9, -65.0, 0.0)  # emvgain0..2 at their start-up values

CASES = []  # (curve, name, k0, k1, k2, input, expected)


def case(curve, name, k, x, y):
    CASES.append((curve, name, k[0], k[1], k[2], x, y))


# ---- electron-multiplier gain: "NEW" curve, g = e^k1 * V^k0 --------------------------------------

def new_volts_to_gain(v, k):
    if v <= 0:
        return 0.0
    return math.exp(k[0] * math.log(v) + k[1])


def new_gain_to_volts(g, k):
    """(volts, clipped)"""
    if g <= 0 or k[0] == 0:
        return 0.0, False
    v = math.exp((math.log(g) - k[1]) / k[0])
    return (EMUL_MAX, True) if v > EMUL_MAX else (v, False)


DEFAULT_GAIN = new_volts_to_gain(1200.0, DEFAULT_K)
for v in (1200.0, 500.0, 2999.0, 0.0, -5.0):
    case("NEW_V2G", "volts %g" % v, DEFAULT_K, v, new_volts_to_gain(v, DEFAULT_K))
for g in (DEFAULT_GAIN, 1e-4, 1000.0, 0.0, -1.0):
    case("NEW_G2V", "gain %r" % g, DEFAULT_K, g, new_gain_to_volts(g, DEFAULT_K)[0])
case("NEW_G2V", "k0 zero", (0.0, -65.0, 0.0), 1.0, new_gain_to_volts(1.0, (0.0, -65.0, 0.0))[0])


# ---- electron-multiplier gain: "OLD" curve, ln g = k0 + k1 V + k2 V^2 ----------------------------

def old_volts_to_gain(v, k):
    if v <= 0:
        return 0.0
    return math.exp((k[0] + k[1] * v) + (k[2] * v) * v)


def ok(r):
    return 0.0 <= r <= EMUL_MAX


def old_gain_to_volts(g, k):
    k0, k1, k2 = k
    if g <= 0:
        return 0.0
    t = k0 - math.log(g)
    if k2 == 0:  # the linear curve: one root, the same acceptance
        if k1 == 0:
            return 0.0
        r = -t / k1
        return r if ok(r) else (EMUL_MAX if r > EMUL_MAX else 0.0)
    d = k1 * k1 - 4 * k2 * t
    if d < 0:
        return 0.0
    r1 = (-k1 + math.sqrt(d)) / (2 * k2)
    r2 = (-k1 - math.sqrt(d)) / (2 * k2)
    if ok(r1):
        return min(r1, r2) if ok(r2) else r1
    if ok(r2):
        return r2
    if r1 < 0 and r2 < 0:
        return 0.0
    return EMUL_MAX


ROOTS_K = (2.0, 0.002, 0.0000005)  # roots 1000 and -5000 for g = e^4.5
case("OLD_V2G", "volts 1000 k=(2,0.002,5e-7)", ROOTS_K, 1000.0, old_volts_to_gain(1000.0, ROOTS_K))
case("OLD_V2G", "volts 0", DEFAULT_K, 0.0, old_volts_to_gain(0.0, DEFAULT_K))
case("OLD_G2V", "gain e^4.5 k=(2,0.002,5e-7)", ROOTS_K, math.exp(4.5),
     old_gain_to_volts(math.exp(4.5), ROOTS_K))
case("OLD_G2V", "gain 0", ROOTS_K, 0.0, old_gain_to_volts(0.0, ROOTS_K))
# Coefficients whose two roots for g = 1 are where the name says.
for name, k in (("roots 1000 and 2000: the smaller", (2.0, -0.003, 1e-6)),
                ("roots 4000 and 5000: above", (20.0, -0.009, 1e-6)),
                ("roots -1000 and -2000: below", (2.0, 0.003, 1e-6)),
                ("roots -1000 and 4000: across", (-4.0, -0.003, 1e-6)),
                ("no real root", (2.0, 0.0, 1e-6))):
    case("OLD_G2V", name, k, 1.0, old_gain_to_volts(1.0, k))
# No second-order term: the linear equation.
LINEAR_K = (-1.0, 0.002, 0.0)
for g, name in ((math.e, "linear 1000 V"), (math.exp(9.0), "linear above"),
                (math.exp(-3.0), "linear below")):
    case("OLD_G2V", name, LINEAR_K, g, old_gain_to_volts(g, LINEAR_K))
case("OLD_G2V", "flat curve", (1.0, 0.0, 0.0), 2.0, old_gain_to_volts(2.0, (1.0, 0.0, 0.0)))


# ---- mass DAC: DAC = max(mass / 0.05 - masos, 0) / (1 + masgs / 65536), rounded ------------------

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def amu_to_dac(mass, masgs, masos):
    x = max(f32(mass) / 0.05 - masos, 0.0)
    y = x / (1.0 + masgs / 65536.0)
    return float(int(y + 0.5)) if y < 65535.0 else 65535.0


for mass, gs, os_ in ((2000.0, 0, 0), (50.5, 0, 0), (1000.0, 655, -20), (3276.7, 0, 0),
                      (3300.0, 0, 0)):
    case("MASS_A2D", "mass %g gs %d os %d" % (mass, gs, os_), (gs, os_, 0.0), mass,
         amu_to_dac(mass, gs, os_))


# ---- desolvation gas: flow (L/min) from pressure (PSIG) and back ---------------------------------
# The supply's flow curve: a quadratic below 10 PSIG, a line up to 50.05 PSIG, 13.5 L/min above;
# the inverse solves the quadratic and takes the root nearer the flow. Written to their own header,
# tests/firmware/models/heron_gas_reference.h.

GAS_CASES = []  # (curve, name, input, expected)

def dgas_psig_to_lpm(p):
    if p <= 0:
        return 0.0
    if p < 10.0:
        return 0.1216780926894403 + 0.6516182177507226 * p - 0.0218583358280659 * p * p
    if p < 50.05:
        return 0.223 * p + 2.33
    return 13.5


def dgas_lpm_to_psig(f):
    if f <= 0:
        return 0.0
    if f < 4.56:
        d = 0.42460630170462815 - (-0.0874333433122636) * (0.1216780926894403 - f)
        if d < 0:
            return 0.0
        r1 = (-0.6516182177507226 - math.sqrt(d)) / (-0.0437166716561318)
        r2 = (-0.6516182177507226 + math.sqrt(d)) / (-0.0437166716561318)
        r = r1 if abs(r1 - f) <= abs(r2 - f) else r2
        return 0.0 if r < 0 else r
    if f < 13.49115:
        return (f - 2.33) / 0.223
    return 50.0


for p, name in ((-1.0, "negative"), (0.0, "zero"), (1.0, "quadratic"), (9.999999, "below 10"),
                (math.nextafter(10.0, 0.0), "just below 10"), (10.0, "10: the line"),
                (25.0, "line"), (50.04, "end of the line"), (50.05, "50.05: the top"),
                (400.0, "above")):
    GAS_CASES.append(("DGAS_P2F", "psig %r %s" % (p, name), p, dgas_psig_to_lpm(p)))
for f, name in ((-2.0, "negative"), (0.0, "zero"), (0.1, "negative root"), (0.5, "quadratic"),
                (3.0, "the default flow"), (4.4, "quadratic top"), (4.56, "4.56: the line"),
                (7.905, "line"), (13.4911, "end of the line"), (13.49115, "13.49115: the top"),
                (20.0, "above")):
    GAS_CASES.append(("DGAS_F2P", "lpm %r %s" % (f, name), f, dgas_lpm_to_psig(f)))
# The flow's 3.0 L/min default gives the pressure zone's default.
assert dgas_lpm_to_psig(3.0) == 5.392717483540924
# Round trips within each segment.
for f in (0.5, 3.0, 4.4, 7.905, 13.0):
    assert abs(dgas_psig_to_lpm(dgas_lpm_to_psig(f)) - f) < 1e-12, f


# ---- output ------------------------------------------------------------------------------------

def render():
    curves = sorted({c[0] for c in CASES})
    out = ["// Generated by tools/reference/heron_curves_reference.py; do not edit.\n",
           "#pragma once\n\n",
           "#include <cstdint>\n\n",
           "namespace heronref {\n\n",
           "enum Curve : uint16_t { %s };\n\n" % ", ".join(curves),
           "struct CurveCase {\n  Curve curve;\n  const char* name;\n",
           "  double k0, k1, k2;  // coefficients (MASS_A2D: masgs, masos)\n",
           "  double input;\n  double expected;\n};\n\n",
           "inline constexpr CurveCase curveCases[] = {\n"]
    for c in CASES:
        out.append("    {%s, \"%s\", %s, %s, %s, %s, %s},\n" %
                   (c[0], c[1], *("%.17g" % v for v in c[2:])))
    out.append("};\n\n}  // namespace heronref\n")
    return "".join(out)


def render_gas():
    out = ["// Generated by tools/reference/heron_curves_reference.py; do not edit.\n",
           "#pragma once\n\n",
           "namespace heronref {\n\n",
           "enum GasCurve { DGAS_P2F, DGAS_F2P };\n\n",
           "struct GasCase {\n  GasCurve curve;\n  const char* name;\n",
           "  double input;\n  double expected;\n};\n\n",
           "inline constexpr GasCase gasCases[] = {\n"]
    for c in GAS_CASES:
        out.append("    {%s, \"%s\", %s, %s},\n" % (c[0], c[1], *("%.17g" % v for v in c[2:])))
    out.append("};\n\n}  // namespace heronref\n")
    return "".join(out)


def main():
    models = pathlib.Path(__file__).resolve().parents[2] / "tests/firmware/models"
    outputs = ((models / "heron_curves_reference.h", render()),
               (models / "heron_gas_reference.h", render_gas()))
    if "--check" in sys.argv[1:]:
        sys.exit(0 if all(p.exists() and p.read_text() == t for p, t in outputs) else 1)
    for path, text in outputs:
        path.write_text(text)


if __name__ == "__main__":
    main()
