"""method="auto" against the exact inverses, and against the best fixed choice.

For every pair of tests/pairs.py (diffusion and well functions, oscillating,
resonant and growing f, long tails, logarithms; the delayed pairs left out:
jumps are no tolerance's business) and the sixteen test functions of Davies
and Martin, on 40 log-spaced times over 0.1-100, at rtol = 1e-4, 1e-8, 1e-11:

- the share of (pair, time) points whose true error meets the tolerance,
  |f - f(t)| <= rtol |f(t)|, each value held to its own size (a tail far
  below the call's scale may lie below the rounding floor: those points are
  counted too, and auto warns of them);
- the points that miss it in a call that did not warn (should be none);
- evaluations of F against the best fixed choice: the method and N or M
  from a small grid (invert's defaults otherwise, poles included) whose
  every time meets the tolerance with the fewest evaluations; by its true
  error alone ("true"), and by its true error and by its own estimate, as
  auto is held to it, so that the call gives no warning ("checked"). Pairs
  that no choice of the grid meets are left out of the ratio. The grid's
  Hyperbola is the method object's, on windows of a decade, and auto's
  windows are wider; a last column sets auto beside the best by the true
  error of a grid that holds Hyperbola on auto's windows as well ("wide").

Then 500 log-spaced times over 0.01-100 on the Theis well function at rtol
1e-10: the evaluations, and info.nfev against the points F saw.

    PYTHONPATH=build/dev:python .venv/bin/python benchmarks/auto_table.py [--quick]
"""

import pathlib
import sys
import warnings

import numpy as np
from scipy import special

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import vexa  # noqa: E402
from pairs import DAVIES_MARTIN, PAIRS, POLE_PAIRS  # noqa: E402
from vexa import _auto, _results  # noqa: E402

RTOLS = (1e-4, 1e-8, 1e-11)
GRID = (
    [("hyperbola", {"N": n}) for n in (8, 12, 16, 20, 24, 28, 32, 40, 48, 64)]
    + [("talbot", {"N": n}) for n in (8, 12, 16, 24, 32, 48, 64)]
    + [
        ("dehoog", {"M": m, "T_FACTOR": f})
        for m in (8, 12, 16, 24, 32, 48)
        for f in (4.0, 2.0, 1.0)
    ]
)
WIDE = [
    ("hyperbola", {"N": n, "WINDOW": _auto.WINDOW})
    for n in (8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 96)
]


def pairs():
    seen, out = set(), []
    for p in PAIRS + POLE_PAIRS + DAVIES_MARTIN:
        if p.kind == "delayed" or p.name in seen:
            continue
        seen.add(p.name)
        out.append(p)
    return out


def true_tolerance(exact, rtol):
    return rtol * np.abs(exact)


def counted(F):
    seen = [0]

    def G(s):
        seen[0] += np.size(s)
        return F(s)

    return G, seen


def run_auto(pair, t, rtol):
    G, seen = counted(pair.F)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, info = vexa.invert(G, t, "auto", rtol=rtol, full_output=True)
    warned = any(issubclass(w.category, vexa.AccuracyWarning) for w in caught)
    assert info.nfev == seen[0]
    return f, info, warned


def grid_errors(pair, t):
    """(evaluations, true error, result, estimate) per time for each grid choice."""
    out = []
    exact = pair.f(t)
    for name, options in GRID + WIDE:
        G, seen = counted(pair.F)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            f, err = vexa.invert(G, t, name, error=True, **options)
        out.append((seen[0], np.abs(f - exact), f, err))
    return out


def best_fixed(grid, tol, rtol):
    """The fewest evaluations of a grid choice that meets tol by its true
    error, and of one that meets it by its estimate too (None if none does)."""
    true, checked = [], []
    for n, error, f, err in grid:
        if not np.all(error <= tol):
            continue
        true.append(n)
        own = _results.Tolerance(rtol, 0.0, True).limit(f[:, None], err[:, None])[:, 0]
        if np.all(err <= own):
            checked.append(n)
    return min(true, default=None), min(checked, default=None)


def main(quick=False):
    t = np.geomspace(0.1, 100.0, 40)
    chosen = pairs()
    if quick:
        chosen = chosen[::4]
    rows = {rtol: [] for rtol in RTOLS}
    print(f"{len(chosen)} pairs, 40 times over 0.1-100\n")
    print(f"{'':38} " + " ".join(f"{'met    nfev   true checked':>34}" for r in RTOLS))
    print(f"{'pair':38} " + " ".join(f"{'rtol=%g' % r:>34}" for r in RTOLS))
    for pair in chosen:
        exact = pair.f(t)
        grid = grid_errors(pair, t)
        cells = []
        for rtol in RTOLS:
            f, info, warned = run_auto(pair, t, rtol)
            tol = true_tolerance(exact, rtol)
            with np.errstate(invalid="ignore"):
                ok = np.abs(f - exact) <= tol
            best = best_fixed(grid[: len(GRID)], tol, rtol) + best_fixed(grid, tol, rtol)[:1]
            rows[rtol].append((ok, warned, info.nfev, best, info.ncalls))
            ratios = [f"{info.nfev / b:.2f}" if b else "-" for b in best[:2]]
            cells.append(
                f"{int(ok.sum()):2d}/40 {'W' if warned else ' '} {info.nfev:5d} "
                f"x{ratios[0]:>5} x{ratios[1]:>5}"
            )
        print(f"{pair.name[:38]:38} " + " ".join(f"{c:>34}" for c in cells), flush=True)
    print()
    print(
        "rtol     share met  misses unwarned  calls warned  median ratio: true (pairs)"
        "  checked (pairs)  wide (pairs)  max calls"
    )
    for rtol in RTOLS:
        ok = np.concatenate([r[0] for r in rows[rtol]])
        unwarned = sum(int((~r[0]).sum()) for r in rows[rtol] if not r[1])
        warned = sum(r[1] for r in rows[rtol])
        medians = []
        for k in (0, 1, 2):
            ratios = [r[2] / r[3][k] for r in rows[rtol] if r[3][k]]
            medians.append(f"{np.median(ratios):5.2f} ({len(ratios):2d})")
        print(
            f"{rtol:<8g} {ok.mean():9.3f}  {unwarned:15d}  {warned:12d}  "
            f"{medians[0]:>26}  {medians[1]:>15}  {medians[2]:>12}  "
            f"{max(r[4] for r in rows[rtol]):9d}"
        )

    theis = np.geomspace(0.01, 100.0, 500)
    G, seen = counted(lambda s: 2 * special.kv(0, np.sqrt(s)) / s)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, info = vexa.invert(G, theis, "auto", rtol=1e-10, full_output=True)
    exact = special.exp1(1 / (4 * theis))
    error = np.max(np.abs(f - exact) / np.maximum(np.abs(exact), np.max(np.abs(exact))))
    print(
        f"\nTheis, 500 times over 0.01-100, rtol 1e-10: nfev {info.nfev} (F saw {seen[0]}), "
        f"{info.ncalls} call(s), largest error {error:.2g}, warned: {bool(caught)}"
    )


if __name__ == "__main__":
    main(quick="--quick" in sys.argv)
