"""What every inversion shares: its tolerance, the count of F's evaluations,
one evaluation of several groups of points, and what a call reports.

A tolerance given (rtol, and auto's always) holds each result to
max(atol, rtol |f|) at its own time, as scipy's quadratures hold a value to
max(epsabs, epsrel |value|). Two things no result can do for itself: raise
its own tolerance by blowing up (|f| counts at most _BLOWN_UP times the
call's scale S: the largest |f| among the results whose estimate vouches for
three digits of their own value), nor meet a tolerance below the rounding
floor (_ROUNDING_FLOOR of S: no rule holds a result to better than the
rounding of the values that made it, and those are of the size of the whole
f), which the warning names instead.

Without a tolerance a fixed method's warning holds each result to three
digits of max(|f|, S): a decaying tail is not warned of for being far below
the call's scale.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np
import numpy.typing as npt

import _vexa
from vexa._rational import PoleTerm

# A result vouches for its own value where its estimate is at most this
# much of it (three digits): those results set the call's scale.
VOUCH = 1e-3
# The tolerances when none is given: auto's aim, and a fixed method's
# threshold of the warning (three correct digits).
AUTO_RTOL = 1e-8
THREE_DIGITS = 1e-3
# A result's |f| counts for its tolerance up to this many times the call's
# scale: beyond, it blew up (noise amplified by a rule's large weights), and
# a tolerance in proportion would vouch for it.
_BLOWN_UP = 1e3
# The rounding floor, relative to the call's scale: some 250 ulp, what the
# rules' weights make of the rounding of F's values at their best (Hyperbola
# on diffusion F: 1e-14 to 5e-14 of max |f|; benchmarks/auto_table.py).
_ROUNDING_FLOOR = 2.0**-44


@dataclass(frozen=True)
class Tolerance:
    """rtol and atol, whether the caller gave rtol (or took a default), and
    whether each result is held to its own value (rtol given, or auto) or
    to the call's scale (a fixed method's three digits)."""

    rtol: float
    atol: float
    given: bool = False
    per_value: bool = True
    # The columns pair as the real and imaginary parts of complex values
    # (invert's real=False): each part is held to the size of its value.
    pairs: bool = False

    @classmethod
    def of(cls, rtol: Any, atol: Any, auto: bool) -> Tolerance:
        """The tolerance of a call, checked: rtol in (0, 1) (auto's aim, or
        three digits with a fixed method, unless given), atol finite >= 0."""
        given = rtol is not None
        if rtol is None:
            rtol = AUTO_RTOL if auto else THREE_DIGITS
        if not (isinstance(rtol, (int, float, np.floating)) and 0.0 < rtol < 1.0):
            raise ValueError(f"rtol must be a number in (0, 1); got {rtol!r}")
        if not (isinstance(atol, (int, float, np.floating)) and 0.0 <= atol < np.inf):
            raise ValueError(f"atol must be a finite number >= 0; got {atol!r}")
        return cls(float(rtol), float(atol), given, given or auto)

    def limit(self, f: np.ndarray, err: np.ndarray, least: Any = 0.0) -> np.ndarray:
        """Per (time, component), the tolerance: max(atol, rtol |f|) held
        per value (|f| at most _BLOWN_UP S), max(atol, rtol max(|f|, S))
        otherwise; at t = 0, |f| at least least."""
        if not self.per_value:
            return tolerance(f, err, self.rtol, self.atol, least, pairs=self.pairs)
        with np.errstate(invalid="ignore"):
            cap = _BLOWN_UP * scale(f, err, pairs=self.pairs)
            cap = np.where(cap > 0.0, cap, np.inf)
            size = np.maximum(np.minimum(magnitude(f, self.pairs), cap), least)
            return np.asarray(np.maximum(self.atol, self.rtol * size))

    def floor(self, f: np.ndarray, err: np.ndarray) -> np.ndarray:
        """Per component, the rounding floor: what no result of the call can
        be held to better than."""
        return np.asarray(_ROUNDING_FLOOR * scale(f, err, pairs=self.pairs))

    def target(self, f: np.ndarray, err: np.ndarray, least: Any = 0.0) -> np.ndarray:
        """The tolerance a refinement aims at: never below the floor."""
        return np.asarray(np.maximum(self.limit(f, err, least), self.floor(f, err)))


def magnitude(f: np.ndarray, pairs: bool = False) -> np.ndarray:
    """|f| per (time, column); where the columns pair as the real and
    imaginary parts of complex values, the size of the value for both."""
    if not pairs:
        return np.asarray(np.abs(f))
    size = np.hypot(f[..., 0::2], f[..., 1::2])
    return np.repeat(size, 2, axis=-1)


def scale(f: np.ndarray, err: np.ndarray, vouch: float = VOUCH, pairs: bool = False) -> np.ndarray:
    """S per component: the largest |f| among the times whose estimate
    vouches for its own value to `vouch` (three digits), so that a result
    that blew up cannot raise it and hide the others."""
    size = magnitude(f, pairs)
    with np.errstate(invalid="ignore"):
        sound = np.isfinite(size) & np.isfinite(err) & (err <= vouch * size)
    return np.asarray(np.max(np.where(sound, size, 0.0), axis=0, initial=0.0))


def tolerance(
    f: np.ndarray,
    err: np.ndarray,
    rtol: float,
    atol: float,
    least: Any = 0.0,
    vouch: float = VOUCH,
    pairs: bool = False,
) -> np.ndarray:
    """max(atol, rtol max(|f|, S, least)) per (time, component): the
    tolerance on the call's scale."""
    with np.errstate(invalid="ignore"):
        size = magnitude(f, pairs)
        size = np.maximum(np.maximum(size, scale(f, err, vouch, pairs)), least)
        return np.asarray(np.maximum(atol, rtol * size))


@dataclass(frozen=True)
class Results:
    """A call's results per (time, component): the times (flat), f and its
    estimate (of shape (times, components' width)), the component shape,
    the least scale of each result (the size of s F(s) along the real axis
    where t = 0, whose f(0+) may be zero and its scale with it), and where
    the result is such a limit (t = 0, or t = tau with a delay), per (time,
    component)."""

    times: np.ndarray
    f: np.ndarray
    err: np.ndarray
    components: tuple[int, ...]
    least: np.ndarray
    at_zero: np.ndarray

    def met(self, tol: Tolerance) -> np.ndarray:
        """Where the estimate meets the tolerance."""
        met: np.ndarray = self.err <= tol.limit(self.f, self.err, self.least)
        return met


@dataclass(frozen=True, repr=False, eq=False)
class InversionInfo:
    """What an inversion did, returned with ``full_output=True``.

    Attributes
    ----------
    nfev : int
        The points F was evaluated at, over every call.
    ncalls : int
        The calls of F (each one batch of points).
    method : ndarray of str
        Per result (the shape of f: with auto each component keeps its
        own), the method whose result was kept:
        "talbot", "dehoog", "hyperbola", "stehfest", "f(0+)" at t = 0 (the
        initial-value theorem; and at t = tau with a delay), "delay" before
        a delay (where f is 0 by it), or "" where t is NaN; for a complex f
        (``real=False``), that of the part, real or imaginary, with the
        larger estimate.
    poles : tuple of PoleTerm
        The poles of F that were found and subtracted in the results kept,
        each with its exact inverse added to f (where F gives components,
        those of the component with the largest relative estimate).
    met : ndarray of bool
        Per result (the shape of f), True where the estimate meets the
        tolerance: err <= max(atol, rtol |f|) with a tolerance given (and
        always with auto), |f| at most 1e3 times the call's scale S (the
        largest |f| among the results whose estimate vouches for three
        digits); without one, err <= 1e-3 max(|f|, S).
    rtol, atol : float
        The tolerance the results were held to.

    Examples
    --------
    >>> import numpy as np
    >>> import vexa
    >>> f, info = vexa.invert(lambda s: 1 / (s + 1), [1.0, 2.0], full_output=True)
    >>> info.ncalls, info.counts, bool(info.met.all())
    (1, {'talbot': 2}, True)
    """

    nfev: int
    ncalls: int
    method: npt.NDArray[np.str_]
    poles: tuple[PoleTerm, ...]
    met: npt.NDArray[np.bool_]
    rtol: float
    atol: float

    def __eq__(self, other: object) -> bool:
        """Equal where every field is, the arrays element by element (NaN
        nowhere among them: they hold labels and flags)."""
        if not isinstance(other, InversionInfo):
            return NotImplemented
        return (
            (self.nfev, self.ncalls, self.poles, self.rtol, self.atol)
            == (other.nfev, other.ncalls, other.poles, other.rtol, other.atol)
            and np.array_equal(self.method, other.method)
            and np.array_equal(self.met, other.met)
        )

    __hash__ = None  # type: ignore[assignment]  # (mutable arrays inside)

    @property
    def counts(self) -> dict[str, int]:
        """How many times each method's result was kept."""
        names, counts = np.unique(self.method[self.method != ""], return_counts=True)
        return {str(n): int(c) for n, c in zip(names, counts)}

    def __repr__(self) -> str:
        met = int(np.count_nonzero(self.met))
        lines = [
            f"  nfev: {self.nfev}",
            f"ncalls: {self.ncalls}",
            f"method: {self.counts}",
            f" poles: [{', '.join(str(p) for p in self.poles)}]",
            f"   met: {met} of {self.met.size} (rtol={self.rtol:g}, atol={self.atol:g})",
        ]
        return "InversionInfo(\n" + "\n".join(lines) + "\n)"


class Counter:
    """Fs, counting its calls, the points it is given, and the points where
    it answered NaN (with the first of them), for the warning."""

    def __init__(self, Fs: Callable[..., Any]) -> None:
        self.Fs = Fs
        self.calls = 0
        self.points = 0
        self.nan_points = 0
        self.first_nan: complex = 0j

    def __call__(self, s: Any) -> Any:
        self.calls += 1
        n = int(np.size(s))
        self.points += n
        answer = self.Fs(s)
        values = answer if isinstance(answer, np.ndarray) else None
        if values is not None and values.dtype.kind in "fc" and n and values.size % n == 0:
            # (Per point: a NaN in any of its components.)
            with np.errstate(invalid="ignore"):
                nan = np.isnan(values.reshape(n, -1)).any(axis=1) if values.size else None
            if nan is not None and nan.any():
                if not self.nan_points:
                    self.first_nan = complex(np.asarray(s).reshape(-1)[int(np.argmax(nan))])
                self.nan_points += int(np.count_nonzero(nan))
        return answer

    @property
    def nans(self) -> tuple[int, int, complex]:
        """(points where F answered NaN, all points, the first of them)."""
        return self.nan_points, self.points, self.first_nan


def rows(answer: Any, n: int, real: bool) -> np.ndarray:
    """An answer of Fs at n points as rows, one per point: (n,) for one value
    per point, (n,) + K for K components, by the compiled module's own rule
    (and refused as a call of a method object refuses it)."""
    components = _vexa._answer_shape(answer, n, real)
    return np.asarray(answer).reshape((n,) + components)


def evaluate(Fs: Callable[..., Any], groups: Sequence[np.ndarray]) -> list[np.ndarray]:
    """One call of Fs on the points of every group, in order; each group's
    rows of the answer (one value per point, or a row of components)."""
    sizes = [g.size for g in groups]
    n = sum(sizes)
    if n == 0:
        return [np.zeros(0, dtype=np.complex128) for _ in groups]
    dtype = np.result_type(*groups)
    answer = Fs(np.concatenate([g.astype(dtype, copy=False) for g in groups]))
    values = rows(answer, n, real=dtype.kind == "f")
    return list(np.split(values, np.cumsum(sizes)[:-1]))


def given(values: np.ndarray) -> Callable[[Any], np.ndarray]:
    """An F that answers a method's one call with values already computed."""
    return lambda s: values
