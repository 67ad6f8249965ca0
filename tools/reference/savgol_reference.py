#!/usr/bin/env python3
"""Writes the reference weights of the ramp smoothing: quadratic Savitzky-Golay smoothing.

scipy computes each window on its own (scipy.signal.savgol_coeffs with polyorder 2, evaluated at
the window's centre, use="dot" so weight k multiplies window position k); nothing is taken from
the program's code. The output is checked in as savgol_weights.txt beside this script, so the
tests need no scipy:

    savgol_reference.py > tools/reference/savgol_weights.txt

(Debian's python3-scipy: run it with /usr/bin/python3 when another python3 comes first.)
Each line: WINDOW w0 .. w(WINDOW-1), for the odd windows 3 to 25; numbers printed with repr.
"""

from scipy.signal import savgol_coeffs

for window in range(3, 26, 2):
    weights = savgol_coeffs(window, 2, use="dot")
    print(window, " ".join(repr(float(w)) for w in weights))
