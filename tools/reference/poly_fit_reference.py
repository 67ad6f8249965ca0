#!/usr/bin/env python3
"""Writes the reference vectors of the least-squares polynomial fit and the parabola vertex.

numpy solves each case on its own (numpy.linalg.lstsq on the design matrix, numpy.linalg.inv for
the inverse normal matrix); nothing is taken from the program's code. The output is checked in as
poly_fit_vectors.txt beside this script, so the tests need no numpy:

    poly_fit_reference.py > tools/reference/poly_fit_vectors.txt

Each case is one line of fields separated by blanks:
    fit ORDER N x1..xN y1..yN c0 c1 c2 c3 c4 RSS
        ORDER is signed (negative: through the origin, c0 = 0); coefficients beyond the order are 0.
    vertex N x1..xN y1..yN RESULT VERTEX HALFWIDTH
        RESULT 0 or -1; HALFWIDTH -1.0 when it cannot be estimated; VERTEX 0.0 when RESULT is -1.
Numbers are printed with repr, which reads back exactly.
"""

import numpy as np

T95 = [1000.0, 12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228, 2.201,
       2.179, 2.16, 2.145, 2.131, 2.12, 2.11, 2.101, 2.093, 2.086, 2.08, 2.074, 2.069, 2.064,
       2.06, 2.056, 2.052, 2.048, 2.045, 2.042]
TINY = 1.1754943508222875e-38


def fit(x, y, signed_order):
    order = abs(signed_order)
    powers = range(1, order + 1) if signed_order < 0 else range(order + 1)
    design = np.column_stack([x ** k for k in powers])
    solution, *_ = np.linalg.lstsq(design, y, rcond=None)
    c = np.zeros(5)
    if signed_order < 0:
        c[1:order + 1] = solution
    else:
        c[:order + 1] = solution
    fitted = np.polynomial.polynomial.polyval(x, c[:order + 1])
    return c, float(np.sum((y - fitted) ** 2))


def vertex(x, y):
    c, rss = fit(x, y, 2)
    if -c[2] < TINY:
        return -1, 0.0, -1.0
    top = -c[1] / (2 * c[2])
    half = -1.0
    d = len(x) - 3
    if d > 0 and abs(c[1]) > TINY:
        design = np.column_stack([x ** k for k in range(3)])
        inverse = np.linalg.inv(design.T @ design)
        s2 = rss / d
        variance = top * top * s2 * (inverse[1, 1] / c[1] ** 2 + inverse[2, 2] / c[2] ** 2
                                     - 2 * inverse[1, 2] / (c[1] * c[2]))
        if variance > TINY:
            half = float(np.sqrt(variance) * T95[min(d, 30)])
    return 0, float(top), half


def numbers(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    rng = np.random.default_rng(20261217)
    fits = [
        (np.array([1.0, 2.0, 3.0]), np.array([3.0, 5.0, 7.0]), 1),
        (np.array([1.0, 2.0, 3.0]), np.array([3.0, 5.0, 7.0]), -1),
        (np.array([1.0, 2.0, 3.0, 4.0]), np.array([2.0, 2.5, 2.0, 3.5]), 0),
    ]
    for order in (1, 2, 3, 4, -2, -3):
        x = np.linspace(10.0, 30.0, 12)
        y = np.polynomial.polynomial.polyval(x, rng.uniform(-2, 2, abs(order) + 1))
        y = y + rng.normal(0.0, 0.05 * np.std(y) + 1e-3, x.size)
        fits.append((x, y, order))
    x = np.linspace(216.5, 221.5, 40)
    fits.append((x, 1e5 - 4e3 * (x - 219.07) ** 2 + rng.normal(0, 300, x.size), 2))
    for x, y, order in fits:
        c, rss = fit(x, y, order)
        print(f"fit {order} {x.size} {numbers(x)} {numbers(y)} {numbers(c)} {rss!r}")

    vertices = [
        np.array([68.5, 68.7, 68.9, 69.1, 69.3, 69.5, 69.7]),
        np.linspace(500.0, 504.0, 33),
        np.linspace(1.0, 5.0, 60),
    ]
    for x in vertices:
        y = 5e4 - 2e4 * (x - x.mean() - 0.13) ** 2 + rng.normal(0, 400, x.size)
        result, top, half = vertex(x, y)
        print(f"vertex {x.size} {numbers(x)} {numbers(y)} {result} {top!r} {half!r}")
    # An upwards parabola; three points (no degrees of freedom).
    for x, y in ((np.array([1.0, 2.0, 3.0, 4.0]), np.array([5.0, 2.0, 1.0, 2.0])),
                 (np.array([1.0, 2.0, 3.0]), np.array([1.0, 4.0, 5.0]))):
        result, top, half = vertex(x, y)
        print(f"vertex {x.size} {numbers(x)} {numbers(y)} {result} {top!r} {half!r}")


if __name__ == "__main__":
    main()
