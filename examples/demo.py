"""Inverts transforms with known inverses by each method and prints f(t)
beside the exact values and the error."""

import math

import numpy as np

import _vexa

CASES = [
    ("1/(s+1)", "exp(-t)", lambda s: 1.0 / (s + 1.0), lambda t: np.exp(-t)),
    ("1/s^2", "t", lambda s: 1.0 / (s * s), lambda t: t),
    ("1/(s^2+1)", "sin(t)", lambda s: 1.0 / (s * s + 1.0), np.sin),
]
METHODS = [("Stehfest", _vexa.Stehfest()), ("Talbot", _vexa.Talbot()), ("DeHoog", _vexa.DeHoog())]


def main():
    t = np.array([0.1, 0.5, 1.0, 2.0, 5.0, 10.0])
    for name, exact_name, F, f in CASES:
        print(f"\nF(s) = {name}    exact f(t) = {exact_name}")
        print(f"{'t':>6} {'exact':>14}" + "".join(f"{m:>14} {'error':>9}" for m, _ in METHODS))
        exact = f(t)
        results = [m(F, t) for _, m in METHODS]
        for i, ti in enumerate(t):
            row = f"{ti:6.2f} {exact[i]:14.10f}"
            for r in results:
                row += f" {r[i]:14.10f} {abs(r[i] - exact[i]):9.1e}"
            print(row)
    print(f"\nOne value at t = 1 for 1/(s+1): DeHoog gives {_vexa.DeHoog()(CASES[0][2], 1.0):.15f},"
          f" exact {math.exp(-1):.15f}")


if __name__ == "__main__":
    main()
