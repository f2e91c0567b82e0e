"""Numerical inverse Laplace transforms: f(t) from F(s), computed in C++.

The four methods are classes from the compiled module ``_vexa``; each object
holds its options and is called as ``method(Fs, t)``. ``invert`` builds one
and calls it in one step::

    import numpy as np
    import vexa

    f = vexa.invert(lambda s: 1 / (s + 1), np.linspace(0.1, 5, 50))  # exp(-t)

``Fs`` is called exactly once per inversion, with one numpy array holding every
sample point of every time (float64 for Stehfest, complex128 for the others);
it must accept that array and return one with the same number of elements.
A scalar-only F can be wrapped with ``np.vectorize``.
"""

from __future__ import annotations

import math
import warnings
from importlib import metadata
from typing import Any, Callable

import numpy as np
import numpy.typing as npt

from _vexa import DeHoog, Hyperbola, Stehfest, Talbot

__all__ = [
    "AccuracyWarning",
    "DeHoog",
    "Hyperbola",
    "METHODS",
    "Stehfest",
    "Talbot",
    "invert",
]

try:
    __version__: str = metadata.version("vexa")
except metadata.PackageNotFoundError:  # run from a source tree
    __version__ = "0+unknown"

Method = Stehfest | Talbot | DeHoog | Hyperbola

#: The method names that ``invert`` accepts, and their classes.
METHODS: dict[str, type[Method]] = {
    "stehfest": Stehfest,
    "talbot": Talbot,
    "dehoog": DeHoog,
    "hyperbola": Hyperbola,
}


class AccuracyWarning(UserWarning):
    """The error estimate says that a result has fewer than three correct digits."""


# What usually helps, by method.
_ADVICE = {
    "stehfest": "Stehfest cannot follow oscillating or growing f: try method='dehoog'",
    "talbot": (
        "for singularities in the right half-plane set SHIFT to their largest real part; "
        "for oscillating f try method='dehoog'; past about N=100 Talbot loses digits to rounding"
    ),
    "dehoog": (
        "for singularities in the right half-plane set SHIFT to their largest real part; "
        "try T_FACTOR=2 or another M"
    ),
    "hyperbola": (
        "for singularities in the right half-plane set SHIFT to their largest real part; "
        "for oscillating f use method='dehoog'; a larger N or a smaller WINDOW gains digits"
    ),
}


def invert(
    Fs: Callable[..., Any],
    t: float | npt.ArrayLike,
    method: str | Method | type[Method] = "talbot",
    *,
    error: bool = False,
    executor: Any = None,
    chunksize: int | None = None,
    progress: bool = False,
    **options: float,
) -> Any:
    """Inverts the Laplace transform ``Fs`` at the time or times ``t``.

    Fs
        The transform: called once with a 1-D numpy array of every sample point
        (float64 for Stehfest, complex128 otherwise); returns the values at
        them, as an array of the same length. Use ``np.vectorize`` for an F
        that takes one point at a time.
    t
        A positive time, or an array of them of any shape (NaN gives NaN).
        Returns a float for a scalar ``t`` and a float64 array of ``t``'s
        shape otherwise.
    method
        "talbot" (the default), "dehoog", "hyperbola" or "stehfest", in any
        letter case; or a method class (``vexa.Talbot``), which takes the
        options; or a method object (``vexa.Talbot(N=30)``), used with its
        options as they are (options beside it are an error).
    error
        Return ``(f, err)``, err estimating ``|f - f(t)|`` at each time (inf
        where no estimate can be formed). It costs no further calls of F.
    executor
        Evaluate F on an executor: any object with ``submit(fn, *args)``
        returning a future with ``result()`` (a ``concurrent.futures``
        executor, or a ``dask.distributed.Client``). The batch is cut into
        consecutive chunks of at most ``chunksize`` points and ``Fs(chunk)``
        runs on the executor for each; the result is the same, bit for bit,
        as that of a local call. The first exception raised by ``Fs`` on any
        chunk reaches the caller; the chunks not yet started are cancelled.
    chunksize
        Points per chunk (default: four chunks per worker where the executor
        tells its number of workers, else 64 chunks).
    progress
        Show a progress bar over the chunks (needs ``tqdm``: ``pip install
        vexa[progress]``).
    options
        The method's options, checked by the method:

        - Stehfest: ``N`` (even int, 2-20, default 18): terms of the series.
          Near 18 is best in double precision; more terms lose digits to the
          cancellation of its large weights.
        - Talbot: ``N`` (int >= 1, default 50): nodes on the contour, about
          0.6 N digits until rounding takes over past N ~ 60-100. ``SHIFT``
          (float, default 0.0): moves the contour right; set it to the largest
          real part of F's singularities when any lie in the right half-plane.
        - DeHoog: ``M`` (int 1-46340, default 40): order; 2M+1 samples per
          time. ``T_FACTOR`` (float, default 4.0): period factor, T = T_FACTOR t;
          smaller (2) suits oscillating f. ``TOL`` (float, default 1e-16): the
          damping that sets the line Re s = SHIFT - ln(TOL)/(2T); larger TOL,
          less rounding, more aliasing. ``SHIFT`` (float, default 0.0): the
          largest real part of F's singularities.
        - Hyperbola: ``N`` (int >= 1, default 32): nodes per window of times.
          ``WINDOW`` (float > 1, default 10.0): largest ratio t_max/t_min of
          one window; F is sampled N times per window. ``SHIFT`` (float,
          default 0.0): as Talbot's.

    Warns ``AccuracyWarning`` once per call when the estimate says fewer than
    three correct digits at some time: err > 1e-3 max(|f(t)|, S), S the
    largest |f| of the call's finite results, or err or f not finite.
    """
    inverter, name = _method(method, options)
    shift = getattr(inverter, "SHIFT", 0.0)
    if not math.isfinite(shift):
        raise ValueError(
            f"SHIFT must be a finite number (the largest real part of F's singularities); "
            f"got {shift!r}"
        )
    if executor is not None:
        from vexa._executor import on_executor

        Fs = on_executor(Fs, executor, chunksize, progress)
    elif progress:
        raise ValueError("progress=True needs an executor: it counts the executor's chunks")

    shape = None
    times: Any = t
    if not _is_scalar(t):
        array = np.asarray(t, dtype=np.float64)
        shape = array.shape
        times = array.reshape(-1)
    f, err = inverter.with_error(Fs, times)
    _warn_if_inaccurate(name, times, f, err)
    if shape is not None:
        f = np.reshape(f, shape)
        err = np.reshape(err, shape)
    return (f, err) if error else f


def _method(method: Any, options: dict[str, float]) -> tuple[Method, str]:
    """The method object that a call of ``invert`` runs, and its name."""
    for name, cls in METHODS.items():
        if isinstance(method, cls):
            if options:
                raise TypeError(
                    f"options {sorted(options)} given beside the method object {method!r}: "
                    f"set them on the object, or pass its class or its name instead"
                )
            return method, name
        if isinstance(method, type) and issubclass(method, cls):
            return method(**options), name
    try:
        name = method.lower()
        cls = METHODS[name]
    except (KeyError, AttributeError):
        valid = ", ".join(repr(name) for name in METHODS)
        raise ValueError(
            f"unknown method {method!r}; choose one of {valid}, a method class or a method object"
        ) from None
    return cls(**options), name


def _is_scalar(t: Any) -> bool:
    # Python and numpy scalars; a 0-d array is an array of shape ().
    return isinstance(t, (int, float, np.floating, np.integer)) and not isinstance(t, bool)


def _warn_if_inaccurate(method: str, t: Any, f: Any, err: Any) -> None:
    t, f, err = np.atleast_1d(t), np.atleast_1d(f), np.atleast_1d(err)
    finite = np.isfinite(f)
    scale = float(np.max(np.abs(f[finite]))) if finite.any() else 0.0
    with np.errstate(invalid="ignore"):
        bad = ~np.isnan(t) & (
            ~np.isfinite(err) | ~finite | (err > 1e-3 * np.maximum(np.abs(f), scale))
        )
    count = int(np.count_nonzero(bad))
    if count == 0:
        return
    # The worst time: the largest error relative to the call's scale.
    with np.errstate(invalid="ignore", divide="ignore"):
        relative = np.where(bad, err / np.maximum(np.maximum(np.abs(f), scale), 1e-300), -1.0)
    relative = np.where(np.isnan(relative), math.inf, relative)
    worst = int(np.argmax(relative))
    warnings.warn(
        f"the error estimate says fewer than three correct digits at {count} of {t.size} "
        f"time(s); worst at t={t[worst]:.6g}: f={f[worst]:.6g}, estimated error "
        f"{err[worst]:.3g}. What usually helps: {_ADVICE[method]}",
        AccuracyWarning,
        stacklevel=3,
    )
