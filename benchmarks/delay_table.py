"""Declared delays: e^(-s tau) G(s) with G given and delay=tau, 100 times
over 0.05-5, tau = 1, every method and auto at rtol 1e-9. Per row: the share
of the times at least 0.01 from the jump whose error is within 1e-9 of f's
scale, the results marked met whose error is beyond that (confident misses),
whether the call warned, the evaluations of G and the largest error there.
The same F with the factor written into it, nothing declared, for auto.

    .venv/bin/python benchmarks/delay_table.py
"""

from __future__ import annotations

import warnings

import mpmath as mp
import numpy as np

import vexa

T = np.linspace(0.05, 5, 100)
TAU = 1.0
W = np.sqrt(3.96)


def step(u):
    u = np.maximum(u, 0.0)
    g = 0.25 * (1 - np.exp(-0.2 * u) * (np.cos(W * u) + 0.2 / W * np.sin(W * u)))
    return np.where(u > 0, g, 0.0)


def telegraph(t, x=1.0, m=1.5, c=0.5):
    """The front of a lossy line, exp(-x sqrt((s+1)(s+2)))/s: e^(-m x) at the
    front and the integral of its tail (mpmath's quadrature, 20 digits)."""
    mp.mp.dps = 20

    def tail(u):
        r = mp.sqrt(u * u - x * x)
        return mp.exp(-m * u) * c * x * mp.besseli(1, c * r) / r

    return np.array([0.0 if ti < x else float(mp.exp(-m * x) + mp.quad(tail, [x, ti])) for ti in t])


# (name, G, exact f(t) for t != tau); the telegraph line's root written with
# its cut on [-2, -1], where no contour goes.
CASES = [
    ("delayed step response", lambda s: 1 / (s * (s * s + 0.4 * s + 4)), lambda t: step(t - TAU)),
    ("H(t-1)", lambda s: 1 / s, lambda t: (t > TAU) * 1.0),
    ("delayed sine", lambda s: 1 / (s * s + 1), lambda t: np.where(t > TAU, np.sin(t - TAU), 0.0)),
    (
        "telegraph front",
        lambda s: np.exp(-(s + 1.5) * np.sqrt(1 - 0.25 / (s + 1.5) ** 2) + s) / s,
        telegraph,
    ),
]
METHODS = ["talbot", "dehoog", "hyperbola", "auto"]


def row(name, F, exact, method, **kw):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always", vexa.AccuracyWarning)
        f, err, info = vexa.invert(F, T, method, error=True, full_output=True, rtol=1e-9, **kw)
    away = np.abs(T - TAU) >= 0.01
    off = np.abs(f - exact) > 1e-9 * np.max(np.abs(exact))
    share = np.mean(~off[away])
    confident = int(np.count_nonzero((off & info.met)[away]))
    worst = np.max(np.abs(f - exact)[away])
    print(
        f"| {name} | {method} | {share:.2f} | {confident} | {'yes' if seen else 'no'} | "
        f"{info.nfev} | {worst:.1e} |"
    )


def main():
    print(
        "| G, delay=1 | method | within 1e-9 | confident misses | warned | nfev | largest error |"
    )
    print("|---|---|---|---|---|---|---|")
    exacts = {name: exact(T) for name, _, exact in CASES}
    for name, G, _ in CASES:
        for method in METHODS:
            row(name, G, exacts[name], method, delay=TAU)
    print()
    print(
        "| F = e^(-s) G, nothing declared | method | within 1e-9 | confident misses | warned | nfev | largest error |"
    )
    print("|---|---|---|---|---|---|---|")
    for name, G, _ in CASES:
        F = lambda s, G=G: np.exp(-TAU * s) * G(s)  # noqa: E731
        row(name, F, exacts[name], "auto")


if __name__ == "__main__":
    main()
