"""What finding the poles of F costs: the package's with_error (audited),
vexa.invert with poles="off" and poles="auto", against the compiled rule's
with_error alone (_vexa), at 10^4 and at 40 log-spaced times over 0.01-100,
for a rational, a resonant and a diffusion F. The least time of five runs
each; F is cheap, so the difference is the fit and the extra combines.

    .venv/bin/python benchmarks/bench_poles.py
"""

import time
import warnings

import numpy as np
from scipy import special

import _vexa
import vexa
from vexa._methods import REGISTRY

TRANSFORMS = [
    ("1/(s+1)", lambda s: 1 / (s + 1)),
    ("step response", lambda s: 1 / (s * (s * s + 0.4 * s + 4))),
    ("Theis 2K0(sqrt s)/s", lambda s: 2 * special.kv(0, np.sqrt(s)) / s),
]


def least(fn, runs=5):
    best = np.inf
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    warnings.simplefilter("ignore", vexa.AccuracyWarning)
    for n in (10**4, 40):
        t = np.geomspace(0.01, 100, n)
        print(
            f"\n{n} times\n{'F':22} {'method':10} {'rule alone':>11} {'audited':>10} "
            f"{'poles=off':>10} {'poles=auto':>11} {'fit adds (auto)':>16}"
        )
        for name, F in TRANSFORMS:
            for method in (entry.name for entry in REGISTRY if entry.audited):
                m = vexa.METHODS[method]()
                rule = getattr(_vexa, type(m).__name__)()
                bare = least(lambda: rule.with_error(F, t))
                audited = least(lambda: m.with_error(F, t))
                off = least(lambda: vexa.invert(F, t, method, poles="off"))
                auto = least(lambda: vexa.invert(F, t, method))
                print(
                    f"{name:22} {method:10} {bare * 1e3:9.1f}ms {audited * 1e3:8.1f}ms "
                    f"{off * 1e3:8.1f}ms "
                    f"{auto * 1e3:9.1f}ms {(auto - bare) * 1e3:14.1f}ms",
                    flush=True,
                )


if __name__ == "__main__":
    main()
