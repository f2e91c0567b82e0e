"""How honest and how tight the error estimates are on the table of transform
pairs (tests/pairs.py, 20 times each in [0.1, 10]), each method at its defaults:
the share of (pair, time) points where the estimate is at least the true error,
and where it is at most 100 times it or below 1e-12 max(1, |f|); overall and
by kind of pair.

    .venv/bin/python benchmarks/estimate_table.py
"""

import pathlib
import sys
import warnings

import numpy as np

from vexa._methods import REGISTRY

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from pairs import PAIRS  # noqa: E402

KINDS = ["diffusion", "oscillating", "growing", "delayed"]


def main():
    warnings.simplefilter("ignore")
    print(f"{len(PAIRS)} pairs, {sum(len(p.times) for p in PAIRS)} (pair, time) points")
    print(
        "| method | honest (err ≥ true) | tight (≤ 100× true, or < 1e-12) | "
        + " | ".join(f"{k}: honest / tight" for k in KINDS)
        + " |"
    )
    print("|---|---|---|" + "---|" * len(KINDS))
    for cls in (entry.compiled for entry in REGISTRY):
        by_kind = {k: ([], []) for k in KINDS}
        for pair in PAIRS:
            with np.errstate(all="ignore"):
                f, err = cls().with_error(pair.F, pair.times)
                exact = pair.f(pair.times)
                true = np.abs(f - exact)
                honest = err >= true
                tight = (err <= 100 * true) | (err <= 1e-12 * np.maximum(1.0, np.abs(exact)))
            by_kind[pair.kind][0].append(honest)
            by_kind[pair.kind][1].append(tight)
        honest = np.concatenate([h for k in KINDS for h in by_kind[k][0]])
        tight = np.concatenate([g for k in KINDS for g in by_kind[k][1]])
        cells = [
            f"{np.concatenate(by_kind[k][0]).mean():.0%} / {np.concatenate(by_kind[k][1]).mean():.0%}"
            for k in KINDS
        ]
        print(
            f"| {cls.__name__} | {honest.mean():.1%} | {tight.mean():.1%} | "
            + " | ".join(cells)
            + " |"
        )


if __name__ == "__main__":
    main()
