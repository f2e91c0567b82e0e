"""The poles of F, pair by pair: vexa.invert on the oscillating, resonant and
growing pairs of tests/pairs.py (POLE_PAIRS) and on its diffusion pairs, every
method, with poles="check" and poles="auto", 40 log-spaced times over 0.1-10 and
0.1-100. Per row: the largest error relative to the largest |f| of the call
(max(|f(t)|, S)), the share of times whose estimate is at least the true
error, and whether the call warned. A result more than 1e-3 off with no
warning is marked SILENT. poles="check" gives what a method object's with_error
gives (vexa.Talbot().with_error(F, t)); the summary at the end sets it beside
the compiled rule's own estimate (_vexa.Talbot().with_error), on the
oscillating and growing pairs.

    .venv/bin/python benchmarks/pole_table.py [method,...]
"""

import os
import pathlib
import sys
import warnings

import numpy as np

import _vexa
import vexa

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from pairs import PAIRS, POLE_PAIRS, relative_error  # noqa: E402

METHODS = sys.argv[1].split(",") if len(sys.argv) > 1 else list(vexa.METHODS)
TABLE = POLE_PAIRS + [p for p in PAIRS if p.kind == "diffusion"]
# (An older package, whose "off" was today's "check", runs with
# VEXA_POLES_CHECK=off.)
POLES = (os.environ.get("VEXA_POLES_CHECK", "check"), "auto")


def run(pair, t, method, poles):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vexa.AccuracyWarning)
        f, err = vexa.invert(pair.F, t, method, error=True, poles=poles)
    worst = float(np.nanmax(relative_error(pair, t, f)))
    with np.errstate(invalid="ignore", over="ignore"):
        held = float(np.mean(err >= np.abs(f - pair.f(t))))
    return worst, held, bool(caught)


def rule_alone(pair, t, method):
    """The share of times whose estimate from the compiled rule alone (no
    fit of the samples) bounds the true error."""
    cls = getattr(_vexa, vexa.METHODS[method].__name__)
    f, err = cls().with_error(pair.F, t)
    with np.errstate(invalid="ignore", over="ignore"):
        return float(np.mean(err >= np.abs(f - pair.f(t))))


def main():
    print(
        f"{'range':>7} {'method':9} {'kind':18} {'pair':38} "
        f"{'check: error':>12} {'bound':>5} {'warn':>4}   {'auto: error':>11} {'bound':>5} {'warn':>4}"
    )
    silent = 0
    shares = {}
    for hi in (10.0, 100.0):
        t = np.geomspace(0.1, hi, 40)
        for method in METHODS:
            for pair in TABLE:
                cells = []
                for poles in POLES:
                    worst, held, warned = run(pair, t, method, poles)
                    flag = "SILENT" if worst > 1e-3 and not warned else ("yes" if warned else "")
                    silent += flag == "SILENT"
                    if pair in POLE_PAIRS:
                        shares.setdefault(
                            (method, "check" if poles != "auto" else poles), []
                        ).append(held)
                    cells.append(f"{worst:10.1e} {held:5.2f} {flag:>4}")
                if pair in POLE_PAIRS:
                    shares.setdefault((method, "rule"), []).append(rule_alone(pair, t, method))
                print(
                    f"0.1-{hi:<3g} {method:9} {pair.kind:18} {pair.name[:38]:38} "
                    f"{cells[0]}   {cells[1]}",
                    flush=True,
                )
    print(f"\nresults more than 1e-3 off with no warning: {silent}")
    print("\nshare of (pair, time) points of the oscillating and growing pairs whose")
    print("estimate bounds the true error, both ranges:")
    print(f"{'method':9} {'rule alone':>10} {'check':>10} {'auto':>10}")
    for method in METHODS:
        row = [np.mean(shares[(method, key)]) for key in ("rule", "check", "auto")]
        print(f"{method:9} " + " ".join(f"{x:10.3f}" for x in row))


if __name__ == "__main__":
    main()
