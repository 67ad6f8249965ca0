#!/usr/bin/env python3
"""Golden dumps of the acquisition recipe fills (scan, selected ion, profile, capture), computed
from the fills' written rules with IEEE 754 single precision where the recipe stores a value
(struct), independently of the firmware.

Writes tests/firmware/control/acq_recipe_reference.h (checked in, so the build needs no Python):
every case's inputs (model, parameters, arguments), the inputs the acquisition engine derives
(listed below; the test asserts each against the engine's own function before it compares), and
the expected block as one "name = value" line per field in record order, floats printed with
nine significant digits so that they round-trip.

Run from the repository root: python3 tools/reference/acq_recipe_reference.py
With --check it writes nothing and exits 1 when the checked-in header differs.
"""
import math
import pathlib
import struct
import sys

# ---- inputs the acquisition engine derives ------------------------------------------------------
# The shortest sample period a range may have, µs (AEAcqRangeMinUsecPerTic).
MIN_USEC_PER_TIC = 16.0
# The mass filter's half width, AMU, by (the signal's coefficient count, |k| DAC steps): half the
# count (rounded down) times |k| mass steps (AEFilterHalfWidth).
FILTER_HALF_WIDTH = {
    (1, 1): 0.0, (1, 2): 0.0, (1, 3): 0.0,
    (5, 1): 0.1, (5, 2): 0.2, (5, 3): 0.3,
    (7, 1): 0.15, (7, 3): 0.45,
}
# The dynamic mass offset, AMU (AEDynamicMassOffsetAMU): the polynomial of "malu0".."malu2"
# (upward) or "mald0".."mald2" (downward) in the scan rate. Every case sets the constant terms
# below and no rate terms, except the cases listed after them; a stationary range (step 0) and a
# selected-ion block have none.
OFFSET_UP = 0.125       # malu0
OFFSET_DOWN = 1.5       # mald0 (the model's default)
RATE_TERM_MALU1 = 2.0 ** -12
OFFSET_BY_CASE = {
    # 0.125 + 2^-12 x rate; rate = 10^6 / usecPerTic x |k| x massStep / samples
    "scan_rate_offset_quill": [1.65087890625],   # 16 µs, k 2: 6250 AMU/s
    "scan_rate_offset_heron": [1.1015625],       # 25 µs, k 2: 4000 AMU/s
}
# The time of one pass over a dithered ion's window, µs (EstimatedRangeRetraceAcqTime): (the
# window's DAC steps / |step| + 1) x |samples| x usecPerTic.
PASS_BY_CASE = {
    "sim_dithered_quill": [48.0, 48.0, 48.0],    # 2 DAC steps, 16 µs
    "sim_dithered_heron": [75.0, 75.0, 75.0],    # 2 DAC steps, 25 µs
}

# ---- the test model ----------------------------------------------------------------------------
MASS_STEP = 0.05
OLD_USEC_PER_TIC = 100.0
MODELS = {3: {"family": "quill", "maxMass": 800.0}, 6: {"family": "heron", "maxMass": 1000.0}}
# "massdac" settles in 0.014 s plus 1e-7 s per DAC step over its 0..65535 range.
MASSDAC_FIXED = 0.014
MASSDAC_PER_STEP = 0.0000001
MASSDAC_SPAN = 65535.0
# The parameters' start-up values; "abung" is signal-specific.
PARM_DEFAULTS = {"abung": 1.0, "base0": 0.0, "base1": 0.0, "base2": 0.0, "base3": 0.0,
                 "burst": 0.0, "tburst": 0.0, "mald0": 1.5}
SIGNAL_SPECIFIC = {"abung"}
# Speeds (AMU/s) by log-amplifier version, samples per step 1, 2, 4 ... 128.
SPEED_SAMPLES = [1, 2, 4, 8, 16, 32, 64, 128]
SPEEDS = {
    ("quill", "scan"): [[2500, 1226, 791, 472, 263, 137, 71, 36],
                        [6250, 3125, 1562.5, 781.25, 390.625, 195.3125, 97.65625, 48.828125]],
    ("quill", "profile"): [[746, 362, 240, 140, 76, 40, 20, 11],
                           [6250, 3125, 1562.5, 781.25, 390.625, 195.3125, 97.65625, 48.828125]],
    ("heron", "scan"): [[3000, 1500, 750, 375, 187.5, 93.75, 46.875, 23.4375],
                        [4000, 2000, 1000, 500, 250, 125, 62.5, 31.25]],
}
SPEEDS[("heron", "profile")] = SPEEDS[("heron", "scan")]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def trunc_i16(x):
    v = int(math.trunc(x)) & 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


# ---- the mass axis -------------------------------------------------------------------------------
def amu_to_dac(mass, g, o):
    x = f32(mass) / MASS_STEP - o
    if x < 0.0:
        x = 0.0
    y = x / (1.0 + g / 65536.0)
    return int(y + 0.5) if y < 65535.0 else 0xFFFF


def dac_to_amu(dac, g, o):
    return f32((dac * (1.0 + g / 65536.0) + o) * MASS_STEP)


class Env:
    """One case's instrument: model, calibration parameters, other parameters."""

    def __init__(self, case):
        self.model = MODELS[case["model"]]
        self.max_mass = self.model["maxMass"]
        self.quill = self.model["family"] == "quill"
        self.masgs_parm = case["masgsParm"]
        self.masos_parm = case["masosParm"]
        self.G = trunc_i16(self.masgs_parm)   # what the "mass" alias converts with
        self.O = trunc_i16(self.masos_parm)
        self.parms = dict(PARM_DEFAULTS)
        self.slots = {}
        for name, value, slot in case["parms"]:
            if name in SIGNAL_SPECIFIC:
                self.slots[(name, slot)] = value
            else:
                self.parms[name] = value
        self.log_amp = case["logAmpVersion"]
        self.data_format = case["dataFormat"]
        self.sim_const = case["simConst"]
        self.not_lens_ramping = case["notLensRamping"]
        self.fake = case["fakeData"]
        self.fixed = f32(case["fixedUsecPerTic"])
        self.axis_dac = case["axisDac"]

    def parm(self, name, signal):
        if name in SIGNAL_SPECIFIC:
            return self.slots.get((name, signal), PARM_DEFAULTS[name])
        return self.parms.get(name)

    def lowest(self):
        return f32((self.masos_parm + 3.0) / 20.0)

    def highest(self):
        return f32(self.max_mass)

    def attainable(self, mass):
        return self.lowest() <= f32(mass) <= self.highest()

    # Settling of the "mass" alias for a change in AMU: the size of the change converted to DAC
    # steps as the alias converts a value, then the DAC's fixed time plus its time per step.
    def delay_for_change(self, change):
        base = float(amu_to_dac(abs(f32(change)), self.G, self.O)) - float(amu_to_dac(0.0, self.G, self.O))
        steps = 0.0
        if base != 0.0:
            c = min(abs(base), MASSDAC_SPAN)
            c = max(c, 1.0)
            steps = math.trunc(c / 1.0 + 0.5)
        us = math.trunc((MASSDAC_FIXED + steps * MASSDAC_PER_STEP) * 1000000.0)
        return 0 if not us > 0 else min(int(us), 0xFFFFFFFF)

    def settle(self, frm, to):
        return self.delay_for_change(f32(to) - f32(frm))

    def delay_to_reach(self, mass):
        return self.delay_for_change(f32(mass) - dac_to_amu(self.axis_dac, self.G, self.O))

    def clip(self, mass, step, g, o):
        margin = abs(step) * 10.0 * MASS_STEP
        low = self.lowest() - margin
        low = max(low, dac_to_amu(0, g, o))
        high = self.highest() + margin
        high = min(high, dac_to_amu(0xFFFF, g, o))
        m = f32(mass)
        if m < low:
            return f32(low)
        if m > high:
            return f32(high)
        return m

    def power_of_two(self, name, signal, otherwise):
        value = self.parm(name, signal)
        if value is None:
            return otherwise
        v = int(math.trunc(value)) & 0xFFFF
        return f32(2.0 ** v) if v <= 30 else otherwise

    # ---- sample periods --------------------------------------------------------------------------
    def speed(self, index, code):
        index = min(index, 7)
        kind = "profile" if (code == 2 and self.quill) else "scan"
        row = 0 if self.log_amp == 0 else 1
        return f32(SPEEDS[(self.model["family"], kind)][row][index])

    def original_amu_per_second(self, n, code):
        if n <= 1:
            return self.speed(0, code)
        if n > 128:
            return f32(128.0 / n * self.speed(7, code))
        i = next(i for i in range(7) if SPEED_SAMPLES[i] < n <= SPEED_SAMPLES[i + 1])
        if n == SPEED_SAMPLES[i + 1]:
            return self.speed(i + 1, code)
        a, b = self.speed(i, code), self.speed(i + 1, code)
        fa = 1.0 / (a * SPEED_SAMPLES[i])
        fb = 1.0 / (b * SPEED_SAMPLES[i + 1])
        if abs(fa - fb) < 0.1:
            return f32(1.0 / (fa * n))
        return f32(a + (n - SPEED_SAMPLES[i]) / (SPEED_SAMPLES[i + 1] - SPEED_SAMPLES[i]) * (b - a))

    def set_sample_rates(self, block, count, code):
        for r in block["ranges"][:count]:
            least = MIN_USEC_PER_TIC
            if self.fixed > 0.0:
                assert self.fixed >= least
                r["usecPerTic"] = self.fixed
            elif r["step"] == 0:
                r["usecPerTic"] = f32(OLD_USEC_PER_TIC) if OLD_USEC_PER_TIC > least else least
            else:
                s = abs(r["samples"]) or 1
                aps = self.original_amu_per_second(r["samples"], code)
                t = 2.0 * MASS_STEP * 1000000.0 / (aps * s)
                r["usecPerTic"] = f32(t) if t > least else least


# ---- the fills -----------------------------------------------------------------------------------
CEILING = 0x7FFFFFFF


def dac_step_count(x):
    if math.isnan(x) or x < 1.0:
        return 1
    return min(int(x), 32767)


def signal_fields(env, signal, code, lows, highs, baselines):
    n = len(lows)
    return {
        "signal": signal, "code": code,
        "flybackDelay": env.settle(lows[n - 1], highs[0]) if n else 0, "reserved": 0,
        "abundanceGain": f32(env.parm("abung", signal)),
        "baseline": [f32(env.parm("base%d" % b, signal)) if baselines else 0.0 for b in range(4)],
        "timeBurst": env.power_of_two("tburst", signal, 0.0),
        "nRanges": n, "ranges": [],
    }


def range_edges(env, r, low, high, prev_low, prev_high, k, hw, g, o):
    if k >= 0:
        r["startMass"], r["endMass"] = f32(low), f32(high)
        r["moveDelay"] = env.settle(prev_high, low)
        r["retraceDelay"] = env.settle(high, low)
        r["filterStartMass"] = env.clip(low - hw, k, g, o)
        r["preStartMass"] = env.clip(r["filterStartMass"] - 2.0, k, g, o)
        r["filterEndMass"] = env.clip(high + hw + 2.0, k, g, o)
    else:
        r["startMass"], r["endMass"] = f32(high), f32(low)
        r["moveDelay"] = env.settle(prev_low, high)
        r["retraceDelay"] = env.settle(low, high)
        r["filterStartMass"] = env.clip(high + hw, k, g, o)
        r["preStartMass"] = env.clip(r["filterStartMass"] + 2.0, k, g, o)
        r["filterEndMass"] = env.clip(low - hw - 2.0, k, g, o)
    r["postEndMass"] = env.clip(r["filterEndMass"], k, g, o)


def range_points(r, k, g, o):
    d = abs(amu_to_dac(r["startMass"], g, o) - amu_to_dac(r["endMass"], g, o))
    return (d - 1 + abs(k)) // abs(k) + 1


def link_next_starts(block):
    rs = block["ranges"]
    for i, r in enumerate(rs):
        r["nextStartMass"] = rs[(i + 1) % len(rs)]["preStartMass"]


def offsets(case, block, direction_of):
    """The engine's dynamic mass offsets of the filled ranges (listed above)."""
    if case["name"] in OFFSET_BY_CASE:
        return OFFSET_BY_CASE[case["name"]]
    out = []
    for r in block["ranges"]:
        d = direction_of(r)
        out.append(0.0 if d == 0 else (OFFSET_UP if d > 0 else OFFSET_DOWN))
    return out


def new_range():
    return {}


def scan_fill(case, env, engine):
    g, o, sig = case["masgs"], case["masos"], case["signal"]
    lows, highs, step = case["lows"], case["highs"], case["step"]
    for lo, hi in zip(lows, highs):
        assert env.attainable(lo) and env.attainable(hi), case["name"]
    block = signal_fields(env, sig, case["code"], lows, highs, True)
    k = dac_step_count(abs(step) / MASS_STEP + 0.5)
    if step < 0.0:
        k = -k
    hw = f32(FILTER_HALF_WIDTH[(case["filterCoefs"], abs(k))])
    n = len(lows)
    for i in range(n):
        r = {"step": k, "nAverage": case["nAverage"], "rangeIndex": 0, "repeatCount": 1,
             "samples": case["samples"]}
        p = n - 1 if i == 0 else i - 1
        range_edges(env, r, lows[i], highs[i], lows[p], highs[p], k, hw, g, o)
        r["threshold"] = case["thresholds"][i]
        r["burst"] = env.power_of_two("burst", sig, 0.0)
        r["dataFlagA"] = r["dataFlagB"] = case["dataFlag"]
        r["peakDetect"] = 0 if case["raw"] else case["peakType"]
        r["ceiling"] = CEILING
        pts = range_points(r, k, g, o)
        if not case["raw"]:
            pts = pts // 2 + 1 if case["peakType"] == 1 else pts // 4 + 1
        assert pts <= (32762 if env.data_format == 1 and case["code"] != 7 else 0xFFFF)
        r["nPoints"] = pts
        block["ranges"].append(r)
        engine["k"].append(k)
        engine["halfWidth"].append(hw)
    link_next_starts(block)
    env.set_sample_rates(block, n, case["code"])
    offs = [0.0] * n if env.fake else offsets(case, block, lambda r: r["step"])
    for r, v in zip(block["ranges"], offs):
        r["dynamicMassOffset"] = f32(v)
    engine["offset"] = [f32(v) for v in offsets(case, block, lambda r: r["step"])]
    return block


def sim_fill(case, env, engine):
    g, o, sig = case["masgs"], case["masos"], case["signal"]
    ions, dither = case["ions"], case["dither"]
    for m, _ in ions:
        assert env.attainable(m)
    n = len(ions)
    block = signal_fields(env, sig, 3, [], [], False)
    block["abundanceGain"] = f32(env.parm("abung", sig))
    if env.not_lens_ramping:
        block["abundanceGain"] = f32(block["abundanceGain"] * 2.0 ** env.sim_const)
    block["flybackDelay"] = env.settle(ions[n - 1][0], ions[0][0])
    block["nRanges"] = n
    h = (dither // 2) * MASS_STEP
    for i, (mass, _) in enumerate(ions):
        nxt = ions[(i + 1) % n][0]
        r = {"nAverage": 1, "rangeIndex": 0, "repeatCount": 1, "samples": 1,
             "moveDelay": env.settle(ions[i - 1][0], mass), "retraceDelay": 0,
             "startMass": f32(mass), "endMass": f32(mass)}
        if dither > 0:
            r["step"] = -1
            r["preStartMass"] = r["filterStartMass"] = env.clip(f32(mass) + h, -1, g, o)
            r["filterEndMass"] = r["postEndMass"] = env.clip(f32(mass) - h, -1, g, o)
            r["nextStartMass"] = env.clip(f32(nxt) + h, -1, g, o)
        else:
            r["step"] = 0
            for e in ("preStartMass", "filterStartMass", "filterEndMass", "postEndMass"):
                r[e] = f32(mass)
            r["nextStartMass"] = f32(nxt)
        r.update({"threshold": 0, "burst": 0.0, "dataFlagA": 1 if dither > 0 else 0,
                  "dataFlagB": 1, "peakDetect": 0, "ceiling": CEILING, "nPoints": n})
        block["ranges"].append(r)
    if dither > 0:
        rs = block["ranges"]
        for a in range(n):
            for b in range(n):
                if a != b:
                    lo, hi = rs[a]["postEndMass"], rs[a]["preStartMass"]
                    assert not (lo <= rs[b]["preStartMass"] <= hi or lo <= rs[b]["postEndMass"] <= hi)
    env.set_sample_rates(block, n, 3)
    engine["offset"] = [0.0] * n
    for r in block["ranges"]:
        r["dynamicMassOffset"] = 0.0
    passes = PASS_BY_CASE.get(case["name"], [])
    engine["pass"] = passes
    for i, (r, (_, dwell)) in enumerate(zip(block["ranges"], ions)):
        w = f32(dwell) * 1000000.0
        if dither > 0:
            p = passes[i]
            count = math.trunc(w / p)
            r["repeatCount"] = count if count >= 1 else 1
            if p * r["repeatCount"] + p <= w:
                r["repeatCount"] += 1
        else:
            count = math.trunc(w / r["usecPerTic"])
            r["samples"] = count if count >= 1 else 1
            r["samples"] -= 1 - 1   # the engine's abundance pipeline is one sample long
    return block


def prof_fill(case, env, engine):
    g, o, sig = case["masgs"], case["masos"], case["signal"]
    lows, highs, step = list(case["lows"]), list(case["highs"]), case["step"]
    for lo, hi in zip(lows, highs):
        assert env.attainable(lo) and env.attainable(hi)
    block = signal_fields(env, sig, 2, lows, highs, False)
    n = len(lows)
    for i in range(n):
        s = amu_to_dac(highs[i], g, o) - amu_to_dac(lows[i], g, o)
        steps = 1.0 if highs[i] == lows[i] else s / (highs[i] - lows[i]) * abs(step) + 0.5
        size = dac_step_count(steps)
        k = -size if step < 0.0 else size
        if case["spanCorrection"]:
            e = (amu_to_dac(highs[i], 0, 0) - amu_to_dac(lows[i], 0, 0)) - s
            if e >= size:
                e -= e % size
                if k > 0:
                    highs[i] += e * MASS_STEP
                else:
                    lows[i] -= e * MASS_STEP
        hw = f32(FILTER_HALF_WIDTH[(case["filterCoefs"], size)])
        r = {"nAverage": case["nAverage"], "rangeIndex": i, "repeatCount": 1,
             "samples": case["samples"], "step": k}
        p = n - 1 if i == 0 else i - 1
        range_edges(env, r, lows[i], highs[i], lows[p], highs[p], k, hw, g, o)
        r["threshold"] = 0
        r["burst"] = env.power_of_two("burst", sig, -1.0)
        r["dataFlagA"] = r["dataFlagB"] = case["dataFlag"]
        r["peakDetect"] = 0
        r["ceiling"] = 0x7FFE00 if env.quill else CEILING
        r["nPoints"] = range_points(r, k, g, o)
        assert r["nPoints"] <= (32758 if env.data_format == 1 else 0xFFFF)
        block["ranges"].append(r)
        engine["k"].append(k)
        engine["halfWidth"].append(hw)
    link_next_starts(block)
    env.set_sample_rates(block, n, 1 if case["rateAsScan"] else 2)
    engine["offset"] = [f32(v) for v in offsets(case, block, lambda r: r["step"])]
    for r, v in zip(block["ranges"], engine["offset"]):
        r["dynamicMassOffset"] = v
    return block


def cap_fill(case, env, engine):
    sig, mass = case["signal"], case["mass"]
    assert env.attainable(mass)
    block = {"signal": sig, "code": 5, "abundanceGain": f32(env.parm("abung", sig)),
             "baseline": [0.0] * 4, "timeBurst": 0.0, "reserved": 0, "nRanges": 1}
    if case["delayMode"] == 1:
        wait = env.delay_to_reach(mass)
    else:
        us = math.trunc(f32(case["delay"]) * 1000000.0)
        wait = 0 if not us > 0 else min(int(us), 0xFFFFFFFF)
    block["flybackDelay"] = wait
    m = f32(mass)
    r = {"nAverage": 1, "rangeIndex": 0, "repeatCount": 1, "samples": -case["nPoints"], "step": 0,
         "moveDelay": wait, "retraceDelay": wait, "threshold": 0,
         "burst": env.power_of_two("burst", sig, -1.0), "dataFlagA": 0, "dataFlagB": 0,
         "peakDetect": 0, "ceiling": CEILING, "nPoints": case["nPoints"],
         "usecPerTic": f32(f32(case["period"]) * 1000000.0), "dynamicMassOffset": 0.0}
    for e in ("preStartMass", "filterStartMass", "startMass", "endMass", "filterEndMass",
              "postEndMass", "nextStartMass"):
        r[e] = m
    assert env.data_format != 1 or case["nPoints"] <= 32759
    block["ranges"] = [r]
    engine["offset"] = [0.0]
    return block


FILLS = {"GOLDEN_SCAN": scan_fill, "GOLDEN_SIM": sim_fill, "GOLDEN_PROFILE": prof_fill,
         "GOLDEN_CAPTURE": cap_fill}

# ---- the dump ----------------------------------------------------------------------------------
RANGE_FIELDS = [
    ("usecPerTic", "f"), ("nAverage", "i"), ("rangeIndex", "i"), ("moveDelay", "i"),
    ("retraceDelay", "i"), ("repeatCount", "i"), ("samples", "i"), ("step", "i"),
    ("preStartMass", "f"), ("filterStartMass", "f"), ("startMass", "f"), ("endMass", "f"),
    ("filterEndMass", "f"), ("postEndMass", "f"), ("nextStartMass", "f"),
    ("dynamicMassOffset", "f"), ("burst", "f"), ("dataFlagA", "i"), ("dataFlagB", "i"),
    ("peakDetect", "i"), ("threshold", "i"), ("ceiling", "i"), ("nPoints", "i"),
]


def value(v, kind):
    return "%.9g" % f32(v) if kind == "f" else "%d" % v


def dump_signal(block, prefix):
    lines = ["%ssignal = %d" % (prefix, block["signal"]), "%scode = %d" % (prefix, block["code"]),
             "%sflybackDelay = %d" % (prefix, block["flybackDelay"]),
             "%sreserved = %d" % (prefix, block["reserved"]),
             "%sabundanceGain = %s" % (prefix, value(block["abundanceGain"], "f"))]
    for b in range(4):
        lines.append("%sbaseline[%d] = %s" % (prefix, b, value(block["baseline"][b], "f")))
    lines.append("%stimeBurst = %s" % (prefix, value(block["timeBurst"], "f")))
    lines.append("%snRanges = %d" % (prefix, block["nRanges"]))
    for i, r in enumerate(block["ranges"]):
        for name, kind in RANGE_FIELDS:
            lines.append("%sranges[%d].%s = %s" % (prefix, i, name, value(r[name], kind)))
    return lines


# ---- the cases -----------------------------------------------------------------------------------
def case(name, kind, **fields):
    c = {"name": name, "kind": kind, "wholeRecipe": 0, "signal": 0, "masgs": 0, "masos": 0,
         "masgsParm": 0.0, "masosParm": 0.0, "logAmpVersion": 1, "dataFormat": 1, "simConst": 0,
         "notLensRamping": 1, "fakeData": 0, "fixedUsecPerTic": 0.0, "filterCoefs": 1,
         "axisDac": 200.0, "parms": [("malu0", OFFSET_UP, 0)], "lows": [], "highs": [],
         "step": 0.0, "nAverage": 1, "samples": 1, "thresholds": [], "raw": 0, "dataFlag": 0,
         "peakType": 1, "code": 1, "spanCorrection": 0, "rateAsScan": 0, "ions": [], "dither": 0,
         "mass": 0.0, "nPoints": 0, "period": 0.0, "delayMode": 0, "delay": 0.0}
    extra = fields.pop("extraParms", [])
    c.update(fields)
    c["parms"] = c["parms"] + extra
    return c


def base_cases(model):
    top = MODELS[model]["maxMass"]
    heron = model == 6
    # The calibration that takes 2 DAC steps off the 60 of 68..71 AMU.
    shrink = 2260
    return [
        # 50..550 AMU at 0.1 AMU: k 2, 10000 DAC steps, 5001 points; peak types 1 and 2.
        case("scan_up_worked", "GOLDEN_SCAN", lows=[50.0], highs=[550.0], step=0.1,
             thresholds=[100], dataFlag=1, peakType=1, filterCoefs=5, signal=1 if heron else 0),
        case("scan_down_worked", "GOLDEN_SCAN", lows=[50.0], highs=[550.0], step=-0.1,
             thresholds=[100], dataFlag=1, peakType=2, filterCoefs=5),
        # Two ranges each way with a calibration, 3 samples per step between the table's rows,
        # and the parameters that fill the signal fields.
        case("scan_two_ranges_up", "GOLDEN_SCAN", lows=[40.0, 100.0], highs=[60.0, 250.0],
             step=0.05, nAverage=3, samples=3, thresholds=[10, 20], peakType=1, filterCoefs=7,
             masgs=655, masos=10, masgsParm=655.0, masosParm=10.0, logAmpVersion=0,
             signal=3 if heron else 0,
             extraParms=[("abung", 2.5, 3 if heron else 0), ("base0", 1.25, 0),
                         ("base1", -2.0, 0), ("base2", 3.5, 0), ("base3", 0.75, 0),
                         ("burst", 3.0, 0), ("tburst", 4.0, 0)]),
        case("scan_two_ranges_down", "GOLDEN_SCAN", lows=[40.0, 100.0], highs=[60.0, 250.0],
             step=-0.15, nAverage=2, samples=3, thresholds=[7, 9], peakType=2, dataFlag=1,
             filterCoefs=7, masgs=655, masos=10, masgsParm=655.0, masosParm=10.0,
             logAmpVersion=0, extraParms=[("burst", 31.0, 0), ("tburst", 2.0, 0)]),
        # A raw scan with record code 7 through the one-signal recipe: the calibration halves
        # the DAC steps' size, so 10..800 AMU is 31600 steps.
        case("scan_raw_recipe", "GOLDEN_SCAN", wholeRecipe=1, lows=[10.0], highs=[800.0],
             step=0.05, samples=2, thresholds=[0], raw=1, peakType=2, code=7,
             masgs=-32768, masgsParm=-32768.0),
        # Edges clipped to the DAC at the low end and to the attainable masses widened by 10 x 3
        # mass steps at the high end.
        case("scan_edges_clipped", "GOLDEN_SCAN", lows=[1.0, top - 10.0], highs=[5.0, top],
             step=-0.15, thresholds=[1, 2], peakType=1, filterCoefs=5, masos=17, masosParm=17.0),
        case("scan_fixed_period", "GOLDEN_SCAN", lows=[100.0, 300.0], highs=[200.0, 310.0],
             step=0.1, samples=5, thresholds=[3, 4], peakType=2, fixedUsecPerTic=50.0),
        case("scan_fake_data", "GOLDEN_SCAN", lows=[100.0], highs=[200.0], step=-0.1,
             thresholds=[5], peakType=1, fakeData=3),
        case("scan_rate_offset", "GOLDEN_SCAN", lows=[100.0], highs=[200.0], step=0.1,
             thresholds=[5], peakType=1, extraParms=[("malu1", RATE_TERM_MALU1, 0)]),
        # Dithered over 2 DAC steps; the gain doubled by simConst 1 while no lens ramps.
        case("sim_dithered", "GOLDEN_SIM", ions=[(100.0, 0.01), (100.2, 0.02), (250.0, 0.005)],
             dither=2, simConst=1, signal=2 if heron else 0,
             extraParms=[("abung", 2.0, 2 if heron else 0), ("tburst", 3.0, 0),
                         ("burst", 5.0, 0)]),
        # Undithered, through the one-signal recipe, while a lens ramps (no simConst gain).
        case("sim_undithered_recipe", "GOLDEN_SIM", wholeRecipe=1,
             ions=[(100.0, 0.1), (69.0, 0.05), (502.0, 0.0)], simConst=3, notLensRamping=0,
             masosParm=4.0, extraParms=[("abung", 1.5, 0)]),
        # 68..71 AMU at 0.05 AMU: 60 DAC steps, k 1, 61 points.
        case("prof_worked_recipe", "GOLDEN_PROFILE", wholeRecipe=1, lows=[68.0], highs=[71.0],
             step=0.05, samples=1, dataFlag=1, filterCoefs=5,
             extraParms=[("base0", 9.0, 0), ("burst", 2.0, 0)]),
        # The calibration shrinks the span to 58 steps; span correction adds the 2 back.
        case("prof_span_up", "GOLDEN_PROFILE", lows=[68.0], highs=[71.0], step=0.05,
             spanCorrection=1, masgs=shrink, masgsParm=float(shrink), filterCoefs=5,
             signal=1 if heron else 0),
        case("prof_span_down", "GOLDEN_PROFILE", lows=[68.0, 150.0], highs=[71.0, 160.0],
             step=-0.05, nAverage=4, samples=2, spanCorrection=1, masgs=shrink,
             masgsParm=float(shrink)),
        # A calibration that widens the span: nothing to make up, the ranges stay.
        case("prof_span_widened", "GOLDEN_PROFILE", lows=[68.0], highs=[71.0], step=0.05,
             spanCorrection=1, masgs=-shrink, masgsParm=-float(shrink)),
        # The original speeds of the first log amplifier: scan speed and profile speed differ on
        # the Quill family.
        case("prof_rate_as_scan", "GOLDEN_PROFILE", lows=[300.0], highs=[320.0], step=0.1,
             samples=2, rateAsScan=1, logAmpVersion=0,
             extraParms=[("burst", 31.0, 0), ("tburst", 5.0, 0)]),
        case("prof_rate_as_profile", "GOLDEN_PROFILE", lows=[300.0], highs=[320.0], step=0.1,
             samples=2, rateAsScan=0, logAmpVersion=0,
             extraParms=[("burst", 31.0, 0), ("tburst", 5.0, 0)]),
        case("prof_tiny_step", "GOLDEN_PROFILE", lows=[300.0], highs=[302.0], step=0.001),
        case("prof_equal_ends", "GOLDEN_PROFILE", lows=[123.45], highs=[123.45], step=-0.05),
        # 1200 points 200 µs apart after a given 0.5 s.
        case("cap_given_recipe", "GOLDEN_CAPTURE", wholeRecipe=1, mass=100.0, nPoints=1200,
             period=0.0002, delayMode=0, delay=0.5, extraParms=[("burst", 3.0, 0)]),
        # After the time the axis needs from 100 AMU (DAC 2000) to 350 AMU.
        case("cap_reach", "GOLDEN_CAPTURE", mass=350.0, nPoints=500, period=0.001, delayMode=1,
             delay=0.7, axisDac=2000.0, signal=3 if heron else 0,
             extraParms=[("abung", 4.0, 3 if heron else 0)]),
    ]


def cases():
    out = []
    for model in (3, 6):
        for c in base_cases(model):
            c["name"] = "%s_%s" % (c["name"], MODELS[model]["family"])
            c["model"] = model
            if c["wholeRecipe"]:  # the one-signal recipe takes its calibration from the parameters
                c["masgs"], c["masos"] = trunc_i16(c["masgsParm"]), trunc_i16(c["masosParm"])
            out.append(c)
    return out


# ---- the header ----------------------------------------------------------------------------------
def cfloat(x):
    return "%sf" % repr(f32(x)) if math.isfinite(x) else "0.0f"


def cdouble(x):
    return repr(float(x))


def clist(items, fmt):
    return "{" + ", ".join(fmt(x) for x in items) + "}"


def emit(c, block, engine, recipe_lines):
    f = []
    add = f.append
    add('.name = "%s"' % c["name"])
    add(".model = %d" % c["model"])
    add(".kind = %s" % c["kind"])
    add(".wholeRecipe = %d" % c["wholeRecipe"])
    add(".signal = %d" % c["signal"])
    add(".masgs = %d" % c["masgs"])
    add(".masos = %d" % c["masos"])
    add(".masgsParm = %s" % cdouble(c["masgsParm"]))
    add(".masosParm = %s" % cdouble(c["masosParm"]))
    add(".logAmpVersion = %d" % c["logAmpVersion"])
    add(".dataFormat = %d" % c["dataFormat"])
    add(".simConst = %d" % c["simConst"])
    add(".notLensRamping = %d" % c["notLensRamping"])
    add(".fakeData = %d" % c["fakeData"])
    add(".fixedUsecPerTic = %s" % cfloat(c["fixedUsecPerTic"]))
    add(".filterCoefs = %d" % c["filterCoefs"])
    add(".axisDac = %s" % cdouble(c["axisDac"]))
    add(".nParms = %d" % len(c["parms"]))
    add(".parms = " + clist(c["parms"], lambda p: '{"%s", %s, %d}' % (p[0], cdouble(p[1]), p[2])))
    add(".nRanges = %d" % len(c["lows"]))
    add(".lows = " + clist(c["lows"], cdouble))
    add(".highs = " + clist(c["highs"], cdouble))
    add(".step = %s" % cdouble(c["step"]))
    add(".nAverage = %d" % c["nAverage"])
    add(".samples = %d" % c["samples"])
    add(".thresholds = " + clist(c["thresholds"], lambda t: "%du" % t))
    add(".raw = %d" % c["raw"])
    add(".dataFlag = %d" % c["dataFlag"])
    add(".peakType = %d" % c["peakType"])
    add(".code = %d" % c["code"])
    add(".spanCorrection = %d" % c["spanCorrection"])
    add(".rateAsScan = %d" % c["rateAsScan"])
    add(".nIons = %d" % len(c["ions"]))
    add(".ions = " + clist(c["ions"], lambda i: "{%s, %s}" % (cfloat(i[0]), cfloat(i[1]))))
    add(".dither = %d" % c["dither"])
    add(".mass = %s" % cfloat(c["mass"]))
    add(".nPoints = %d" % c["nPoints"])
    add(".period = %s" % cfloat(c["period"]))
    add(".delayMode = %d" % c["delayMode"])
    add(".delay = %s" % cfloat(c["delay"]))
    add(".nEngine = %d" % len(block["ranges"]))
    add(".k = " + clist(engine["k"], str))
    add(".halfWidth = " + clist(engine["halfWidth"], cfloat))
    add(".offset = " + clist(engine["offset"], cfloat))
    add(".pass = " + clist(engine["pass"], cdouble))
    add(".minUsecPerTic = %s" % cfloat(MIN_USEC_PER_TIC))
    add('.golden = R"golden(%s\n)golden"' % "\n".join(recipe_lines))
    return "    {\n        " + ",\n        ".join(f) + ",\n    },"


HEADER = """// Generated by tools/reference/acq_recipe_reference.py (struct, single precision); do not edit.
#pragma once

#include <cstdint>

#include "firmware/control/acq_scan.h"

enum AcqGoldenKind : uint16_t { GOLDEN_SCAN, GOLDEN_SIM, GOLDEN_PROFILE, GOLDEN_CAPTURE };

struct AcqGoldenParm {
  const char* name;
  double value;
  uint16_t slot;
};

// One fill: the instrument (model, calibration and other parameters, configuration, the signal's
// mass filter coefficient count, the applied mass DAC), the fill's arguments, the inputs the
// engine derives (asserted against the engine), and the expected dump.
struct AcqGoldenCase {
  const char* name;
  uint16_t model;
  uint16_t kind;
  uint8_t wholeRecipe;  // through the one-signal recipe (signal 0, calibration from parameters)
  uint16_t signal;
  int16_t masgs, masos;
  double masgsParm, masosParm;
  uint16_t logAmpVersion, dataFormat, simConst;
  uint8_t notLensRamping;
  uint16_t fakeData;
  float fixedUsecPerTic;
  uint16_t filterCoefs;
  double axisDac;
  uint16_t nParms;
  AcqGoldenParm parms[12];
  uint16_t nRanges;
  double lows[31], highs[31], step;
  uint16_t nAverage, samples;
  uint32_t thresholds[31];
  uint8_t raw, dataFlag;
  uint16_t peakType, code;
  uint8_t spanCorrection, rateAsScan;
  uint16_t nIons;
  SimIon ions[30];
  uint16_t dither;
  float mass;
  uint16_t nPoints;
  float period;
  uint16_t delayMode;
  float delay;
  // Engine-derived inputs, per filled range: the DAC step and filter half width, the dynamic
  // mass offset, the pass time of a dithered ion (µs); the least sample period.
  uint16_t nEngine;
  int16_t k[31];
  float halfWidth[31];
  float offset[31];
  double pass[31];
  float minUsecPerTic;
  const char* golden;
};

inline const AcqGoldenCase ACQ_GOLDEN_CASES[] = {
"""


def render():
    parts = [HEADER]
    for c in cases():
        env = Env(c)
        engine = {"k": [], "halfWidth": [], "offset": [], "pass": []}
        block = FILLS[c["kind"]](c, env, engine)
        if c["wholeRecipe"]:
            lines = ["masgs = %d" % trunc_i16(c["masgsParm"]),
                     "masos = %d" % trunc_i16(c["masosParm"]), "nSignals = 1"]
            lines += dump_signal(block, "signals[0].")
        else:
            lines = dump_signal(block, "signal.")
        parts.append(emit(c, block, engine, lines) + "\n")
    parts.append("};\n")
    return "".join(parts)


def main():
    out = pathlib.Path(__file__).resolve().parents[2] / "tests/firmware/control/acq_recipe_reference.h"
    text = render()
    if "--check" in sys.argv[1:]:
        sys.exit(0 if out.exists() and out.read_text() == text else 1)
    out.write_text(text)


if __name__ == "__main__":
    main()
