"""Inversions whose results were recorded bit for bit (data/recorded_bits.npz).

Each case is (method class name, options, transform name, times). The cases
cover every vector width's groups and remainders (1 to 17 times, 1000 times),
options inside and outside the Talbot table, a shifted contour, orders of
DeHoog on either side of its small-order storage, Hyperbola's windows of
every size (one time, several, many windows), and transforms whose values
hit the special cases of complex products and quotients (infinities, NaNs,
zeros) as well as ordinary ones.
"""

import numpy as np

TRANSFORMS = {
    "decay": lambda s: 1.0 / (s + 1.0),
    "sqrt": lambda s: np.exp(-np.sqrt(s)) / s,
    "sine": lambda s: 1.0 / (s * s + 1.0),
    "growth": lambda s: 1.0 / (s - 0.5),
    "log": lambda s: -(np.log(s) + np.euler_gamma) / s,
    # Infinite, NaN and zero values at some points: the special-value paths.
    "edges": lambda s: np.where(
        np.arange(s.size) % 7 == 3,
        np.inf,
        np.where(
            np.arange(s.size) % 11 == 5,
            np.nan,
            np.where(np.arange(s.size) % 13 == 2, 0.0, 1.0 / (s + 2.0)),
        ),
    ),
}

TIMES = {
    "one": np.array([1.5]),
    "few": np.linspace(0.3, 7.0, 5),
    "odd": np.geomspace(1e-3, 30.0, 17),
    "many": np.geomspace(1e-2, 1e2, 1000),
    "special": np.array([np.nan, 1e-300, 1e-8, 2.0, 1e8, 1e300, 3.0, np.nan, 0.25]),
}

OPTIONS = {
    "Stehfest": [{}, {"N": 2}, {"N": 10}, {"N": 20}],
    "Talbot": [
        {},
        {"N": 8},
        {"N": 64},
        {"N": 5},
        {"N": 7},
        {"N": 101},
        {"SHIFT": 0.75},
        {"N": 33, "SHIFT": -0.5},
    ],
    "DeHoog": [{}, {"M": 1}, {"M": 5}, {"M": 70}, {"T_FACTOR": 2.0, "TOL": 1e-10}],
    "Hyperbola": [{}, {"N": 5}, {"N": 16, "WINDOW": 3.0}, {"SHIFT": 0.75}],
}


def cases():
    """(key, class name, options, transform name, times name) of every case."""
    out = []
    for cls, option_sets in OPTIONS.items():
        for j, options in enumerate(option_sets):
            for fname in TRANSFORMS:
                for tname in TIMES:
                    if tname == "many" and j > 0 and fname != "decay":
                        continue
                    out.append((f"{cls}-{j}-{fname}-{tname}", cls, options, fname, tname))
    return out


def run(module, case, scalar=False):
    """The case's result from module; with scalar, one scalar call per time."""
    _, cls, options, fname, tname = case
    m = getattr(module, cls)(**options)
    F, t = TRANSFORMS[fname], TIMES[tname]
    with np.errstate(all="ignore"):
        if scalar:
            return np.array([m(F, float(x)) for x in t])
        return m(F, t)
