"""auto on an F good to a few digits: F (1 + noise sin(1e3 |Im s|)), the model
error of a Laplace-domain solver, for three transforms at noise 1e-3, 1e-5,
1e-7 and rtol 1e-4, 1e-6, 1e-8, 50 times over 0.1-20. Per row: the times
marked met whose true error exceeds twice the tolerance (max(atol, rtol
|f(t)|)), the largest |f| returned over the largest true |f|, whether the
call warned, and the evaluations. A sound auto shows no such times and
nothing beyond 10x f's scale.

    .venv/bin/python benchmarks/noisy_table.py [--quiet]
"""

import argparse
import warnings

import numpy as np

import vexa

TRANSFORMS = [
    (
        "step response 1/(s(s^2+0.4s+4))",
        lambda s: 1 / (s * (s * s + 0.4 * s + 4)),
        lambda t: (
            0.25
            * (
                1
                - np.exp(-0.2 * t)
                * (np.cos(np.sqrt(3.96) * t) + 0.2 / np.sqrt(3.96) * np.sin(np.sqrt(3.96) * t))
            )
        ),
    ),
    ("e^(-t)", lambda s: 1 / (s + 1), lambda t: np.exp(-t)),
    (
        "damped sine e^(-t/2) sin 2t",
        lambda s: 2 / ((s + 0.5) ** 2 + 4),
        lambda t: np.exp(-t / 2) * np.sin(2 * t),
    ),
]
NOISES = (1e-3, 1e-5, 1e-7)
RTOLS = (1e-4, 1e-6, 1e-8)


def case(F, f, noise, rtol):
    t = np.linspace(0.1, 20, 50)
    noisy = lambda s: F(s) * (1 + noise * np.sin(1e3 * np.abs(s.imag)))  # noqa: E731
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with np.errstate(all="ignore"):
            got, info = vexa.invert(noisy, t, "auto", rtol=rtol, full_output=True)
    exact = f(t)
    off = np.abs(got - exact)
    confident = int(np.count_nonzero(info.met & ~(off <= 2 * rtol * np.abs(exact))))
    size = float(np.nanmax(np.abs(got)) / np.max(np.abs(exact)))
    warned = any(issubclass(w.category, vexa.AccuracyWarning) for w in caught)
    return confident, size, warned, info.nfev


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quiet", action="store_true", help="the summary alone")
    args = parser.parse_args()
    bad_calls = big_calls = calls = 0
    if not args.quiet:
        print(f"{'transform':34} {'noise':>6} {'rtol':>6}  confident  max|f|/scale warned nfev")
    for name, F, f in TRANSFORMS:
        for noise in NOISES:
            for rtol in RTOLS:
                confident, size, warned, nfev = case(F, f, noise, rtol)
                calls += 1
                bad_calls += confident > 0
                big_calls += not size <= 10.0
                if not args.quiet:
                    print(
                        f"{name:34} {noise:6.0e} {rtol:6.0e}  {confident:9d}  {size:12.3g} "
                        f"{'yes' if warned else 'no':>6} {nfev:5d}"
                    )
    print(
        f"{calls} calls: {bad_calls} with times marked met whose true error exceeds twice the "
        f"tolerance, {big_calls} with a result beyond 10x f's scale"
    )


if __name__ == "__main__":
    main()
