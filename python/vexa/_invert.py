"""``invert``: one call that builds a method (or lets auto choose one per
time), inverts, audits the poles of F, finds f(0+) at t = 0, and warns where
the estimates say that results cannot be trusted."""

from __future__ import annotations

import dataclasses
import inspect
from typing import TYPE_CHECKING, Any, Callable, Literal, TypedDict, overload

import numpy as np
import numpy.typing as npt

from vexa import _auto, _conjugate, _delay, _initial, _methods
from vexa._audit import Poles, bare_with_error, with_poles
from vexa._classes import METHODS
from vexa._results import Counter, InversionInfo, Results, Tolerance, evaluate, given
from vexa._warning import warn_if_inaccurate

if TYPE_CHECKING:
    from typing_extensions import Unpack

_Array = npt.NDArray[np.float64]
_Method = _methods.MethodObject
# What invert does with the poles of F: find them and subtract what the
# contour misses ("auto"), find them and charge the estimate ("check"), or
# leave the method's result and estimate as they are ("off").
PolesMode = Literal["auto", "check", "off"]
_POLES_MODES = ("auto", "check", "off")

# --- typed overloads: written by scripts/invert_overloads.py ---
# (The method names invert takes, in any letter case: the registry's and auto.)
MethodName = Literal["auto", "stehfest", "talbot", "dehoog", "hyperbola"]


class _Keywords(TypedDict, total=False):
    rtol: float | None
    atol: float
    executor: Any
    chunksize: int | None
    progress: bool
    poles: PolesMode
    delay: npt.ArrayLike | None
    real: Literal[True]


class _StehfestKeywords(_Keywords, total=False):
    N: int


class _TalbotKeywords(_Keywords, total=False):
    N: int
    SHIFT: float


class _DeHoogKeywords(_Keywords, total=False):
    M: int
    T_FACTOR: float
    TOL: float
    SHIFT: float


class _HyperbolaKeywords(_Keywords, total=False):
    N: int
    WINDOW: float
    SHIFT: float


class _ClassKeywords(_Keywords, total=False):
    M: int
    N: int
    SHIFT: float
    TOL: float
    T_FACTOR: float
    WINDOW: float


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_TalbotKeywords],
) -> float: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_TalbotKeywords],
) -> tuple[float, float]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_TalbotKeywords],
) -> tuple[float, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_TalbotKeywords],
) -> tuple[float, float, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_TalbotKeywords],
) -> _Array: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_TalbotKeywords],
) -> tuple[_Array, _Array]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_TalbotKeywords],
) -> tuple[_Array, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["talbot"] = ...,
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_TalbotKeywords],
) -> tuple[_Array, _Array, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["stehfest"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_StehfestKeywords],
) -> float: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["stehfest"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_StehfestKeywords],
) -> tuple[float, float]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["stehfest"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_StehfestKeywords],
) -> tuple[float, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["stehfest"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_StehfestKeywords],
) -> tuple[float, float, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["stehfest"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_StehfestKeywords],
) -> _Array: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["stehfest"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_StehfestKeywords],
) -> tuple[_Array, _Array]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["stehfest"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_StehfestKeywords],
) -> tuple[_Array, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["stehfest"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_StehfestKeywords],
) -> tuple[_Array, _Array, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["dehoog"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_DeHoogKeywords],
) -> float: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["dehoog"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_DeHoogKeywords],
) -> tuple[float, float]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["dehoog"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_DeHoogKeywords],
) -> tuple[float, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["dehoog"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_DeHoogKeywords],
) -> tuple[float, float, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["dehoog"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_DeHoogKeywords],
) -> _Array: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["dehoog"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_DeHoogKeywords],
) -> tuple[_Array, _Array]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["dehoog"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_DeHoogKeywords],
) -> tuple[_Array, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["dehoog"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_DeHoogKeywords],
) -> tuple[_Array, _Array, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["hyperbola"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_HyperbolaKeywords],
) -> float: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["hyperbola"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_HyperbolaKeywords],
) -> tuple[float, float]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["hyperbola"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_HyperbolaKeywords],
) -> tuple[float, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["hyperbola"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_HyperbolaKeywords],
) -> tuple[float, float, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["hyperbola"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_HyperbolaKeywords],
) -> _Array: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["hyperbola"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_HyperbolaKeywords],
) -> tuple[_Array, _Array]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["hyperbola"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_HyperbolaKeywords],
) -> tuple[_Array, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["hyperbola"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_HyperbolaKeywords],
) -> tuple[_Array, _Array, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["auto"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_Keywords],
) -> float: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["auto"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_Keywords],
) -> tuple[float, float]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["auto"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_Keywords],
) -> tuple[float, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: Literal["auto"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_Keywords],
) -> tuple[float, float, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["auto"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_Keywords],
) -> _Array: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["auto"],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_Keywords],
) -> tuple[_Array, _Array]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["auto"],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_Keywords],
) -> tuple[_Array, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: Literal["auto"],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_Keywords],
) -> tuple[_Array, _Array, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _Method | type[_Method],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_ClassKeywords],
) -> float: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _Method | type[_Method],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_ClassKeywords],
) -> tuple[float, float]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _Method | type[_Method],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_ClassKeywords],
) -> tuple[float, InversionInfo]: ...


@overload
def invert(  # type: ignore[overload-overlap, unused-ignore]
    Fs: Callable[..., Any],
    t: float,
    method: _Method | type[_Method],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_ClassKeywords],
) -> tuple[float, float, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _Method | type[_Method],
    *,
    error: Literal[False] = ...,
    full_output: Literal[False] = ...,
    **options: Unpack[_ClassKeywords],
) -> _Array: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _Method | type[_Method],
    *,
    error: Literal[True],
    full_output: Literal[False] = ...,
    **options: Unpack[_ClassKeywords],
) -> tuple[_Array, _Array]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _Method | type[_Method],
    *,
    error: Literal[False] = ...,
    full_output: Literal[True],
    **options: Unpack[_ClassKeywords],
) -> tuple[_Array, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: npt.ArrayLike,
    method: _Method | type[_Method],
    *,
    error: Literal[True],
    full_output: Literal[True],
    **options: Unpack[_ClassKeywords],
) -> tuple[_Array, _Array, InversionInfo]: ...


@overload
def invert(
    Fs: Callable[..., Any],
    t: float | npt.ArrayLike,
    method: str | _Method | type[_Method] = ...,
    *,
    real: Literal[False],
    **options: Any,
) -> Any: ...


# --- end of the typed overloads ---


def invert(
    Fs: Callable[..., Any],
    t: float | npt.ArrayLike,
    method: str | _Method | type[_Method] = "talbot",
    *,
    error: bool = False,
    full_output: bool = False,
    rtol: float | None = None,
    atol: float = 0.0,
    executor: Any = None,
    chunksize: int | None = None,
    progress: bool = False,
    poles: PolesMode = "auto",
    delay: npt.ArrayLike | None = None,
    real: bool = True,
    **options: float,
) -> Any:
    """Inverts the Laplace transform ``Fs`` at the time or times ``t``.

    Parameters
    ----------
    Fs : callable
        The transform of a real f (of a complex one with ``real=False``):
        called once with a 1-D numpy array of every sample point (float64 for
        Stehfest, complex128 otherwise); returns the values at them, as an
        array of the same length. Use ``np.vectorize`` for an F that takes
        one point at a time. A model that gives several functions at once (a
        field at many places, a family of parameters) returns an array of
        shape ``(n,) + K`` for the n points: a row of components per point.
        The result then has shape ``t.shape + K``, and F is still called
        once. With a fixed method and ``poles="off"`` each component is the
        same, bit for bit, as its inversion alone (with the poles' fit, which
        serves all the components at once, within the estimates); auto
        plans each time's refinement for its worst component and keeps, per
        component, the best result it has.
    t : float or array_like of float
        A time >= 0, or an array of them of any shape (NaN gives NaN). At
        t = 0 the result is f(0+) = lim s F(s) as s grows along the real
        axis (the initial-value theorem), from F at 24 points of the axis
        taken in the same call; inf or NaN, with a warning, where that limit
        is infinite or does not settle.
    method : str, method class or method object, default "talbot"
        "talbot", "dehoog", "hyperbola" or "stehfest", in any letter case;
        or "auto", which chooses the method and its options per time to
        meet ``rtol``/``atol`` by the estimates, with at most four calls of
        F (each one batch: see the rules of auto in the documentation); or a
        method class (``vexa.Talbot``), which takes the options; or a method
        object (``vexa.Talbot(N=30)``), used with its options as they are
        (options beside it are an error).
    error : bool, default False
        Return ``(f, err)``, err estimating ``|f - f(t)|`` at each time (inf
        where no estimate can be formed). It costs no further calls of F.
    full_output : bool, default False
        Also return an `InversionInfo` last: the evaluations of F and the
        calls, the method kept per result, the poles used, and which results
        meet the tolerance by their estimate.
    rtol, atol : float, optional
        The tolerance: a result meets it where its estimate is at most
        max(atol, rtol |f(t)|), each value held to its own size, as scipy's
        quadratures hold theirs (a value that blew up counts at most 1e3
        times the call's scale S, the largest |f| among the times whose
        estimate vouches for three digits). Below the rounding floor (about
        6e-14 of S: no rule holds a result to better than the rounding of
        the values that made it, of the size of the whole f) no result meets
        it, and the warning says so. "auto" aims at it (rtol 1e-8 unless
        given); with a fixed method it is the threshold of the warning; with
        neither given, the warning's threshold is three digits of
        max(|f(t)|, S).
    executor : object with ``submit``, optional
        Evaluate F on an executor: any object with ``submit(fn, *args)``
        returning a future with ``result()`` (a ``concurrent.futures``
        executor, or a ``dask.distributed.Client``). The batch is cut into
        consecutive chunks of at most ``chunksize`` points and ``Fs(chunk)``
        runs on the executor for each; the result is the same, bit for bit,
        as that of a local call. The first exception raised by ``Fs`` on any
        chunk reaches the caller; the chunks not yet started are cancelled.
    chunksize : int, optional
        Points per chunk (default: four chunks per worker where the executor
        tells its number of workers, else 64 chunks).
    progress : bool, default False
        Show a progress bar over the chunks (needs ``tqdm``: ``pip install
        vexa[progress]``).
    poles : {"auto", "check", "off"}, default "auto"
        "auto": find F's poles in the samples of the call (a rational fit,
        no further evaluations of F), and where the contour misses one (it
        lies right of the contour, or too near it), subtract it from the
        samples and add its exact inverse to f. Oscillating and growing f
        then invert as well as decaying ones. "check": find them and let the
        estimate count what the contour misses, but leave the result as the
        method gives it (what the package's classes' ``with_error`` does).
        "off": no fit at all: the method's result and its own estimate, bit
        for bit as the compiled class gives them, at its cost. Stehfest has
        no contour and ignores it. With ``method="auto"`` it applies to
        every call auto makes.
    delay : float or array_like of float, optional
        tau >= 0: F is e^(-s tau) G(s), and ``Fs`` gives G (without the
        factor). f(t) = g(t - tau): 0 before tau (estimate 0), at t = tau the
        mean of the one-sided limits, g(0+)/2, and after it G inverted at
        t - tau by the method (or auto), with G's own accuracy, where the
        factor itself would defeat every contour and smear the jump at tau.
        An array of delays is broadcast against G's components (component k
        delayed by tau_k); the shifted times of all of them are inverted in
        one call of ``Fs``.
    real : bool, default True
        True: f is real, so that F(conj s) = conj F(s), which every method
        uses (half a contour serves). The first call checks it on the
        conjugate pairs among its points, or on one pair added to them (one
        evaluation more), and an F without it is refused. False: f may be
        complex, and is returned as complex128 (the same shapes). F is taken
        as F_e + i F_o, the transforms of Re f and Im f, each with the
        symmetry, from F at the points and at their conjugates in the same
        call (up to twice the evaluations; none more for Talbot, whose
        contour holds both, nor for Stehfest's real points); each part is
        inverted, audited for its poles and estimated as a real f is, and
        err bounds |f - f(t)| as the hypot of the two parts' estimates. A
        part no larger than the rounding of the other is zero: a real F
        gives a zero imaginary part.
    **options
        The method's options, checked by the method ("auto" takes none: it
        sets them itself):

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

    Returns
    -------
    f : float or ndarray
        f(t): a float for a scalar ``t`` (complex with ``real=False``), else
        an array of ``t``'s shape, with F's component shape K appended.
    err : float or ndarray
        With ``error=True``: the estimate of ``|f - f(t)|``, of f's shape.
    info : InversionInfo
        With ``full_output=True``, last.

    Raises
    ------
    ValueError
        A negative time, an unknown method or poles mode, a tolerance out of
        range, an option the method refuses, a bad delay, an answer of the
        wrong length or shape, or (with ``real=True``) an F whose values at
        conjugate points are not conjugate.
    TypeError
        Times that are not real numbers, flags that are not booleans,
        options beside "auto" or a method object, an unknown option (with
        the one meant, where it differs only in case), or an answer of
        ``Fs`` that is not numbers.

    Warns
    -----
    AccuracyWarning
        Once per call, when the estimate says that some result misses the
        tolerance (with a fixed method and no ``rtol``: fewer than three
        correct digits, err > 1e-3 max(|f(t)|, S)), or that no estimate could
        be formed (err or f not finite), with what usually helps. The kinds
        are counted apart.

    See Also
    --------
    Talbot, DeHoog, Hyperbola, Stehfest : the methods as objects, for many
        calls with the same options, and the two halves of a call
        (``points``/``combine``).
    InversionInfo : what ``full_output=True`` returns.

    References
    ----------
    .. [1] H. Stehfest, "Algorithm 368: Numerical inversion of Laplace
       transforms", Comm. ACM 13 (1970) 47-49.
    .. [2] A. Talbot, "The accurate numerical inversion of Laplace
       transforms", IMA J. Appl. Math. 23 (1979) 97-120.
    .. [3] F. R. de Hoog, J. H. Knight, A. N. Stokes, "An improved method for
       numerical inversion of Laplace transforms", SIAM J. Sci. Stat.
       Comput. 3 (1982) 357-366.
    .. [4] J. A. C. Weideman, L. N. Trefethen, "Parabolic and hyperbolic
       contours for computing the Bromwich integral", Math. Comp. 76 (2007)
       1341-1356.
    .. [5] Y. Nakatsukasa, O. Sete, L. N. Trefethen, "The AAA algorithm for
       rational approximation", SIAM J. Sci. Comput. 40 (2018) A1494-A1522.

    Examples
    --------
    >>> import numpy as np
    >>> import vexa
    >>> t = np.array([0.5, 1.0, 2.0])
    >>> vexa.invert(lambda s: 1 / (s + 1), t)  # exp(-t)
    array([0.60653066, 0.36787944, 0.13533528])

    The estimate, and what auto did to meet a tolerance:

    >>> f, err, info = vexa.invert(lambda s: 1 / (s * s + 1), t, "auto",
    ...                            rtol=1e-10, error=True, full_output=True)
    >>> bool(np.all(np.abs(f - np.sin(t)) <= 1e-10)), bool(info.met.all())
    (True, True)

    A delay, declared (F = e^(-s) / s, a step at t = 1), and a complex f:

    >>> vexa.invert(lambda s: 1 / s, [0.5, 1.0, 2.0], delay=1.0)
    array([0. , 0.5, 1. ])
    >>> z = vexa.invert(lambda s: 1 / (s - 2j), 1.0, real=False)
    >>> bool(abs(z - np.exp(2j)) < 1e-10)
    True
    """
    if poles not in _POLES_MODES:
        raise ValueError(f"poles must be 'auto', 'check' or 'off'; got {poles!r}")
    flags = (("error", error), ("full_output", full_output), ("progress", progress), ("real", real))
    for name, flag in flags:
        if not isinstance(flag, (bool, np.bool_)):
            raise TypeError(f"{name} must be True or False; got {flag!r}")
    for name, number in (("rtol", rtol), ("atol", atol)):
        if isinstance(number, (bool, np.bool_)):
            raise TypeError(f"{name} must be a number; got {number!r}")
    auto = isinstance(method, str) and method.lower() == "auto"
    tol = Tolerance.of(rtol, atol, auto)
    tau = _delay.checked(delay)
    inverter: _Method | None = None
    if auto:
        if options:
            raise TypeError(
                f"options {sorted(options)} given with method='auto', which chooses the "
                f"options itself: name a method to set them"
            )
    else:
        inverter = _method(method, options)
        _methods.check_options(inverter)
    if executor is not None:
        from vexa._executor import on_executor

        Fs = on_executor(Fs, executor, chunksize, progress)
    elif progress:
        raise ValueError("progress=True needs an executor: it counts the executor's chunks")
    counted = Counter(Fs)
    # A real f's F has F(conj s) = conj F(s), which the first batch checks;
    # a complex f is inverted as its two parts, each with that symmetry,
    # each part held to the size of its complex value.
    source: Callable[..., Any] = (
        _conjugate.Symmetric(counted) if real else _conjugate.Parts(counted)
    )
    inner = tol if real else dataclasses.replace(tol, pairs=True)

    scalar = _is_scalar(t)
    raw = np.asarray(t)
    if raw.dtype.kind not in "iuf":
        raise TypeError(
            f"t must be real numbers (a scalar or an array of them); got {raw.dtype} values"
        )
    times = raw.astype(np.float64)
    shape = () if scalar else times.shape
    times = times.reshape(-1)
    below = times < 0.0
    if below.any():
        raise ValueError(
            f"t must be >= 0 (at t = 0 the result is f(0+)); got t={times[below][0]:g}"
        )
    # With a delay, G at the shifted times of every distinct delay.
    rows_t = times
    wanted = None
    if tau is not None:
        rows_t, index, distinct = _delay.shifted(times, tau)

        def own_delays(components: tuple[int, ...]) -> np.ndarray:
            own = _delay.per_component(tau, distinct, components if real else components[:-1])
            return own if real else np.repeat(own, 2)

        def wanted(components: tuple[int, ...]) -> np.ndarray:
            return _delay.wanted(index, own_delays(components), rows_t, rows_t != 0.0)

    one = scalar and tau is None
    f, err, least, per_result, components, found, used = _core(
        inverter, source, inner, rows_t, poles, one, wanted
    )
    if tau is not None:
        own = own_delays(components)
        f, err, least, per_result, at_zero = _delay.gathered(
            index, own, times, distinct, rows_t, f, err, least, per_result
        )
    else:
        at_zero = np.repeat((times == 0.0)[:, None], f.shape[1], axis=1)
    results = Results(times, f, err, components, least, at_zero)
    f = f.reshape((times.size,) + components)
    err = err.reshape((times.size,) + components)
    if not real:
        f, err, results, per_result = _conjugate.folded(f, err, results, per_result)
    threshold = tol if (auto or tol.given) else None
    warn_if_inaccurate(results, threshold, inverter, found, poles == "auto", counted.nans)
    components = results.components
    if scalar:
        # (A Python float, or complex with real=False.)
        out_f: Any = f[0].item() if not components else f[0]
        out_err: Any = float(err[0]) if not components else err[0]
    else:
        out_f = f.reshape(shape + components)
        out_err = err.reshape(shape + components)
    result: tuple[Any, ...] = (out_f, out_err) if error else (out_f,)
    if full_output:
        met = results.met(tol)
        info = InversionInfo(
            nfev=counted.points,
            ncalls=counted.calls,
            method=_methods.labels_text(per_result).reshape(shape + components),
            poles=tuple(used),
            met=met.reshape(shape + components),
            rtol=tol.rtol,
            atol=tol.atol,
        )
        result = result + (info,)
    return result if len(result) > 1 else result[0]


def _core(
    inverter: _Method | None,
    Fs: Callable[..., Any],
    tol: Tolerance,
    times: np.ndarray,
    poles: PolesMode,
    scalar: bool,
    wanted: Callable[[tuple[int, ...]], np.ndarray] | None = None,
) -> tuple[
    np.ndarray, np.ndarray, np.ndarray, np.ndarray, tuple[int, ...], Poles | None, list[Any]
]:
    """The inversion at the times, auto's or a method's, with f(0+) at t = 0
    from F on the real axis, in the same call: per (time, component) f, err,
    the least scale of the result (at t = 0 the size of s F(s) along the
    real axis, where f(0+) may be zero and S with it) and the label of the
    method kept (each (times, width)); the component shape, the audit of a
    fixed method and the poles subtracted. wanted: which (time > 0,
    component) results the caller takes, that auto need not refine the
    others."""
    zero = times == 0.0
    rest = np.nonzero(~zero)[0]
    # The real axis for f(0+), in the same call as the method's points.
    extra = _initial.points() if zero.any() else np.zeros(0)
    labels = np.full(times.size, _methods.NO_LABEL, dtype=np.int8)
    kept: np.ndarray | None = None
    found: Poles | None = None
    used: list[Any] = []
    if inverter is None:
        f2, err2, kept, used, extra_values, seen_delay = _auto.run(
            Fs, times[rest], tol, extra.astype(np.complex128), poles, wanted
        )
        if seen_delay is not None:
            found = Poles(delay=seen_delay)
    else:
        f2, err2, found, extra_values = _fixed(
            inverter, Fs, times[rest], poles, extra, scalar and not zero.any()
        )
        label = _methods.LABEL[_methods.entry_of(inverter).name]
        labels[rest] = np.where(np.isnan(times[rest]), _methods.NO_LABEL, label)
        if found is not None:
            used = list(found.subtracted)
    components = f2.shape[1:]
    if not rest.size and extra.size:
        components = extra_values.shape[1:]
    width = int(np.prod(components))
    f = np.full((times.size, width), np.nan)
    err = np.full((times.size, width), np.inf)
    f[rest] = f2.reshape(rest.size, width)
    err[rest] = err2.reshape(rest.size, width)
    least = np.zeros((times.size, width))
    if extra.size:
        g, e, size = _initial.limit(extra, extra_values)
        f[zero], err[zero], least[zero] = (a.reshape(width) for a in (g, e, size))
        labels[zero] = _methods.INITIAL_LABEL
    # Per result: auto's components each keep their own method.
    per_result = np.repeat(labels[:, None], width, axis=1)
    if kept is not None:
        per_result[rest] = kept.reshape(rest.size, width)
    return f, err, least, per_result, components, found, used


def _fixed(
    inverter: _Method,
    Fs: Callable[..., Any],
    times: np.ndarray,
    poles: PolesMode,
    extra: np.ndarray,
    scalar: bool,
) -> tuple[np.ndarray, np.ndarray, Poles | None, np.ndarray]:
    """A fixed method at the times (with the real-axis points for f(0+), if
    any, in the same call): f and err as (times, components)."""
    extra_values = np.zeros(0)
    call: Callable[..., Any] = Fs
    if extra.size:
        points = inverter.points(times)
        rows = evaluate(Fs, [points, extra.astype(points.dtype)])
        call, extra_values = given(rows[0]), rows[1]
        if not times.size:
            empty = np.zeros((0,) + extra_values.shape[1:])
            return empty, empty, None, extra_values
    at: Any = float(times[0]) if scalar else times
    found = None
    if poles == "off" or not _methods.entry_of(inverter).audited:
        f, err = bare_with_error(inverter)(call, at)
    else:
        f, err, found = with_poles(inverter, call, at, subtract=poles == "auto")
    components = np.shape(f)[np.ndim(at) :]
    f = np.asarray(f, dtype=np.float64).reshape((times.size,) + components)
    err = np.asarray(err, dtype=np.float64).reshape((times.size,) + components)
    return f, err, found, extra_values


def _method(method: Any, options: dict[str, float]) -> _Method:
    """The method object that a call of ``invert`` runs."""
    for entry in _methods.REGISTRY:
        if isinstance(method, entry.compiled):
            if options:
                raise TypeError(
                    f"options {sorted(options)} given beside the method object {method!r}: "
                    f"set them on the object, or pass its class or its name instead"
                )
            return method
        if isinstance(method, type) and issubclass(method, entry.compiled):
            # The options go to the class unchecked: it checks them itself.
            return method(**options)  # type: ignore[arg-type]
    try:
        cls = METHODS[method.lower()]
    except (KeyError, AttributeError):
        valid = ", ".join(repr(name) for name in [*METHODS, "auto"])
        raise ValueError(
            f"unknown method {method!r}; choose one of {valid}, a method class or a method object"
        ) from None
    try:
        return cls(**options)  # type: ignore[arg-type]
    except TypeError as error:
        raise _with_suggestion(error, cls, options) from None


def _with_suggestion(error: TypeError, cls: type, options: dict[str, Any]) -> TypeError:
    """The class's refusal of an unknown option, with the option meant where
    one differs only in case (n for N)."""
    names = [p for p in inspect.signature(cls).parameters]
    for key in options:
        if key not in names:
            close = [n for n in names if n.lower() == key.lower()]
            if close:
                return TypeError(f"{error}; did you mean {close[0]!r}?")
    return error


def _is_scalar(t: Any) -> bool:
    # Python and numpy scalars; a 0-d array is an array of shape ().
    return isinstance(t, (int, float, np.floating, np.integer)) and not isinstance(t, bool)
