#!/usr/bin/env python3
"""Writes and reads tune files with their own offset tables, independently of the program's code.

A tune file is the 3395-byte tune record, optionally followed by the 12532-byte peak-profile
block; every field is little-endian and packed (doubles at odd offsets included). The tables
below give each field's offset; nothing is taken from the C++ sources, so a test that has the
program write a file and this script read it (and the other way round) checks both.

    tune_record.py write FILE [--profile]
        Writes a record (and with --profile the peak-profile block) with distinctive values:
        kind 5, title "CONFIGURATION FILE", format 1130, description "written by tune_record.py",
        peak-profile kind 20 and size 12532; every other field n (counting the leaves of the
        tables in order from 0, each array element a leaf, each byte string one leaf, the
        peak-profile block's after the record's) gets
          integers: (n * 37 + 11) within the type's range, negated for odd n when signed,
          doubles:   +/-((n + 1) * 1.5e3 + n / 7.0), negative for odd n,
          byte strings: byte i is (n * 13 + i * 7 + 1) & 0xFF.
    tune_record.py read FILE
        Prints one line path=value per field: integers in decimal, doubles as Python's repr
        (which reads back exactly), byte strings as hexadecimal. The peak-profile block's fields
        are printed (prefixed "profile.") when the file holds it.

Runs with the standard library only.
"""

import struct
import sys

RECORD_SIZE = 3395
PROFILE_SIZE = 12532


def layout(size, *fields):
    """A layout: its size and its fields (name, offset, kind[, count])."""
    return (size, fields)


PARAM_DEF = layout(28,
                   ("minimum", 0, "d"), ("maximum", 8, "d"), ("available", 16, "B"),
                   ("rampable", 17, "B"), ("step", 18, "d"), ("formatCode", 26, "h"))
DYNAMIC_RAMP_ENTRY = layout(176,
                            ("inUse", 0, "h"), ("paramIndex", 2, "h"), ("functionKind", 4, "h"),
                            ("massSpacing", 6, "d"), ("valueCount", 14, "h"),
                            ("values", 16, "d", 20))
DYNAMIC_RAMP_TABLE = layout(1060,
                            ("headerWord", 0, "h"), ("rampingEnabled", 2, "h"),
                            ("entries", 4, DYNAMIC_RAMP_ENTRY, 6))
TUNE_MASS_ENTRY = layout(61,
                         ("mass", 0, "d"), ("widthThreshold", 8, "d"), ("threshold", 16, "d"),
                         ("peakWidthLevel", 24, "h"), ("referenceMaximum", 26, "d"),
                         ("scaleFrom", 34, "d"), ("scaleTo", 42, "d"), ("massFactor", 50, "d"),
                         ("scaleMode", 58, "h"), ("showAbundance", 60, "B"))
TUNE_MASS_WINDOW = layout(46,
                          ("lowBound", 0, "d"), ("highBound", 8, "d"), ("unsetBytes", 16, "s", 8),
                          ("step", 24, "d"), ("pointCount", 32, "h"), ("samplesCode", 34, "h"),
                          ("averages", 36, "h"), ("profileDetection", 38, "i"),
                          ("referenceBytes", 42, "s", 4))
SCAN_PARAMS = layout(32,
                     ("lowMass", 0, "d"), ("highMass", 8, "d"), ("threshold", 16, "i"),
                     ("configWord", 20, "h"), ("samplesCode", 22, "h"), ("averages", 24, "h"),
                     ("scanType", 26, "h"), ("referenceBytes", 28, "s", 4))
PARAM_RAMP_DEF = layout(25,
                        ("unsetByte", 0, "B"), ("rampStart", 1, "d"), ("rampStop", 9, "d"),
                        ("rampStep", 17, "d"))
TUNE_MASS_BLOCK = layout(1248,
                         ("currentTuneMass", 0, "h"), ("tuneMassCount", 2, "h"),
                         ("tuneMasses", 4, TUNE_MASS_ENTRY, 3),
                         ("windows", 187, TUNE_MASS_WINDOW, 3),
                         ("scanParams", 325, SCAN_PARAMS),
                         ("paramRampDefs", 357, PARAM_RAMP_DEF, 23),
                         ("widthTargets50", 932, "d", 3), ("widthTargets10", 956, "d", 3),
                         ("peakDetectionMethod", 980, "h"), ("peakDetectionPercent", 982, "h"),
                         ("targetAbundances", 984, "d", 2), ("widthGainFactor", 1000, "d"),
                         ("widthOffsetFactor", 1008, "d"), ("userValues", 1016, "d", 20),
                         ("scanStepSize", 1176, "d"), ("dataFilterKind", 1184, "d"),
                         ("dataFilterParameter", 1192, "d"), ("rampSmoothingPoints", 1200, "d"),
                         ("spare", 1208, "d"), ("profileSamplesCode", 1216, "i"),
                         ("profileAverages", 1220, "i"), ("profileStepSize", 1224, "d"),
                         ("windowFixedHalfWidth", 1232, "d"), ("windowRelativeFactor", 1240, "d"))
CALIBRATION_VALVE = layout(2, ("present", 0, "B"), ("state", 1, "B"))
TUNE_RECORD = layout(RECORD_SIZE,
                     ("kind", 0, "i"), ("title", 4, "s", 20), ("format", 24, "h"),
                     ("description", 26, "s", 84), ("modelCode", 110, "h"), ("tuneWord", 112, "h"),
                     ("zoneMaskA", 114, "H"), ("zoneMaskB", 116, "H"),
                     ("zoneSetpoints", 118, "h", 9), ("zoneLimits", 136, "h", 9),
                     ("zoneSetLimits", 154, "h", 9), ("zoneSteps", 172, "h", 9),
                     ("maximumMass", 190, "d"), ("minimumMass", 198, "d"), ("massStep", 206, "d"),
                     ("reserved", 214, "B"), ("vacuumGaugeOn", 215, "B"),
                     ("paramDefs", 216, PARAM_DEF, 23), ("paramValues", 860, "d", 23),
                     ("dynamicRamp", 1044, DYNAMIC_RAMP_TABLE), ("massGain", 2104, "d"),
                     ("massOffset", 2112, "d"), ("faultMask2", 2120, "Q"),
                     ("faultMask1", 2128, "Q"), ("ionizationMode", 2136, "h"),
                     ("valves", 2138, CALIBRATION_VALVE, 4),
                     ("tuneMassBlock", 2146, TUNE_MASS_BLOCK), ("graphicsOn", 3394, "B"))
PEAK_PROFILE_BLOCK = layout(PROFILE_SIZE,
                            ("kind", 0, "h"), ("size", 2, "h"), ("headers", 4, "s", 80, 3),
                            ("lines", 244, "s", 512, 24))


def leaves(lay, prefix="", base=0):
    """Yields (path, offset, kind, length) for every leaf of a layout, checking that its fields
    tile it exactly."""
    size, fields = lay
    at = 0
    for field in fields:
        name, offset, kind = field[:3]
        if offset != at:
            raise SystemExit(f"{prefix}{name}: offset {offset}, expected {at}")
        if isinstance(kind, tuple):
            count = field[3] if len(field) > 3 else None
            for i in range(count or 1):
                path = f"{prefix}{name}[{i}]." if count else f"{prefix}{name}."
                yield from leaves(kind, path, base + offset + i * kind[0])
            at = offset + kind[0] * (count or 1)
        elif kind == "s":
            length = field[3]
            count = field[4] if len(field) > 4 else None
            for i in range(count or 1):
                path = f"{prefix}{name}[{i}]" if count else f"{prefix}{name}"
                yield (path, base + offset + i * length, "s", length)
            at = offset + length * (count or 1)
        else:
            count = field[3] if len(field) > 3 else None
            width = struct.calcsize("<" + kind)
            for i in range(count or 1):
                path = f"{prefix}{name}[{i}]" if count else f"{prefix}{name}"
                yield (path, base + offset + i * width, kind, width)
            at = offset + width * (count or 1)
    if at != size:
        raise SystemExit(f"{prefix or 'layout'}: fields end at {at}, size {size}")


FIXED = {
    "kind": 5,
    "title": b"CONFIGURATION FILE",
    "format": 1130,
    "description": b"written by tune_record.py",
    "profile.kind": 20,
    "profile.size": PROFILE_SIZE,
}


def distinctive(n, kind, length):
    """The value of leaf n (see the module's text)."""
    if kind == "s":
        return bytes((n * 13 + i * 7 + 1) & 0xFF for i in range(length))
    if kind == "d":
        value = (n + 1) * 1.5e3 + n / 7.0
        return -value if n % 2 else value
    bits = 8 * length
    signed = kind.islower()
    limit = 1 << (bits - 1) if signed else 1 << bits
    value = (n * 37 + 11) % limit
    return -value if signed and n % 2 else value


def fill(lay, prefix, size, start):
    image = bytearray(size)
    n = start
    for path, offset, kind, length in leaves(lay, prefix):
        value = FIXED.get(path)
        if value is None:
            value = distinctive(n, kind, length)
        if kind == "s":
            image[offset:offset + length] = value.ljust(length, b"\0")
        else:
            struct.pack_into("<" + kind, image, offset, value)
        n += 1
    return image, n


def show(lay, prefix, image):
    for path, offset, kind, length in leaves(lay, prefix):
        if kind == "s":
            text = bytes(image[offset:offset + length]).hex()
        else:
            value = struct.unpack_from("<" + kind, image, offset)[0]
            text = repr(value) if kind == "d" else str(value)
        print(f"{path}={text}")


def main(argv):
    if len(argv) >= 3 and argv[1] == "write":
        record, n = fill(TUNE_RECORD, "", RECORD_SIZE, 0)
        data = bytes(record)
        if "--profile" in argv[3:]:
            profile, _ = fill(PEAK_PROFILE_BLOCK, "profile.", PROFILE_SIZE, n)
            data += bytes(profile)
        with open(argv[2], "wb") as out:
            out.write(data)
        return 0
    if len(argv) == 3 and argv[1] == "read":
        with open(argv[2], "rb") as f:
            data = f.read()
        if len(data) not in (RECORD_SIZE, RECORD_SIZE + PROFILE_SIZE):
            print(f"{argv[2]}: {len(data)} bytes, not a tune file", file=sys.stderr)
            return 1
        show(TUNE_RECORD, "", data[:RECORD_SIZE])
        if len(data) > RECORD_SIZE:
            show(PEAK_PROFILE_BLOCK, "profile.", data[RECORD_SIZE:])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
