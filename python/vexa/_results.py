"""What every inversion shares: its tolerance, the count of F's evaluations,
one evaluation of several groups of points, and what a call reports.

The tolerance of a result f at a time is max(atol, rtol max(|f|, S)), S the
call's scale: the largest |f| among the times whose estimate vouches for
three digits of their own value. No rule holds a result to better than the
rounding of the values that made it, and those are of the size of the whole
f; a result that blew up cannot raise S, since its estimate does not vouch
for it.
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


@dataclass(frozen=True)
class Tolerance:
    """rtol and atol, and whether the caller gave rtol (or took a default)."""

    rtol: float
    atol: float
    given: bool = False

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
        return cls(float(rtol), float(atol), given)

    def limit(
        self, f: np.ndarray, err: np.ndarray, least: Any = 0.0, vouch: float = VOUCH
    ) -> np.ndarray:
        """max(atol, rtol max(|f|, S, least)) per (time, component)."""
        return tolerance(f, err, self.rtol, self.atol, least, vouch)


def scale(f: np.ndarray, err: np.ndarray, vouch: float = VOUCH) -> np.ndarray:
    """S per component: the largest |f| among the times whose estimate
    vouches for its own value to `vouch` (three digits), so that a result
    that blew up cannot raise it and hide the others."""
    with np.errstate(invalid="ignore"):
        sound = np.isfinite(f) & np.isfinite(err) & (err <= vouch * np.abs(f))
    return np.asarray(np.max(np.where(sound, np.abs(f), 0.0), axis=0, initial=0.0))


def tolerance(
    f: np.ndarray,
    err: np.ndarray,
    rtol: float,
    atol: float,
    least: Any = 0.0,
    vouch: float = VOUCH,
) -> np.ndarray:
    """max(atol, rtol max(|f|, S, least)) per (time, component)."""
    with np.errstate(invalid="ignore"):
        size = np.maximum(np.maximum(np.abs(f), scale(f, err, vouch)), least)
        return np.asarray(np.maximum(atol, rtol * size))


@dataclass(frozen=True)
class Results:
    """A call's results per (time, component): the times (flat), f and its
    estimate (of shape (times, components' width)), the component shape,
    the least scale of each result (the size of s F(s) along the real axis
    where t = 0, whose f(0+) may be zero and its scale with it), and where
    t = 0."""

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


@dataclass(frozen=True, repr=False)
class InversionInfo:
    """What an inversion did, returned with ``full_output=True``.

    nfev
        The points F was evaluated at, over every call.
    ncalls
        The calls of F (each one batch of points).
    method
        Per time (the shape of t), the method whose result was kept:
        "talbot", "dehoog", "hyperbola", "stehfest", "f(0+)" at t = 0 (the
        initial-value theorem), or "" where t is NaN.
    poles
        The poles of F that were found and subtracted in the results kept,
        each with its exact inverse added to f (where F gives components,
        those of the component with the largest relative estimate).
    met
        Per result (the shape of f), True where the estimate meets the
        tolerance: err <= max(atol, rtol max(|f|, S)), S the call's scale.
    rtol, atol
        The tolerance the results were held to.
    """

    nfev: int
    ncalls: int
    method: npt.NDArray[np.str_]
    poles: tuple[PoleTerm, ...]
    met: npt.NDArray[np.bool_]
    rtol: float
    atol: float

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
    """Fs, counting its calls and the points it is given."""

    def __init__(self, Fs: Callable[..., Any]) -> None:
        self.Fs = Fs
        self.calls = 0
        self.points = 0

    def __call__(self, s: Any) -> Any:
        self.calls += 1
        self.points += int(np.size(s))
        return self.Fs(s)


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
