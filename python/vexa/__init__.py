"""Numerical inverse Laplace transforms: f(t) from F(s), computed in C++.

The four methods are classes of the compiled module ``_vexa`` (Talbot, DeHoog
and Hyperbola with ``with_error`` audited for the poles of F their contours
miss); each object holds its options and is called as ``method(Fs, t)``.
``invert`` builds one and calls it in one step::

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
from typing import Any, Callable, Literal, Sequence, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

import _vexa
from _vexa import Stehfest
from vexa import _auto, _initial, _poles
from vexa._auto import InversionInfo

__all__ = [
    "AccuracyWarning",
    "DeHoog",
    "Hyperbola",
    "InversionInfo",
    "METHODS",
    "Stehfest",
    "Talbot",
    "invert",
]

try:
    __version__: str = metadata.version("vexa")
except metadata.PackageNotFoundError:  # run from a source tree
    __version__ = "0+unknown"

# A method object: the package's classes, or the compiled ones they extend.
Method = _vexa.Stehfest | _vexa.Talbot | _vexa.DeHoog | _vexa.Hyperbola
_Times = np.ndarray[Any, Any] | Sequence[Any]
_Array = npt.NDArray[np.float64]


# A contour rule's own estimate compares subsets of its nodes, and cannot see
# a pole of F that lies outside the contour (or too near it for the nodes to
# resolve): the result is then wrong by that pole's whole term while the
# estimate vouches for every digit. The samples of the call show such poles,
# so the package's classes audit with_error as ``invert`` does: a rational fit
# of them charges each missed pole's term to the estimate at the times it
# affects, and makes the estimate inf where no rational function describes
# the samples (a branch cut across the contour). The result is the rule's,
# bit for bit; F is still called once, with the same batch.
@overload
def _audited_with_error(  # type: ignore[overload-overlap, unused-ignore]
    self: Method, Fs: Callable[..., Any], t: _Times
) -> tuple[_Array, _Array]: ...
@overload
def _audited_with_error(  # type: ignore[overload-overlap, unused-ignore]
    self: Method, Fs: Callable[..., Any], t: SupportsFloat | SupportsIndex
) -> tuple[float, float]: ...
@overload
def _audited_with_error(
    self: Method, Fs: Callable[..., Any], t: npt.ArrayLike
) -> tuple[_Array, _Array]: ...
def _audited_with_error(self: Method, Fs: Callable[..., Any], t: Any) -> tuple[Any, Any]:
    """Invert F(s) at the time or times t; return (f, err), err estimating
    |f - f(t)| per time: the rule's own estimate, plus the term of each pole
    of F that the samples show and the contour misses, and inf where no
    rational fit describes the samples."""
    f, err, _ = _with_poles(self, Fs, t, subtract=False)
    return f, err


class Talbot(_vexa.Talbot):
    __doc__ = _vexa.Talbot.__doc__
    __slots__ = ()
    with_error = _audited_with_error


class DeHoog(_vexa.DeHoog):
    __doc__ = _vexa.DeHoog.__doc__
    __slots__ = ()
    with_error = _audited_with_error


class Hyperbola(_vexa.Hyperbola):
    __doc__ = _vexa.Hyperbola.__doc__
    __slots__ = ()
    with_error = _audited_with_error


#: The method names that ``invert`` accepts, and their classes.
METHODS: dict[str, type[Method]] = {
    "stehfest": Stehfest,
    "talbot": Talbot,
    "dehoog": DeHoog,
    "hyperbola": Hyperbola,
}
# The compiled classes, whose objects ``invert`` takes as well.
_COMPILED: dict[str, type[Method]] = {
    "stehfest": _vexa.Stehfest,
    "talbot": _vexa.Talbot,
    "dehoog": _vexa.DeHoog,
    "hyperbola": _vexa.Hyperbola,
}


class AccuracyWarning(UserWarning):
    """The error estimate says that a result has fewer than three correct digits."""


MethodName = Literal["auto", "talbot", "dehoog", "hyperbola", "stehfest"]
_MethodArg = MethodName | Method | type[Method]


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _MethodArg = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> float: ...
@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _MethodArg = ...,
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> tuple[float, float]: ...
@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _MethodArg = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> tuple[float, InversionInfo]: ...
@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _MethodArg = ...,
    *,
    error: Literal[True],
    full_output: Literal[True],
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> tuple[float, float, InversionInfo]: ...
@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _MethodArg = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> _Array: ...
@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _MethodArg = ...,
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> tuple[_Array, _Array]: ...
@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _MethodArg = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> tuple[_Array, InversionInfo]: ...
@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _MethodArg = ...,
    *,
    error: Literal[True],
    full_output: Literal[True],
    rtol: float | None = ...,
    atol: float = ...,
    executor: Any = ...,
    chunksize: int | None = ...,
    progress: bool = ...,
    poles: Literal["auto", "off"] = ...,
    **options: float,
) -> tuple[_Array, _Array, InversionInfo]: ...


def invert(
    Fs: Callable[..., Any],
    t: float | npt.ArrayLike,
    method: _MethodArg = "talbot",
    *,
    error: bool = False,
    full_output: bool = False,
    rtol: float | None = None,
    atol: float = 0.0,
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
        A time >= 0, or an array of them of any shape (NaN gives NaN).
        Returns a float for a scalar ``t`` and a float64 array of ``t``'s
        shape otherwise (with the component shape K appended, where F gives
        components). At t = 0 the result is f(0+) = lim s F(s) as s grows
        along the real axis (the initial-value theorem), from F at 24 points
        of the axis taken in the same call; inf or NaN, with a warning,
        where that limit is infinite or does not settle.
    method
        "talbot" (the default), "dehoog", "hyperbola" or "stehfest", in any
        letter case; or "auto", which chooses the method and its options per
        time to meet ``rtol``/``atol`` by the estimates, with at most four
        calls of F (each one batch: see the README's table of its rules);
        or a method class (``vexa.Talbot``), which takes the options; or a
        method object (``vexa.Talbot(N=30)``), used with its options as they
        are (options beside it are an error).
    error
        Return ``(f, err)``, err estimating ``|f - f(t)|`` at each time (inf
        where no estimate can be formed). It costs no further calls of F.
    full_output
        Also return an ``InversionInfo`` last: the evaluations of F and the
        calls, the method kept per time, the poles used, and which results
        meet the tolerance by their estimate.
    rtol, atol
        The tolerance: a result meets it where its estimate is at most
        max(atol, rtol max(|f(t)|, S)), S the largest |f| among the times
        whose estimate vouches for three digits (the call's scale: no rule
        holds a result to better than the rounding of the values that made
        it, and those are of the size of the whole f). "auto" aims at it
        (rtol 1e-8 unless given); with a fixed method it is the threshold of
        the warning (rtol 1e-3, three digits, unless given).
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
        contour and ignores it; "auto" always finds the poles.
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

        "auto" takes none: it sets them itself.

    Warns ``AccuracyWarning`` once per call when the estimate says that some
    result misses the tolerance (with a fixed method and no ``rtol``: fewer
    than three correct digits, err > 1e-3 max(|f(t)|, S)); or that no
    estimate could be formed (err or f not finite). The two are counted apart.
    """
    if poles not in ("auto", "off"):
        raise ValueError(f"poles must be 'auto' or 'off'; got {poles!r}")
    auto = isinstance(method, str) and method.lower() == "auto"
    rtol_given = rtol is not None
    if rtol is None:
        rtol = 1e-8 if auto else 1e-3
    if not (isinstance(rtol, (int, float, np.floating)) and 0.0 < rtol < 1.0):
        raise ValueError(f"rtol must be a number in (0, 1); got {rtol!r}")
    if not (isinstance(atol, (int, float, np.floating)) and 0.0 <= atol < math.inf):
        raise ValueError(f"atol must be a finite number >= 0; got {atol!r}")
    rtol, atol = float(rtol), float(atol)
    if auto:
        if options:
            raise TypeError(
                f"options {sorted(options)} given with method='auto', which chooses the "
                f"options itself: name a method to set them"
            )
        inverter: Method | None = None
        name = "auto"
    else:
        inverter, name = _method(method, options)
        if isinstance(inverter, _vexa.DeHoog):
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
    counted = _auto.Counter(Fs)

    scalar = _is_scalar(t)
    times = np.asarray(t, dtype=np.float64)
    shape = () if scalar else times.shape
    times = times.reshape(-1)
    zero = times == 0.0
    rest = np.nonzero(~zero)[0]
    # The real axis for f(0+), in the same call as the method's points.
    extra = _initial.points() if zero.any() else np.zeros(0)
    # Times below zero stay with the method, which refuses them.
    labels = np.full(times.size, "", dtype=object)
    found: _poles.Audit | None = None
    used: list[_poles.PoleTerm] = []
    if auto:
        f2, err2, kept, used, extra_values = _auto.run(
            counted,
            times[rest],
            rtol,
            atol,
            _with_poles,
            extra.astype(np.complex128),
        )
        labels[rest] = kept
    else:
        assert inverter is not None
        f2, err2, found, extra_values = _fixed(
            inverter, name, counted, times[rest], poles == "auto", extra, scalar and not zero.any()
        )
        labels[rest] = np.where(np.isnan(times[rest]), "", name)
        if found is not None:
            used = list(found.subtracted)
    components = f2.shape[1:]
    if not rest.size and extra.size:
        components = extra_values.shape[1:]
    f = np.full((times.size,) + components, np.nan)
    err = np.full((times.size,) + components, np.inf)
    f[rest] = f2.reshape((rest.size,) + components)
    err[rest] = err2.reshape((rest.size,) + components)
    # The least scale of each result: the size of s F(s) along the real
    # axis at t = 0, where f(0+) may be zero and S with it.
    least = np.zeros((times.size,) + components)
    if extra.size:
        f[zero], err[zero], least[zero] = _initial.limit(extra, extra_values)
        labels[zero] = "f(0+)"
    width = int(np.prod(components))
    flat_f = f.reshape(times.size, width)
    flat_err = err.reshape(times.size, width)
    least = least.reshape(times.size, width)
    met = flat_err <= _auto.tolerance(flat_f, flat_err, rtol, atol, least)
    threshold = (rtol, atol) if (auto or rtol_given) else None
    _warn_if_inaccurate(
        inverter,
        times,
        flat_f,
        flat_err,
        found,
        poles == "auto",
        components,
        threshold,
        zero,
        least,
    )
    if scalar:
        out_f: Any = float(f[0]) if not components else f[0]
        out_err: Any = float(err[0]) if not components else err[0]
    else:
        out_f = f.reshape(shape + components)
        out_err = err.reshape(shape + components)
    result: tuple[Any, ...] = (out_f, out_err) if error else (out_f,)
    if full_output:
        info = _auto.InversionInfo(
            nfev=counted.points,
            ncalls=counted.calls,
            method=np.asarray(labels, dtype=str).reshape(shape),
            poles=tuple(used),
            met=met.reshape(shape + components),
            rtol=rtol,
            atol=atol,
        )
        result = result + (info,)
    return result if len(result) > 1 else result[0]


def _fixed(
    inverter: Method,
    name: str,
    Fs: Callable[..., Any],
    times: np.ndarray,
    subtract: bool,
    extra: np.ndarray,
    scalar: bool,
) -> tuple[np.ndarray, np.ndarray, _poles.Audit | None, np.ndarray]:
    """A fixed method at the times (with the real-axis points for f(0+), if
    any, in the same call): f and err as (times, components)."""
    extra_values = np.zeros(0)
    call: Callable[..., Any] = Fs
    if extra.size:
        points = inverter.points(times)
        rows = _auto.evaluate(Fs, [points, extra.astype(points.dtype)])
        call, extra_values = _auto.given(rows[0]), rows[1]
        if not times.size:
            empty = np.zeros((0,) + extra_values.shape[1:])
            return empty, empty, None, extra_values
    at: Any = float(times[0]) if scalar else times
    found = None
    if name == "stehfest":
        f, err = inverter.with_error(call, at)
    else:
        f, err, found = _with_poles(inverter, call, at, subtract)
    components = np.shape(f)[np.ndim(at) :]
    f = np.asarray(f, dtype=np.float64).reshape((times.size,) + components)
    err = np.asarray(err, dtype=np.float64).reshape((times.size,) + components)
    return f, err, found, extra_values


def _method(method: Any, options: dict[str, float]) -> tuple[Method, str]:
    """The method object that a call of ``invert`` runs, and its name."""
    for name, cls in _COMPILED.items():
        if isinstance(method, cls):
            if options:
                raise TypeError(
                    f"options {sorted(options)} given beside the method object {method!r}: "
                    f"set them on the object, or pass its class or its name instead"
                )
            return method, name
        if isinstance(method, type) and issubclass(method, cls):
            # The options go to the class unchecked: it checks them itself.
            return method(**options), name  # type: ignore[arg-type]
    try:
        name = method.lower()
        cls = METHODS[name]
    except (KeyError, AttributeError):
        valid = ", ".join(repr(name) for name in METHODS)
        raise ValueError(
            f"unknown method {method!r}; choose one of {valid}, a method class or a method object"
        ) from None
    return cls(**options), name  # type: ignore[arg-type]


def _is_scalar(t: Any) -> bool:
    # Python and numpy scalars; a 0-d array is an array of shape ().
    return isinstance(t, (int, float, np.floating, np.integer)) and not isinstance(t, bool)


def _screen(inverter: Method, t: Any, points: Any, group: int) -> tuple[Any, Any] | None:
    """A few of the times and the points the rule uses for them alone, for a
    first look at each pole candidate before every time is combined."""
    if isinstance(inverter, _vexa.Hyperbola):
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


def _check_dehoog(inverter: _vexa.DeHoog) -> None:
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
    if isinstance(inverter, _vexa.DeHoog):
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
        # The points as the rule formed them: an Fs that works in place on
        # its argument must not move the samples the fit takes.
        points = np.array(s, copy=True)
        answer = Fs(s)
        seen[:] = [points, answer]
        return answer

    f, err = _poles.bare_with_error(inverter)(capture, times)
    t = np.atleast_1d(np.asarray(times, dtype=np.float64))
    if not seen or t.size == 0 or np.size(seen[0]) == 0:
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
    inverter: Method | None,
    t: np.ndarray,
    f: np.ndarray,
    err: np.ndarray,
    found: _poles.Audit | None,
    subtract: bool,
    components: tuple[int, ...] = (),
    threshold: tuple[float, float] | None = None,
    initial: np.ndarray | None = None,
    least: Any = 0.0,
) -> None:
    """Warns of the (time, component) pairs whose estimate misses the
    tolerance (three correct digits unless one is given), each component on
    its own scale; f(0+) at t = 0 apart."""
    t = np.atleast_1d(t)
    width = int(np.prod(components))
    f = np.asarray(f, dtype=np.float64).reshape(t.size, width)
    err = np.asarray(err, dtype=np.float64).reshape(t.size, width)
    timed = ~np.isnan(t)[:, None]
    at_zero = np.zeros(t.size, dtype=bool) if initial is None else initial
    rtol, atol = threshold if threshold is not None else (1e-3, 0.0)
    with np.errstate(invalid="ignore"):
        unknown = timed & (~np.isfinite(err) | ~np.isfinite(f))
        poor = timed & ~unknown & (err > _auto.tolerance(f, err, rtol, atol, least))
    limits = unknown & at_zero[:, None]
    unknown &= ~at_zero[:, None]
    n_unknown, n_poor = int(np.count_nonzero(unknown)), int(np.count_nonzero(poor))
    n_limits = int(np.count_nonzero(limits))
    if n_unknown + n_poor + n_limits == 0:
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
        scale = np.maximum(np.abs(f), _auto.scale(f, err))
        with np.errstate(invalid="ignore", divide="ignore"):
            relative = np.where(poor, err / np.maximum(scale, 1e-300), -1.0)
        worst = int(np.argmax(relative))
        if threshold is None:
            said = "the error estimate says fewer than three correct digits"
        else:
            said = f"the error estimate misses the tolerance (rtol={rtol:g}, atol={atol:g})"
        parts.append(
            f"{said} at {n_poor} of {total}; "
            f"worst at {where(worst)}: f={f.flat[worst]:.6g}, estimated error "
            f"{err.flat[worst]:.3g}"
        )
    if n_unknown:
        first = int(np.argmax(unknown))
        parts.append(
            f"no estimate could be formed at {n_unknown} of {total} "
            f"(first at {where(first)}: f={f.flat[first]:.6g})"
        )
    if n_limits:
        first = int(np.argmax(limits))
        kind = (
            "s F(s) grows without bound along the real axis: f(0+) is infinite"
            if np.isinf(f.flat[first])
            else "s F(s) does not settle along the real axis"
        )
        parts.append(f"f(0+) = lim s F(s) has no finite value at t=0 ({kind})")
    advice = ""
    if n_unknown + n_poor:
        if inverter is None:
            advice = ". What usually helps: " + _auto_advice(found, rtol)
        else:
            advice = ". What usually helps: " + _advice(inverter, found, subtract)
    warnings.warn("; ".join(parts) + advice, AccuracyWarning, stacklevel=3)


def _auto_advice(found: _poles.Audit | None, rtol: float) -> str:
    return (
        f"four calls of F could not meet rtol={rtol:g} there; a looser rtol, or a method "
        f"named with its options (the README's table says which suits which F), or times "
        f"away from a jump or a singularity of f"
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
    elif not isinstance(inverter, _vexa.Stehfest):
        tips.append(
            "for singularities in the right half-plane set SHIFT to their largest real part"
        )
    if isinstance(inverter, _vexa.Stehfest):
        tips.append("Stehfest cannot follow oscillating or growing f: try method='dehoog'")
    elif isinstance(inverter, _vexa.Talbot):
        n = int(inverter.N)
        tips.append("for oscillating f try method='dehoog'")
        tips.append(
            f"N={n} is past the point where rounding wins"
            if n >= 90
            else f"a larger N (now {n}, best below about 90) gains digits"
        )
    elif isinstance(inverter, _vexa.DeHoog):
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
