#!/usr/bin/env python3
"""Reads the tune file the program wrote (TuneFile.WritesWhatTheScriptReads) with
tools/reference/tune_record.py and checks the values that test set.

    tune_file_script_check.py PYTHON TUNE_RECORD_PY FILE
"""

import subprocess
import sys


def text_hex(text, length):
    return (text.encode() + b"\0" * length)[:length].hex()


EXPECTED = {
    "kind": "5",
    "format": "1130",
    "modelCode": "4",
    "description": text_hex("written by the program", 84),
    "tuneWord": "-12",
    "zoneSetpoints[5]": "250",
    "massGain": repr(1.0 / 3.0),
    "paramValues[7]": repr(-1234.5),
    "paramValues[8]": repr(8.5),
    "paramDefs[4].maximum": repr(54.0),
    "faultMask1": str(0x8000000000000001),
    "tuneMassBlock.tuneMasses[2].mass": repr(502.25),
    "tuneMassBlock.windows[0].pointCount": "321",
    "tuneMassBlock.userValues[5]": repr(3.0),
    "tuneMassBlock.scanParams.highMass": repr(650.0),
    "graphicsOn": "1",
    "profile.kind": "20",
    "profile.size": "12532",
    "profile.headers[2]": text_hex("third", 80),
}


def main(argv):
    python, script, path = argv[1:4]
    out = subprocess.run([python, script, "read", path], capture_output=True, text=True,
                         check=True).stdout
    fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    bad = [f"{key}: {fields.get(key)!r}, expected {value!r}" for key, value in EXPECTED.items()
           if fields.get(key) != value]
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
