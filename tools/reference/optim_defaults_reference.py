#!/usr/bin/env python3
"""Writes the optimisation record's built-in settings as an .OPT file, from its own offset table.

The record is 1816 bytes, little-endian and packed; the offsets below are the file format's,
written down here independently of the program's code, so a test comparing the program's
defaults image with this file byte for byte checks both.

    optim_defaults_reference.py FILE
        Writes the defaults record ("dftpp4.OPT") to FILE.

Runs with the standard library only.
"""

import struct
import sys

RECORD_SIZE = 1816
AXIS_SIZE = 30
TARGET_SIZE = 26
VERTEX_SIZE = 76

AXES = [  # enabled, parameter, low, high, tolerance
    (1, 5, 0.0, 126.0, 2.5),
    (1, 4, 30.0, 126.0, 2.5),
    (1, 12, 0.0, 30.0, 0.5),
    (1, 3, 11.0, 17.0, 0.5),
]
TARGETS = [  # mass times 20, percent, deviation, weight
    (1380, 100.0, 10.0, 0.0),
    (2620, 32.0, 10.0, 5.0),
    (4380, 32.0, 10.0, 5.0),
    (10040, 0.8, 0.6, 10.0),
]
STARTS = [
    (30.0, 60.0, 5.0, 15.0),
    (38.0, 70.0, 15.0, 15.0),
    (25.0, 100.0, 12.5, 12.0),
    (20.0, 90.0, 10.0, 17.0),
    (75.0, 125.0, 5.0, 17.0),
]


def defaults():
    image = bytearray(RECORD_SIZE)
    struct.pack_into("<ii", image, 0, 7, 0)               # version, mode
    struct.pack_into("<ddd", image, 8, 1.0, 0.5, 1.0)     # alpha, beta, gamma
    struct.pack_into("<ii", image, 32, 100, 0)            # maximum iterations, combine
    struct.pack_into("<d", image, 40, 6400000.0)          # maximum abundance
    struct.pack_into("<ii", image, 48, 4, 4)              # axis records, vertex axes
    for i, axis in enumerate(AXES):
        struct.pack_into("<ihddd", image, 56 + i * AXIS_SIZE, *axis)
    struct.pack_into("<i", image, 236, 4)                 # target count
    for i, target in enumerate(TARGETS):
        struct.pack_into("<Hddd", image, 240 + i * TARGET_SIZE, *target)
    struct.pack_into("<d", image, 396, 1000.0)            # response threshold
    for v, start in enumerate(STARTS):
        struct.pack_into("<dddd", image, 404 + v * VERTEX_SIZE, *start)
    struct.pack_into("<iiii", image, 1088, 0, 1, 2, 3)    # axis map
    name = b"dftpp4.OPT"
    image[1736:1736 + len(name)] = name
    assert len(image) == RECORD_SIZE
    return bytes(image)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "wb") as out:
        out.write(defaults())
    return 0


if __name__ == "__main__":
    sys.exit(main())
