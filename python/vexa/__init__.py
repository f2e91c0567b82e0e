"""Numerical inverse Laplace transforms: f(t) from F(s), computed in C++.

The four methods are classes from the compiled module ``_vexa``; each object
holds its options and is called as ``method(Fs, t)``. ``invert`` builds one
and calls it in one step::

    import numpy as np
    import vexa

    f = vexa.invert(lambda s: 1 / (s + 1), np.linspace(0.1, 5, 50))  # exp(-t)

``Fs`` is called exactly once per inversion, with one numpy array holding every
sample point of every time (float64 for Stehfest, complex128 for the others);
it must accept that array and return one with the same number of elements, or
one of shape ``(n,) + K`` with K components per point (results then have K
appended to their shape). A scalar-only F can be wrapped with ``np.vectorize``.
"""

from __future__ import annotations

import math
import warnings
from importlib import metadata
from typing import Any, Callable, Literal

import numpy as np
import numpy.typing as npt

from _vexa import DeHoog, Hyperbola, Stehfest, Talbot
from vexa import _poles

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


def invert(
    Fs: Callable[..., Any],
    t: float | npt.ArrayLike,
    method: str | Method | type[Method] = "talbot",
    *,
    error: bool = False,
    executor: Any = None,
    chunksize: int | None = None,
    progress: bool = False,
    poles: Literal["auto", "off"] = "auto",
    **options: float,
) -> Any:
    """Inverts the Laplace transform ``Fs`` at the time or times ``t``.

    Fs
        The transform: called once with a 1-D numpy array of every sample point
        (float64 for Stehfest, complex128 otherwise); returns the values at
        them, as an array of the same length. Use ``np.vectorize`` for an F
        that takes one point at a time. A model that gives several functions
        at once (a field at many places, a family of parameters) returns an
        array of shape ``(n,) + K`` for the n points: a row of components per
        point. The result then has shape ``t.shape + K``, each component the
        same, bit for bit, as its inversion alone, and F is still called once.
    t
        A positive time, or an array of them of any shape (NaN gives NaN).
        Returns a float for a scalar ``t`` and a float64 array of ``t``'s
        shape otherwise (with the component shape K appended, where F gives
        components).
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
    poles
        "auto" (the default): find F's poles in the samples of the call (a
        rational fit, no further evaluations of F), and where the contour
        misses one (it lies right of the contour, or too near it), subtract
        it from the samples and add its exact inverse to f. Oscillating and
        growing f then invert as well as decaying ones. "off": the method's
        result as it is, bit for bit as the method object gives it; the
        estimate still counts what the contour misses. Stehfest has no
        contour and ignores it.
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
    three correct digits at some time, err > 1e-3 max(|f(t)|, S), S the
    largest |f| among the times whose estimate vouches for three digits of
    their own value; or that no estimate could be formed (err or f not
    finite). The two are counted apart.
    """
    if poles not in ("auto", "off"):
        raise ValueError(f"poles must be 'auto' or 'off'; got {poles!r}")
    inverter, name = _method(method, options)
    if isinstance(inverter, DeHoog):
        _check_dehoog(inverter)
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
    if name == "stehfest":
        f, err = inverter.with_error(Fs, times)
        found = None
    else:
        f, err, found = _with_poles(inverter, Fs, times, poles == "auto")
    components = np.shape(f)[np.ndim(times) :]
    _warn_if_inaccurate(inverter, times, f, err, found, poles == "auto", components)
    if shape is not None:
        f = np.reshape(f, shape + components)
        err = np.reshape(err, shape + components)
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


def _screen(inverter: Method, t: Any, points: Any, group: int) -> tuple[Any, Any] | None:
    """A few of the times and the points the rule uses for them alone, for a
    first look at each pole candidate before every time is combined."""
    if isinstance(inverter, Hyperbola):
        at = _poles.window_times(t, float(inverter.WINDOW))
        # The windows' contours are those of the whole call only if the
        # points are: checked, not assumed.
        if at is None or not np.array_equal(inverter.points(t[at]), points):
            return None
        return at, points
    at = _poles.spread_times(t)
    if at is None:
        return None
    return at, points[(at[:, None] * group + np.arange(group)).reshape(-1)]


def _check_dehoog(inverter: DeHoog) -> None:
    # Past these the line lies left of SHIFT (TOL >= 1: no damping) or the
    # period 2T no longer reaches past t (T_FACTOR <= 0.5): the series then
    # sums the aliases of f at other times, not f. The method object runs
    # them as asked; here they are refused.
    tol, factor = inverter.TOL, inverter.T_FACTOR
    if not 0.0 < tol < 1.0:
        raise ValueError(f"TOL must lie in (0, 1) (the damping of the aliases); got {tol!r}")
    if not factor > 0.5:
        raise ValueError(
            f"T_FACTOR must be greater than 0.5 (the period 2T must reach past t); got {factor!r}"
        )


def _group(inverter: Method) -> int:
    """Points per time (Talbot, DeHoog) or per window of times (Hyperbola)."""
    if isinstance(inverter, DeHoog):
        return 2 * int(inverter.M) + 1
    return int(inverter.N)


def _with_poles(
    inverter: Method, Fs: Callable[..., Any], times: Any, subtract: bool
) -> tuple[Any, Any, _poles.Audit]:
    """The method's result and estimate, with what the poles of F change:
    per component where F gives each point several values (the audit
    returned is then that of the component with the largest relative
    estimate)."""
    seen: list[Any] = []

    def capture(s: Any) -> Any:
        answer = Fs(s)
        seen[:] = [s, answer]
        return answer

    f, err = inverter.with_error(capture, times)
    t = np.atleast_1d(np.asarray(times, dtype=np.float64))
    if not seen or t.size == 0:
        return f, err, _poles.Audit()
    points, answer = seen
    answer = np.asarray(answer)
    # F may answer in single precision (its values then carry 2^-24 each).
    unit = 2.0**-24 if answer.dtype in (np.float32, np.complex64) else 2.0**-53
    group = _group(inverter)
    screen = _screen(inverter, t, points, group)
    # One column per component; an answer of one value per point is one.
    columns = answer.reshape(points.size, -1)
    f2 = np.array(f, dtype=np.float64).reshape(t.size, -1)
    err2 = np.array(err, dtype=np.float64).reshape(t.size, -1)
    audits = []
    for c in range(columns.shape[1]):
        values = columns[:, c].astype(np.complex128)
        f2[:, c], err2[:, c], found = _poles_of(
            inverter, t, points, values, group, screen, f2[:, c], err2[:, c], subtract, unit
        )
        audits.append(found)
    worst = _poles.Audit()
    if audits:
        with np.errstate(invalid="ignore", divide="ignore"):
            relative = np.nan_to_num(err2 / np.abs(f2), nan=np.inf).max(axis=0)
        worst = audits[int(np.argmax(relative))]
    if np.ndim(f) == 0:
        return float(f2[0, 0]), float(err2[0, 0]), worst
    return f2.reshape(np.shape(f)), err2.reshape(np.shape(f)), worst


def _poles_of(
    inverter: Method,
    t: np.ndarray,
    points: np.ndarray,
    values: np.ndarray,
    group: int,
    screen: tuple[Any, Any] | None,
    f: Any,
    err: Any,
    subtract: bool,
    unit: float,
) -> tuple[np.ndarray, np.ndarray, _poles.Audit]:
    """One component's result and estimate (one value per point), with what
    its poles change."""
    f1, err1 = np.atleast_1d(f), np.atleast_1d(err)
    found = _poles.audit(inverter.combine, t, points, values, group, screen, f1, subtract, unit)
    err1 = err1 + found.bare_extra
    if found.reduced is not None:
        f2, err2 = _poles.combine_reduced(inverter, t, points, values, found.reduced, unit)
        f2, err2 = f2 + found.add, err2 + found.reduced_extra
        # Per time, the result whose estimate is smaller: the subtraction
        # pays for the poles the contour misses with some cancellation where
        # it resolves them (at small t, a rational F is far smaller on the
        # contour than each of its poles' parts). What both miss alike is
        # left out of the choice.
        with np.errstate(invalid="ignore"):
            better = err2 < err1
        f1, err1 = np.where(better, f2, f1), np.where(better, err2, err1)
    err1 = err1 + found.shared
    return f1, err1, found.audit


def _warn_if_inaccurate(
    inverter: Method,
    t: Any,
    f: Any,
    err: Any,
    found: _poles.Audit | None,
    subtract: bool,
    components: tuple[int, ...] = (),
) -> None:
    """Warns of the (time, component) pairs whose estimate says fewer than
    three correct digits, each component on its own scale."""
    t = np.atleast_1d(t)
    f = np.asarray(f, dtype=np.float64).reshape(t.size, -1)
    err = np.asarray(err, dtype=np.float64).reshape(t.size, -1)
    timed = ~np.isnan(t)[:, None]
    with np.errstate(invalid="ignore"):
        unknown = timed & (~np.isfinite(err) | ~np.isfinite(f))
        # S, the scale of each component, from the times whose estimate
        # vouches for three digits of their own value: a result that blew
        # up cannot raise it and hide the others.
        sound = timed & ~unknown & (err <= 1e-3 * np.abs(f))
        scale = np.max(np.where(sound, np.abs(f), 0.0), axis=0, initial=0.0)
        poor = timed & ~unknown & (err > 1e-3 * np.maximum(np.abs(f), scale))
    n_unknown, n_poor = int(np.count_nonzero(unknown)), int(np.count_nonzero(poor))
    if n_unknown + n_poor == 0:
        return
    if components:
        total = f"{f.size} (time, component) pairs"
    else:
        total = f"{t.size} time(s)"

    def where(flat: int) -> str:
        i, c = divmod(flat, max(f.shape[1], 1))
        if not components:
            return f"t={t[i]:.6g}"
        index = np.unravel_index(c, components)
        return f"t={t[i]:.6g}, component {tuple(int(k) for k in index)}"

    parts = []
    if n_poor:
        with np.errstate(invalid="ignore", divide="ignore"):
            relative = np.where(poor, err / np.maximum(np.maximum(np.abs(f), scale), 1e-300), -1.0)
        worst = int(np.argmax(relative))
        parts.append(
            f"the error estimate says fewer than three correct digits at {n_poor} of {total}; "
            f"worst at {where(worst)}: f={f.flat[worst]:.6g}, estimated error "
            f"{err.flat[worst]:.3g}"
        )
    if n_unknown:
        first = int(np.argmax(unknown))
        parts.append(
            f"no estimate could be formed at {n_unknown} of {total} "
            f"(first at {where(first)}: f={f.flat[first]:.6g})"
        )
    warnings.warn(
        "; ".join(parts) + ". What usually helps: " + _advice(inverter, found, subtract),
        AccuracyWarning,
        stacklevel=3,
    )


def _advice(inverter: Method, found: _poles.Audit | None, subtract: bool) -> str:
    """Advice that fits what the call saw: the poles found, the options set."""
    tips = []
    if found is not None and (found.missed or found.unresolved):
        seen = found.missed + found.unresolved
        listed = ", ".join(str(term) for term in seen[:3]) + (" ..." if len(seen) > 3 else "")
        if found.missed and not subtract:
            tips.append(
                f"the samples show F's {listed}, which the contour misses: "
                f"poles='auto' subtracts such poles"
            )
        else:
            tips.append(
                f"F has singularities the contour misses near {listed}, which the "
                f"samples do not pin down well enough to subtract"
            )
        rightmost = max(term.centre.real for term in seen)
        if rightmost > 0:
            tips.append(f"SHIFT={rightmost:.3g} moves the contour right of them")
    elif not isinstance(inverter, Stehfest):
        tips.append(
            "for singularities in the right half-plane set SHIFT to their largest real part"
        )
    if isinstance(inverter, Stehfest):
        tips.append("Stehfest cannot follow oscillating or growing f: try method='dehoog'")
    elif isinstance(inverter, Talbot):
        n = int(inverter.N)
        tips.append("for oscillating f try method='dehoog'")
        tips.append(
            f"N={n} is past the point where rounding wins"
            if n >= 90
            else f"a larger N (now {n}, best below about 90) gains digits"
        )
    elif isinstance(inverter, DeHoog):
        tips.append(f"try T_FACTOR=2 (now {inverter.T_FACTOR:g}) or another M (now {inverter.M})")
    else:
        n, window = int(inverter.N), float(inverter.WINDOW)
        tips.append("for oscillating f use method='dehoog'")
        tips.append(
            f"a smaller WINDOW (now {window:g}) gains digits"
            if n >= 64
            else f"a larger N (now {n}) or a smaller WINDOW (now {window:g}) gains digits"
        )
    return "; ".join(tips)
