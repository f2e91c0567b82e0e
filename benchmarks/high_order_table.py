"""Poles of high order: 1/(s+c)^k, f = t^(k-1) e^(-ct)/(k-1)!, for k = 3, 5, 8,
10, 12, 15, 20 and c = 0, 1, -0.1, at 40 times over 0.1-10, 0.5-20 and
0.1-100, with Hyperbola and Talbot (defaults) and auto at rtol 1e-6 and
1e-10. Per row: the largest error over max |f|, whether the call warned, and
the times marked met whose true error exceeds twice the tolerance (auto).
The summary counts the calls that missed by more than 1e-3 of max |f|
without a warning ("silent") and the confident misses.

    .venv/bin/python benchmarks/high_order_table.py [--quiet]
"""

import argparse
import math
import warnings

import numpy as np

import vexa

ORDERS = (3, 5, 8, 10, 12, 15, 20)
CENTRES = (0.0, 1.0, -0.1)
RANGES = ((0.1, 10.0), (0.5, 20.0), (0.1, 100.0))
RUNS = [("hyperbola", {}), ("talbot", {}), ("auto", {"rtol": 1e-6}), ("auto", {"rtol": 1e-10})]


def case(k, c, span, method, options):
    t = np.geomspace(*span, 40)
    exact = t ** (k - 1) * np.exp(-c * t) / math.factorial(k - 1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with np.errstate(all="ignore"):
            f, err, info = vexa.invert(
                lambda s: 1.0 / (s + c) ** k, t, method, error=True, full_output=True, **options
            )
    warned = any(issubclass(w.category, vexa.AccuracyWarning) for w in caught)
    scale = np.max(np.abs(exact))
    off = float(np.nanmax(np.abs(f - exact))) / scale if np.all(np.isfinite(f)) else math.inf
    confident = 0
    if method == "auto":
        rtol = options["rtol"]
        tolerance = rtol * np.maximum(np.abs(exact), scale)
        confident = int(np.count_nonzero(info.met & (np.abs(f - exact) > 2 * tolerance)))
    return off, warned, confident, info.nfev


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quiet", action="store_true", help="the summary alone")
    args = parser.parse_args()
    silent = confident_calls = calls = 0
    if not args.quiet:
        print(
            f"{'k':>3} {'c':>5} {'times':>10} {'method':>16} {'max err/max|f|':>15} warned conf nfev"
        )
    for k in ORDERS:
        for c in CENTRES:
            for span in RANGES:
                for method, options in RUNS:
                    off, warned, confident, nfev = case(k, c, span, method, options)
                    calls += 1
                    bad = off > 1e-3 and not warned
                    silent += bad
                    confident_calls += confident > 0
                    if not args.quiet:
                        label = method + (f" {options['rtol']:g}" if options else "")
                        flag = " SILENT" if bad else (" CONFIDENT" if confident else "")
                        print(
                            f"{k:3d} {c:5g} {span[0]:g}-{span[1]:g} {label:>16} {off:15.2e} "
                            f"{'yes' if warned else 'no ':>6} {confident:4d} {nfev:5d}{flag}"
                        )
    print(
        f"{calls} calls: {silent} more than 1e-3 of max|f| off without a warning, "
        f"{confident_calls} with times marked met whose error exceeds twice the tolerance"
    )


if __name__ == "__main__":
    main()
