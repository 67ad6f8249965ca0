#!/usr/bin/python3
"""Writes lstsq_reference.h: matrices of (x, y) rows and the coefficients numpy.polyfit finds for
the first n rows with k coefficients, lowest order first, as LSTSQFIT stores them in LSTCOEF.
Run from this folder: /usr/bin/python3 lstsq_reference.py > lstsq_reference.h"""
import numpy as np

rng = np.random.default_rng(20261218)


def case(name, x, y, n, k):
    c = np.polyfit(x[:n], y[:n], k - 1)[::-1]
    return name, x, y, n, k, c


cases = []
x = np.arange(10.0)
cases.append(case("line of ten points", x, 3.0 + 2.0 * x + rng.normal(0, 0.3, x.size), 10, 2))
x = np.linspace(-5.0, 5.0, 20)
cases.append(case("parabola", x, 1.0 - 0.5 * x + 0.25 * x * x + rng.normal(0, 0.2, x.size), 20, 3))
x = np.linspace(0.0, 3.0, 30)
y = 2.0 - x + 0.5 * x**2 - 0.3 * x**3 + 0.05 * x**4 + rng.normal(0, 0.01, x.size)
cases.append(case("quartic", x, y, 30, 5))
x = np.linspace(10.0, 17.0, 8)
cases.append(case("constant", x, 4.0 + rng.normal(0, 1.0, x.size), 8, 1))
x = np.linspace(100.0, 155.0, 12)
y = 7.0 + 0.1 * x + rng.normal(0, 0.5, x.size)
y[7:] += 50.0  # rows past the points fitted must not count
cases.append(case("first seven rows of twelve", x, y, 7, 2))


def arr(v):
    return "{" + ", ".join(repr(float(e)) for e in v) + "}"


print("// Made by lstsq_reference.py with numpy " + np.__version__ + "; do not edit.")
print("#pragma once")
print("#include <vector>")
print("struct LstsqReference {")
print("  const char* name;")
print("  std::vector<double> x, y;")
print("  int n, k;")
print("  std::vector<double> coefficients;  // lowest order first")
print("};")
print("inline const LstsqReference kLstsqReferences[] = {")
for name, x, y, n, k, c in cases:
    print(f'    {{"{name}", {arr(x)},\n     {arr(y)},\n     {n}, {k}, {arr(c)}}},')
print("};")
