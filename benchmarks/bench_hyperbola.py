"""Evaluations of F against accuracy: Talbot and Hyperbola on the diffusion-type
pairs of tests/pairs.py over 10^4 log-spaced times in [1e-2, 1e2], and the error
of Hyperbola against N for one window of ratio 10, 100 and 1000.

    .venv/bin/python benchmarks/bench_hyperbola.py
"""

import pathlib
import sys
import warnings

import numpy as np

import _vexa

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from pairs import PAIRS  # noqa: E402

DIFFUSION = [p for p in PAIRS if p.kind == "diffusion"]


class Counted:
    def __init__(self, F):
        self.F, self.points = F, 0

    def __call__(self, s):
        self.points += s.size
        return self.F(s)


def largest_error(m, pair, t):
    F = Counted(pair.F)
    with np.errstate(all="ignore"):
        f = m(F, t)
    exact = pair.f(t)
    return F.points, float(np.max(np.abs(f - exact) / np.maximum(1.0, np.abs(exact))))


def main():
    warnings.simplefilter("ignore")
    t = np.geomspace(1e-2, 1e2, 10**4)
    print(
        f"{len(DIFFUSION)} diffusion-type pairs, 10^4 times over [1e-2, 1e2]; error relative "
        "to max(1, |f|)"
    )
    print(f"{'method':38} {'F evaluations':>14} {'median of largest error':>24} {'worst pair':>11}")
    for m in (_vexa.Talbot(), _vexa.Hyperbola(), _vexa.Hyperbola(N=24), _vexa.Hyperbola(N=40)):
        results = [largest_error(m, p, t) for p in DIFFUSION]
        points = {r[0] for r in results}
        errors = [r[1] for r in results]
        print(
            f"{m!r:38} {'/'.join(map(str, sorted(points))):>14} {np.median(errors):24.1e} "
            f"{max(errors):11.1e}"
        )

    print(
        "\nHyperbola, one window: median over the pairs of the largest error on 7 times "
        "spread over [1, ratio]"
    )
    Ns = [8, 12, 16, 20, 24, 32, 40, 48, 64]
    print("ratio  " + " ".join(f"{'N=' + str(N):>8}" for N in Ns))
    for ratio in (10, 100, 1000):
        tw = np.geomspace(1.0, ratio, 7)
        row = []
        for N in Ns:
            m = _vexa.Hyperbola(N=N, WINDOW=ratio * 1.0000001)
            row.append(np.median([largest_error(m, p, tw)[1] for p in DIFFUSION]))
        print(f"{ratio:5}  " + " ".join(f"{e:8.0e}" for e in row))


if __name__ == "__main__":
    main()
