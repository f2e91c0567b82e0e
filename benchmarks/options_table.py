"""The "Choosing options" tables of the README: the largest absolute error of
each method over 40 log-spaced times in [0.1, 20] as one option varies (the
others at their defaults), on three contrasting transforms.

    .venv/bin/python benchmarks/options_table.py
"""

import warnings

import numpy as np
from scipy import special

import _vexa

T = np.geomspace(0.1, 20.0, 40)
WD = np.sqrt(3.96)
TRANSFORMS = [
    (
        "Theis well 2K0(√s)/s",
        lambda s: 2 * special.kv(0, np.sqrt(s)) / s,
        lambda t: special.exp1(1 / (4 * t)),
    ),
    (
        "step response 1/(s(s²+0.4s+4))",
        lambda s: 1 / (s * (s * s + 0.4 * s + 4)),
        lambda t: 0.25 * (1 - np.exp(-0.2 * t) * (np.cos(WD * t) + 0.2 / WD * np.sin(WD * t))),
    ),
    ("Bessel J0, 1/√(s²+1)", lambda s: 1 / (s * np.sqrt(1 + 1 / s**2)), special.j0),
]
ROWS = [
    (_vexa.Stehfest, "N", [8, 12, 14, 16, 18, 20]),
    (_vexa.Talbot, "N", [16, 32, 50, 64, 100, 200]),
    (_vexa.DeHoog, "M", [10, 20, 40, 80]),
    (_vexa.DeHoog, "T_FACTOR", [1.0, 2.0, 4.0, 8.0]),
    (_vexa.DeHoog, "TOL", [1e-8, 1e-12, 1e-16, 1e-24]),
    (_vexa.Hyperbola, "N", [16, 24, 32, 48]),
    (_vexa.Hyperbola, "WINDOW", [3.0, 10.0, 100.0, 1000.0]),
]


def main():
    warnings.simplefilter("ignore")
    print("| method | option | " + " | ".join(name for name, _, _ in TRANSFORMS) + " |")
    print("|---|---|" + "---|" * len(TRANSFORMS))
    for cls, key, values in ROWS:
        for value in values:
            cells = []
            for _, F, f in TRANSFORMS:
                with np.errstate(all="ignore"):
                    got = cls(**{key: value})(F, T)
                cells.append(f"{np.max(np.abs(got - f(T))):.1e}")
            print(f"| {cls.__name__} | {key}={value:g} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
