"""Inverts Laplace transforms from six fields, each with a known exact
inverse, by all four methods (Hyperbola twice: with the poles of F found in
its samples, as vexa.invert does by default, and without); prints each
method's largest error, its largest estimated error and its time, and writes
one figure of f(t) against the exact curve and of the errors with their
estimates. Then a field of 200 functions from one call of F.

    bash scripts/demo.sh            # or: python examples/demo.py [--out DIR]
"""

import argparse
import pathlib
import time
import warnings

import numpy as np
from scipy import special

import _vexa
import vexa

# (title, F(s) as text, exact f(t) as text, Fs, exact, times, log time axis,
#  options for the methods that take a SHIFT)
CASES = [
    (
        "Pumping well (Theis): drawdown",
        "2 K0(sqrt s) / s",
        "E1(1 / 4t)",
        lambda s: 2.0 * special.kv(0, np.sqrt(s)) / s,
        lambda t: special.exp1(1.0 / (4.0 * t)),
        np.geomspace(0.05, 100.0, 60),
        True,
        {},
    ),
    (
        "Heat conduction into a half-space",
        "exp(-sqrt s) / s",
        "erfc(1 / 2 sqrt t)",
        lambda s: np.exp(-np.sqrt(s)) / s,
        lambda t: special.erfc(1.0 / (2.0 * np.sqrt(t))),
        np.geomspace(0.02, 50.0, 60),
        True,
        {},
    ),
    (
        "Damped oscillator: impulse response",
        "1 / (s^2 + 0.4 s + 4)",
        "exp(-0.2 t) sin(w t) / w",
        lambda s: 1.0 / (s * s + 0.4 * s + 4.0),
        lambda t: np.exp(-0.2 * t) * np.sin(np.sqrt(3.96) * t) / np.sqrt(3.96),
        np.linspace(0.1, 15.0, 80),
        False,
        {},
    ),
    (
        "Control loop: step response",
        "1 / (s (s^2 + 0.4 s + 4))",
        "(1 - exp(-0.2 t)(cos w t + 0.2 sin(w t) / w)) / 4",
        lambda s: 1.0 / (s * (s * s + 0.4 * s + 4.0)),
        lambda t: (
            0.25
            * (
                1
                - np.exp(-0.2 * t)
                * (np.cos(np.sqrt(3.96) * t) + 0.2 / np.sqrt(3.96) * np.sin(np.sqrt(3.96) * t))
            )
        ),
        np.linspace(0.1, 15.0, 80),
        False,
        {},
    ),
    (
        "Delayed step (a jump at t = 1)",
        "exp(-s) / s",
        "H(t - 1)",
        lambda s: np.exp(-s) / s,
        lambda t: (t > 1.0).astype(float),
        np.linspace(0.05, 3.0, 60),
        False,
        {},
    ),
    (
        "The same step, the delay declared",
        "exp(-s) G(s), G = 1 / s, delay=1",
        "H(t - 1)",
        lambda s: 1.0 / s,
        lambda t: np.where(t == 1.0, 0.5, (t > 1.0).astype(float)),
        np.linspace(0.05, 3.0, 60),
        False,
        {"delay": 1.0},
    ),
    (
        "Growth (a pole at s = 1, no SHIFT given)",
        "1 / (s - 1)",
        "exp(t)",
        lambda s: 1.0 / (s - 1.0),
        np.exp,
        np.linspace(0.1, 8.0, 60),
        False,
        {},
    ),
]

# (label, method, keywords of vexa.invert)
METHODS = [
    ("Stehfest", "stehfest", {}),
    ("Talbot", "talbot", {}),
    ("DeHoog", "dehoog", {}),
    ("Hyperbola, poles off", "hyperbola", {"poles": "off"}),
    ("Hyperbola", "hyperbola", {}),
]
# One style per method throughout: colour, and a hollow marker of its own
# shape and size, so that series on top of each other all show.
STYLES = {
    "Stehfest": {"color": "tab:orange", "marker": "o", "ms": 9},
    "Talbot": {"color": "tab:blue", "marker": "s", "ms": 7},
    "DeHoog": {"color": "tab:green", "marker": "D", "ms": 5},
    "Hyperbola, poles off": {"color": "tab:gray", "marker": "+", "ms": 9},
    "Hyperbola": {"color": "tab:purple", "marker": "x", "ms": 6},
}
# Results the warning counts (their estimate misses three digits, or there
# is none): a red dot inside the method's marker.
WARNED = {"color": "red", "marker": ".", "ms": 4, "ls": "none"}


def run_case(Fs, exact, t, options):
    f_exact = exact(t)
    rows = {}
    for label, key, keywords in METHODS:
        start = time.perf_counter()
        with np.errstate(all="ignore"), warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", vexa.AccuracyWarning)
            f, estimate, info = vexa.invert(
                Fs, t, key, error=True, full_output=True, **keywords, **options
            )
        seconds = time.perf_counter() - start
        warned = bool(caught)
        rows[label] = (f, np.abs(f - f_exact), estimate, seconds, warned, warned & ~info.met)
    return f_exact, rows


def unflagged(f_exact, rows):
    """The methods with a result more than 1e-3 of the exact curve's scale off
    while neither the estimate said so nor a warning came."""
    scale = np.maximum(np.abs(f_exact), np.max(np.abs(f_exact)))
    missed = []
    for label, (_, err, estimate, _, warned, _) in rows.items():
        with np.errstate(invalid="ignore"):
            bad = ~(err <= 1e-3 * scale) & ~(estimate >= err)
        if bad.any() and not warned:
            missed.append(label)
    return missed


def many_at_once():
    """A field: the temperature at 200 depths below a surface heated at t = 0,
    at 100 times, from one call of the model that gives every depth at once,
    against one inversion per depth."""
    kappa = 0.5
    x = np.linspace(0.05, 5.0, 200)
    t = np.geomspace(0.01, 100.0, 100)
    exact = special.erfc(x / (2.0 * np.sqrt(kappa * t[:, None])))
    seen = []

    def field(s):
        seen.append(s.size)
        return np.exp(-np.sqrt(s[:, None] / kappa) * x) / s[:, None]

    # The compiled class's estimate is the rule's own; the package's class
    # also fits each depth's samples for poles the contour could miss (a
    # diffusion field has none), which costs a fit per depth.
    start = time.perf_counter()
    f, estimate = _vexa.Hyperbola().with_error(field, t)
    seconds = time.perf_counter() - start
    calls, points = len(seen), sum(seen)
    start = time.perf_counter()
    audited = vexa.Hyperbola().with_error(field, t)[1]
    audit_seconds = time.perf_counter() - start
    print(
        f"Many functions at once: the temperature at {x.size} depths and {t.size} times "
        f"(Hyperbola): {calls} call of F at {points} points for all {f.size} results "
        f"(one inversion per depth: {x.size * points} points), {seconds * 1e3:.1f} ms with "
        f"the rule's own estimate (_vexa.Hyperbola), {audit_seconds * 1e3:.1f} ms with each depth's "
        f"samples fitted for poles as well (vexa.Hyperbola); max |error| "
        f"{np.max(np.abs(f - exact)):.1e}, max estimate {np.max(estimate):.1e} and "
        f"{np.max(audited):.1e}.\n"
    )


def to_a_tolerance():
    """method="auto" on a lightly damped step response, a well function and
    J0, each to rtol 1e-10: the evaluations it took, the methods it kept."""
    t = np.geomspace(0.1, 30.0, 60)
    wd = np.sqrt(8.99)
    cases = [
        (
            "step response 1/(s(s^2+0.2s+9))",
            lambda s: 1 / (s * (s**2 + 0.2 * s + 9)),
            (1 - np.exp(-0.1 * t) * (np.cos(wd * t) + 0.1 / wd * np.sin(wd * t))) / 9,
        ),
        (
            "Theis well 2K0(sqrt s)/s",
            lambda s: 2 * special.kv(0, np.sqrt(s)) / s,
            special.exp1(1 / (4 * t)),
        ),
        ("J0, 1/sqrt(s^2+1)", lambda s: 1 / (s * np.sqrt(1 + 1 / s**2)), special.j0(t)),
    ]
    print("To a tolerance: method='auto', rtol=1e-10, 60 times over 0.1-30")
    for title, F, exact in cases:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", vexa.AccuracyWarning)
            f, info = vexa.invert(F, t, "auto", rtol=1e-10, full_output=True)
        error = np.max(np.abs(f - exact)) / np.max(np.abs(exact))
        print(
            f"  {title:34} {info.nfev:5d} evaluations in {info.ncalls} call(s), methods "
            f"{info.counts}, met {int(info.met.sum())} of {t.size} by the estimate, largest "
            f"error {error:.1e} of max |f|{', warned' if caught else ''}"
        )
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="demo_output", help="folder for the figure")
    args = parser.parse_args()

    results = []
    silent = []
    print(
        f"{'problem':40} {'method':21} {'max |error|':>11} {'max estimate':>12} {'time':>9}  warned"
    )
    for title, F_text, f_text, Fs, exact, t, log_t, options in CASES:
        f_exact, rows = run_case(Fs, exact, t, options)
        results.append((title, F_text, f_text, t, log_t, f_exact, rows))
        for name, (_, err, estimate, seconds, warned, _) in rows.items():
            print(
                f"{title:40} {name:21} {np.nanmax(err):11.2e} {np.nanmax(estimate):12.2e}"
                f" {seconds * 1e3:7.2f}ms  {'yes' if warned else ''}"
            )
        silent += [f"{name} on {title}" for name in unflagged(f_exact, rows)]
        print()
    print("Stehfest, on the real axis only, cannot follow oscillations. The contours miss")
    print("the poles of the oscillating and growing transforms at larger t; vexa.invert")
    print("finds them in the samples it already has and subtracts them (Hyperbola with and")
    print("without, above). A jump (exp(-s)) has no poles to find: Talbot's contour reaches")
    print("far into Re s < 0, where exp(-s) is huge, and its result before the jump means")
    print("nothing; every method blurs the jump itself, and the warning names the delay.")
    print("Declared (delay=1, F given as G = 1/s), every method gives the step to rounding.")
    if silent:
        print(
            "Results more than 1e-3 off with neither an estimate nor a warning saying so: "
            + "; ".join(silent)
            + ".\n"
        )
    else:
        print("Every result more than 1e-3 off came with an estimate or a warning saying so.\n")
    many_at_once()
    to_a_tolerance()

    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    path = out / "inversions.png"
    plot(results, path)
    print(f"figure written to {path}")


def plot(results, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D

    plt.rcParams.update({"font.size": 11, "axes.titlesize": 12, "legend.fontsize": 11})
    fig, axes = plt.subplots(
        len(results), 2, figsize=(16, 4.2 * len(results)), layout="constrained"
    )
    err_lo, err_hi = 1e-17, 1e2
    for row, (title, F_text, f_text, t, log_t, f_exact, rows) in zip(axes, results):
        left, right = row
        # The exact curve's range, padded: a failing method must not flatten
        # the picture, and where it leaves the range it is drawn at the edge.
        low, high = float(np.min(f_exact)), float(np.max(f_exact))
        pad = 0.15 * (high - low) or 0.5
        lo, hi = low - pad, high + pad
        left.plot(t, f_exact, color="black", lw=2, zorder=1)
        # One order throughout, the methods' as listed.
        for z, (name, _, _) in enumerate(METHODS, start=2):
            f, err, estimate, _, _, warned = rows[name]
            style = STYLES[name]
            shown_f = np.clip(np.nan_to_num(f, nan=hi), lo, hi)
            left.plot(t, shown_f, ls="none", mfc="none", zorder=z, **style)
            left.plot(t[warned], shown_f[warned], zorder=20, **WARNED)
            # Errors: an exact result (0) sits on the floor; one beyond the
            # top, or not a number, on the top edge. Estimates as small dots
            # (a line through estimates that come and go would fill the panel).
            shown = np.clip(np.nan_to_num(err, nan=err_hi, posinf=err_hi), err_lo, err_hi)
            right.semilogy(t, shown, color=style["color"], lw=1.5, zorder=z)
            est = np.clip(np.nan_to_num(estimate, nan=err_hi, posinf=err_hi), err_lo, err_hi)
            right.semilogy(
                t,
                est,
                ls="none",
                marker=style["marker"],
                ms=3,
                mfc="none",
                color=style["color"],
                zorder=z,
            )
            right.plot(t[warned], shown[warned], zorder=20, **WARNED)
        # (A little beyond the edges, where the values off the scale sit.)
        margin = 0.04 * (hi - lo)
        left.set_ylim(lo - margin, hi + margin)
        right.set_ylim(err_lo / 4, err_hi * 4)
        left.set_title(f"{title}: F(s) = {F_text}\nexact: {f_text}")
        right.set_title("error (line) and its estimate (small marks)")
        left.set_ylabel("f(t)")
        right.set_ylabel("|f - exact|")
        for ax in row:
            ax.set_xlabel("t")
            ax.grid(alpha=0.3)
            if log_t:
                ax.set_xscale("log")
    handles = [Line2D([], [], color="black", lw=2, label="exact")]
    handles += [
        Line2D([], [], ls="none", mfc="none", label=name, **STYLES[name]) for name, _, _ in METHODS
    ]
    handles.append(
        Line2D([], [], label="warned of (estimate: under three digits, or none)", **WARNED)
    )
    fig.legend(
        handles=handles,
        loc="outside upper center",
        ncol=4,
        title="vexa: four methods on seven transforms; values off the scale are drawn at its edge",
    )
    fig.savefig(path, dpi=100)


if __name__ == "__main__":
    main()
