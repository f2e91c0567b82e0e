"""Inverts Laplace transforms from four fields, each with a known exact
inverse, by all three methods; prints each method's largest error and time and
writes a figure of f(t) against the exact curve and of the errors.

    bash scripts/demo.sh            # or: python examples/demo.py [--out DIR]
"""

import argparse
import pathlib
import time

import numpy as np
from scipy import special

import vexa

# (title, F(s) as text, exact f(t) as text, Fs, exact, times, log time axis)
CASES = [
    (
        "Pumping well (Theis): drawdown",
        "2 K0(sqrt s) / s",
        "E1(1 / 4t)",
        lambda s: 2.0 * special.kv(0, np.sqrt(s)) / s,
        lambda t: special.exp1(1.0 / (4.0 * t)),
        np.geomspace(0.05, 100.0, 60),
        True,
    ),
    (
        "Heat conduction into a half-space",
        "exp(-sqrt s) / s",
        "erfc(1 / 2 sqrt t)",
        lambda s: np.exp(-np.sqrt(s)) / s,
        lambda t: special.erfc(1.0 / (2.0 * np.sqrt(t))),
        np.geomspace(0.02, 50.0, 60),
        True,
    ),
    (
        "Damped oscillator: impulse response",
        "1 / (s^2 + 0.4 s + 4)",
        "exp(-0.2 t) sin(w t) / w",
        lambda s: 1.0 / (s * s + 0.4 * s + 4.0),
        lambda t: np.exp(-0.2 * t) * np.sin(np.sqrt(3.96) * t) / np.sqrt(3.96),
        np.linspace(0.1, 15.0, 80),
        False,
    ),
    (
        "Delayed step (a jump at t = 1)",
        "exp(-s) / s",
        "H(t - 1)",
        lambda s: np.exp(-s) / s,
        lambda t: (t > 1.0).astype(float),
        np.linspace(0.05, 3.0, 60),
        False,
    ),
]

METHODS = [("Stehfest", "stehfest"), ("Talbot", "talbot"), ("DeHoog", "dehoog")]
COLORS = {"Stehfest": "tab:orange", "Talbot": "tab:blue", "DeHoog": "tab:green"}


def run_case(Fs, exact, t):
    f_exact = exact(t)
    rows = {}
    for name, key in METHODS:
        start = time.perf_counter()
        with np.errstate(all="ignore"):
            f = vexa.invert(Fs, t, key)
        seconds = time.perf_counter() - start
        rows[name] = (f, np.abs(f - f_exact), seconds)
    return f_exact, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="demo_output", help="folder for the figure")
    args = parser.parse_args()

    results = []
    print(f"{'problem':38} {'method':9} {'max |error|':>12} {'median':>10} {'time':>9}")
    for title, F_text, f_text, Fs, exact, t, log_t in CASES:
        f_exact, rows = run_case(Fs, exact, t)
        results.append((title, F_text, f_text, t, log_t, f_exact, rows))
        for name, (f, err, seconds) in rows.items():
            print(f"{title:38} {name:9} {np.nanmax(err):12.2e} {np.nanmedian(err):10.1e}"
                  f" {seconds * 1e3:7.2f}ms")
        print()
    print("Talbot's contour reaches far into Re s < 0, where exp(-s) of the delayed step is")
    print("huge: before the jump its result is meaningless. Stehfest, on the real axis only,")
    print("cannot follow oscillations. DeHoog copes with both, at a higher cost per time.\n")

    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    path = out / "inversions.png"
    plot(results, path)
    print(f"figure written to {path}")


def plot(results, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(results), 2, figsize=(12, 3.2 * len(results)))
    for row, (title, F_text, f_text, t, log_t, f_exact, rows) in zip(axes, results):
        left, right = row
        left.plot(t, f_exact, color="black", lw=2, label=f"exact: {f_text}")
        for name, (f, err, _) in rows.items():
            left.plot(t, f, ls="none", marker=".", ms=5, color=COLORS[name], label=name)
            right.semilogy(t, np.maximum(err, 1e-17), color=COLORS[name], label=name)
        left.set_title(f"{title}\nF(s) = {F_text}", fontsize=10)
        right.set_title("absolute error", fontsize=10)
        # A method that fails (Talbot before the jump of a delayed step) must
        # not flatten the picture: keep to the exact curve's range.
        low, high = np.min(f_exact), np.max(f_exact)
        pad = 0.15 * (high - low)
        left.set_ylim(low - pad, high + pad)
        right.set_ylim(1e-17, 1e3)
        for ax in row:
            ax.set_xlabel("t")
            ax.grid(alpha=0.3)
            if log_t:
                ax.set_xscale("log")
        left.legend(fontsize=8)
        right.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


if __name__ == "__main__":
    main()
