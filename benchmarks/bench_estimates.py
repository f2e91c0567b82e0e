"""What the error estimate costs, and Hyperbola's native remainder beside
Talbot's: the native remainder (wall time minus time inside Fs, best of
several calls) of m(Fs, t) and of m.with_error(Fs, t) on log-spaced times,
with Fs = 1/(s+1) computed afresh (as bench_calls.py) and, in the last
column, with Fs handing back values computed beforehand (the answer then
stays in cache, and the estimate's own work stands out).

    .venv/bin/python benchmarks/bench_estimates.py [--times 10000]

Figures drift with the clock speed of the machine: compare them within one run.
"""

import argparse
import time

import numpy as np

from bench_calls import TimedFs
from vexa._methods import REGISTRY


def remainder(call, t, repeat):
    best = float("inf")
    for _ in range(repeat):
        Fs = TimedFs()
        start = time.perf_counter()
        call(Fs, t)
        best = min(best, time.perf_counter() - start - Fs.seconds)
    return best


def wall(call, Fs, t, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call(Fs, t)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--times", type=int, default=10**4)
    parser.add_argument("--repeat", type=int, default=15)
    args = parser.parse_args()
    t = np.geomspace(1e-2, 1e2, args.times)
    print(f"{args.times} log-spaced times over [1e-2, 1e2]")
    print(f"{'method':48} {'call':>9} {'with_error':>11} {'added':>7} {'added, cached answer':>21}")
    rows = {}
    for m in (entry.compiled() for entry in REGISTRY):
        plain = remainder(m, t, args.repeat)
        with_error = remainder(m.with_error, t, args.repeat)
        values = 1.0 / (m.points(t) + 1.0)
        cached = lambda s, values=values: values  # noqa: E731
        plain_cached = wall(m, cached, t, args.repeat)
        with_error_cached = wall(m.with_error, cached, t, args.repeat)
        rows[type(m).__name__] = plain
        print(
            f"{m!r:48} {plain * 1e3:7.2f}ms {with_error * 1e3:9.2f}ms "
            f"{(with_error / plain - 1) * 100:6.0f}% {(with_error_cached / plain_cached - 1) * 100:20.0f}%"
        )
    print(f"\nHyperbola's native remainder over Talbot's: {rows['Hyperbola'] / rows['Talbot']:.2f}")


if __name__ == "__main__":
    main()
