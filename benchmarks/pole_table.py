"""The poles of F, pair by pair: vexa.invert on the oscillating, resonant and
growing pairs of tests/pairs.py (POLE_PAIRS) and on its diffusion pairs, every
method, with poles="off" and poles="auto", 40 log-spaced times over 0.1-10 and
0.1-100. Per row: the largest error relative to the largest |f| of the call
(max(|f(t)|, S)), the share of times whose estimate is at least the true
error, and whether the call warned. A result more than 1e-3 off with no
warning is marked SILENT.

    .venv/bin/python benchmarks/pole_table.py [method,...]
"""

import pathlib
import sys
import warnings

import numpy as np

import vexa

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from pairs import PAIRS, POLE_PAIRS, relative_error  # noqa: E402

METHODS = sys.argv[1].split(",") if len(sys.argv) > 1 else list(vexa.METHODS)
TABLE = POLE_PAIRS + [p for p in PAIRS if p.kind == "diffusion"]


def run(pair, t, method, poles):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vexa.AccuracyWarning)
        f, err = vexa.invert(pair.F, t, method, error=True, poles=poles)
    worst = float(np.nanmax(relative_error(pair, t, f)))
    with np.errstate(invalid="ignore", over="ignore"):
        held = float(np.mean(err >= np.abs(f - pair.f(t))))
    return worst, held, bool(caught)


def main():
    print(
        f"{'range':>7} {'method':9} {'kind':18} {'pair':38} "
        f"{'off: error':>10} {'bound':>5} {'warn':>4}   {'auto: error':>11} {'bound':>5} {'warn':>4}"
    )
    silent = 0
    for hi in (10.0, 100.0):
        t = np.geomspace(0.1, hi, 40)
        for method in METHODS:
            for pair in TABLE:
                cells = []
                for poles in ("off", "auto"):
                    worst, held, warned = run(pair, t, method, poles)
                    flag = "SILENT" if worst > 1e-3 and not warned else ("yes" if warned else "")
                    silent += flag == "SILENT"
                    cells.append(f"{worst:10.1e} {held:5.2f} {flag:>4}")
                print(
                    f"0.1-{hi:<3g} {method:9} {pair.kind:18} {pair.name[:38]:38} "
                    f"{cells[0]}   {cells[1]}",
                    flush=True,
                )
    print(f"\nresults more than 1e-3 off with no warning: {silent}")


if __name__ == "__main__":
    main()
