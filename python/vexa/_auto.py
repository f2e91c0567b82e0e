"""method="auto": the method and its options chosen per time, to a tolerance.

The first call is the cheapest rule for the times asked: Hyperbola, whose
N nodes serve a whole window of times (a decade by default), with the poles
of F found in its samples, and few nodes (first_n): enough where the poles
are all of F. Each later call refines only the times that still miss the
tolerance, all of their points in one batch:

- Hyperbola with more nodes, as many as the estimate's rate says, where its
  estimate was finite; once with twice the nodes (16 at least) where it was
  not (a singularity the fit of few samples could not place, often one it
  made up);
- de Hoog where Hyperbola cannot meet it: its line lies right of every
  singularity, so branch points off the negative axis and poles the fit
  could not pin down cost it no digits. Its order M follows the tolerance,
  plus the periods of the oscillation the samples showed (angular frequency
  w, period 2T = 2 T_FACTOR t: about w T_FACTOR t / pi more terms), and its
  SHIFT the rightmost singularity seen; a second de Hoog call with twice the
  order, T_FACTOR halved.

Per time, the result kept is the one whose estimate is smallest against the
tolerance. At most four calls of F in all.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np
import numpy.typing as npt

from _vexa import DeHoog, Hyperbola
from vexa import _poles

# The calls of F that one inversion makes, the first included.
MAX_CALLS = 4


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
    poles: tuple[_poles.PoleTerm, ...]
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


def evaluate(Fs: Callable[..., Any], groups: Sequence[np.ndarray]) -> list[np.ndarray]:
    """One call of Fs on the points of every group, in order; each group's
    rows of the answer (one value per point, or a row of components)."""
    sizes = [g.size for g in groups]
    n = sum(sizes)
    if n == 0:
        return [np.zeros(0, dtype=np.complex128) for _ in groups]
    dtype = np.result_type(*groups)
    answer = np.asarray(Fs(np.concatenate([g.astype(dtype, copy=False) for g in groups])))
    if answer.size == n:
        rows = answer.reshape(n)
    elif answer.ndim >= 2 and answer.shape[0] == n:
        rows = answer
    elif answer.ndim == 1:
        raise ValueError(f"Fs returned an array of length {answer.shape[0]}; expected {n}")
    else:
        raise ValueError(
            f"Fs returned an array of shape {tuple(answer.shape)}; expected {n} values, one per "
            f"sample point, or an array of shape ({n}, ...) with a row per sample point"
        )
    return list(np.split(rows, np.cumsum(sizes)[:-1]))


def given(rows: np.ndarray) -> Callable[[Any], np.ndarray]:
    """An F that answers a method's one call with values already computed."""
    return lambda s: rows


def scale(f: np.ndarray, err: np.ndarray, vouch: float = 1e-3) -> np.ndarray:
    """S per component: the largest |f| among the times whose estimate
    vouches for its own value to `vouch` (three digits), so that a result
    that blew up cannot raise it and hide the others."""
    with np.errstate(invalid="ignore"):
        sound = np.isfinite(f) & np.isfinite(err) & (err <= vouch * np.abs(f))
    return np.asarray(np.max(np.where(sound, np.abs(f), 0.0), axis=0, initial=0.0))


def tolerance(
    f: np.ndarray, err: np.ndarray, rtol: float, atol: float, least: Any = 0.0, vouch: float = 1e-3
) -> np.ndarray:
    """max(atol, rtol max(|f|, S, least)) per (time, component)."""
    with np.errstate(invalid="ignore"):
        size = np.maximum(np.maximum(np.abs(f), scale(f, err, vouch)), least)
        return np.asarray(np.maximum(atol, rtol * size))


def _rough(f: np.ndarray, err: np.ndarray, rtol: float, atol: float) -> np.ndarray:
    """The tolerance on the scale of every result with a correct digit: for
    planning the next call only. The tolerance proper takes its scale from
    the results that vouch for three digits, and after a first call of few
    nodes there may be none, which would make every small |f| look far from
    its tolerance and ask for the most nodes everywhere."""
    return tolerance(f, err, rtol, atol, vouch=1.0)


# The first call's N at the tightest tolerances. (More would meet them for
# a rational F, but cost more on the transforms that need de Hoog anyway.)
_MAX_FIRST_N = 18


def first_n(rtol: float) -> int:
    """Hyperbola's N for the first call: enough where the poles are all of
    F (they are subtracted, and what is left is the contour's rounding),
    which its estimate shows at about 1.25 digits + 2 nodes up to 12, and
    past nine digits 3 more nodes a digit (the estimate of such an F falls
    from about 1e-9 at 12 nodes to 1e-11 at 18); a transform with a branch
    cut needs more, which its estimate shows and the next call adds."""
    digits = -math.log10(rtol)
    if digits <= 9.0:
        return int(min(max(math.ceil(1.25 * digits + 2.0), 8), 12))
    return int(min(math.ceil(12.0 + 3.0 * (digits - 9.0)), _MAX_FIRST_N))


def dehoog_order(rtol: float) -> int:
    digits = -math.log10(rtol)
    return int(min(max(math.ceil(1.6 * digits + 6.0), 10), 40))


# Hyperbola's estimate falls by about e per 1.4 nodes on a transform with a
# branch cut (the measured rate of the transforms we know, between 1.1 and
# 1.4). Past 48 nodes the rounding of F where the contour nears an
# essential singularity (e^(-1/s) at 0) outgrows what the estimate sees, and
# de Hoog does better.
_NODES_PER_E = 1.4
_MAX_N = 48


def run(
    Fs: Callable[..., Any],
    t: np.ndarray,
    rtol: float,
    atol: float,
    with_poles: Callable[..., tuple[Any, Any, _poles.Audit]],
    extra: np.ndarray,
) -> tuple[np.ndarray, np.ndarray, np.ndarray, list[_poles.PoleTerm], np.ndarray]:
    """f, err (each (times, components)), the method kept per time, the
    poles subtracted, and F's values at the extra points (taken with the
    first call)."""
    timed = ~np.isnan(t)
    n1 = first_n(rtol)
    first = Hyperbola(N=n1)
    rows = evaluate(Fs, [first.points(t), extra])
    extra_values = rows[1]
    f, err, audit = with_poles(first, given(rows[0]), t, True)
    components = np.shape(f)[1:]
    width = int(np.prod(components))
    f = np.asarray(f, dtype=np.float64).reshape(t.size, width)
    err = np.asarray(err, dtype=np.float64).reshape(t.size, width)
    kept = np.where(timed, "hyperbola", "")
    audits = [audit]
    source = np.zeros(t.size, dtype=np.int64)  # the audit of each time's result
    seen = _singularities(audit, n1)
    # Per time: Hyperbola's last N and the ratio of its estimate to the
    # tolerance there (0 once de Hoog has been tried), and de Hoog's tries.
    last_n = np.full(t.size, n1)
    last_ratio = _worst(err, _rough(f, err, rtol, atol))
    rate = np.full(t.size, _NODES_PER_E)
    dehoog_tries = np.zeros(t.size, dtype=np.int64)
    for _ in range(MAX_CALLS - 1):
        ratio = _worst(err, tolerance(f, err, rtol, atol))
        # (An infinite time is no time to refine: every rule gives NaN.)
        missing = np.isfinite(t) & (ratio > 0.0)
        if not missing.any():
            break
        jobs = []
        # Where Hyperbola's estimate was finite, more nodes: as many as the
        # estimate's rate says are missing, and one. Where it was not
        # (a singularity the fit of few samples could not place, often one
        # it made up), once with twice the nodes, before de Hoog.
        with np.errstate(divide="ignore", invalid="ignore"):
            wanted = last_n + np.ceil(rate * np.log(last_ratio)) + 1
        unplaced = (last_n > 0) & (last_n < 16) & ~np.isfinite(last_ratio)
        wanted = np.where(unplaced, np.maximum(2 * last_n, 16), wanted)
        # A step no larger than to twice the nodes and 8 (32 at least): an
        # estimate far above the tolerance at few nodes says little of how
        # many more it takes.
        wanted = np.minimum(wanted, np.maximum(2 * last_n + 8, 32))
        grow = missing & (last_n > 0) & np.isfinite(wanted) & (wanted <= _MAX_N)
        wanted = np.where(grow, np.ceil(np.maximum(wanted, last_n + 4) / 4) * 4, 0)
        jobs += _hyperbola_jobs(t, np.nonzero(grow)[0], wanted)
        rest = np.nonzero(missing & ~grow)[0]
        if rest.size:
            for tries in np.unique(dehoog_tries[rest]):
                at = rest[dehoog_tries[rest] == tries]
                jobs += _dehoog_jobs(t, at, rtol, seen, twice=bool(tries > 0))
        rows = evaluate(Fs, [m.points(t[i]) for m, i in jobs])
        tol = tolerance(f, err, rtol, atol)
        for (method, i), r in zip(jobs, rows):
            fi, ei, found = with_poles(method, given(r), t[i], True)
            fi = np.asarray(fi, dtype=np.float64).reshape(i.size, width)
            ei = np.asarray(ei, dtype=np.float64).reshape(i.size, width)
            audits.append(found)
            seen += _singularities(found, int(getattr(method, "N", 64)))
            new = _worst(ei, tol[i])
            if isinstance(method, Hyperbola):
                rough = _worst(ei, _rough(f, err, rtol, atol)[i])
                n = int(method.N)
                # The rate this time's estimate showed between the two N,
                # within reason, for a further call.
                with np.errstate(divide="ignore", invalid="ignore"):
                    shown = (n - last_n[i]) / np.log(last_ratio[i] / rough)
                rate[i] = np.where(np.isfinite(shown) & (shown > 0), np.clip(shown, 0.8, 3.0), 3.0)
                last_n[i], last_ratio[i] = n, rough
                name = "hyperbola"
            else:
                last_n[i] = 0
                dehoog_tries[i] += 1
                name = "dehoog"
            # Per time, the result nearer its tolerance (the worst component
            # deciding), where the new one is better.
            better = new < _worst(err[i], tol[i])
            f[i[better]] = fi[better]
            err[i[better]] = ei[better]
            kept[i[better]] = name
            source[i[better]] = len(audits) - 1
    # The poles subtracted in the results kept.
    poles: list[_poles.PoleTerm] = []
    for j in np.unique(source[timed]):
        for term in audits[j].subtracted:
            if all(str(term) != str(p) for p in poles):
                poles.append(term)
    shape = (t.size,) + components
    return f.reshape(shape), err.reshape(shape), kept, poles, extra_values


def _hyperbola_jobs(
    t: np.ndarray, at: np.ndarray, wanted: np.ndarray
) -> list[tuple[Any, np.ndarray]]:
    """Hyperbola objects for the times `at`, each time given at least the
    nodes it wants. Times that want different N but share a window would
    each pay for the window's contour: a group is raised to the next larger
    N wherever that costs fewer points in all."""
    groups = [(int(n), at[wanted[at] == n]) for n in np.unique(wanted[at])]

    def cost(n: int, i: np.ndarray) -> int:
        return int(Hyperbola(N=n).points(t[i]).size)

    costs = [cost(n, i) for n, i in groups]
    k = 0
    while k + 1 < len(groups):
        n, i = groups[k + 1][0], np.sort(np.concatenate([groups[k][1], groups[k + 1][1]]))
        merged = cost(n, i)
        if merged < costs[k] + costs[k + 1]:
            groups[k : k + 2] = [(n, i)]
            costs[k : k + 2] = [merged]
            k = max(k - 1, 0)
        else:
            k += 1
    return [(Hyperbola(N=n), i) for n, i in groups]


def _singularities(found: _poles.Audit, n: int) -> list[_poles.PoleTerm]:
    """The singularities an audit saw that de Hoog should be set for: the
    poles the data determine, and those it could not place where the fit had
    enough samples (32 nodes a window and more) for them to be F's."""
    return list(found.subtracted) + list(found.missed) + (list(found.unresolved) if n >= 32 else [])


def _worst(err: np.ndarray, tol: np.ndarray) -> np.ndarray:
    with np.errstate(invalid="ignore", divide="ignore"):
        ratio = np.where(err <= tol, 0.0, err / np.maximum(tol, 1e-300))
    worst: np.ndarray = np.nan_to_num(ratio, nan=np.inf, posinf=np.inf).max(axis=1)
    return worst


def _dehoog_jobs(
    t: np.ndarray, at: np.ndarray, rtol: float, seen: list[_poles.PoleTerm], twice: bool
) -> list[tuple[Any, np.ndarray]]:
    """de Hoog objects for the times `at`, grouped by the order each needs."""
    omega = max((abs(p.centre.imag) for p in seen), default=0.0)
    shift = max((p.centre.real for p in seen), default=0.0)
    shift = max(shift, 0.0)
    factor = (1.0 if omega > 0.0 else 2.0) if twice else (2.0 if omega > 0.0 else 4.0)
    base = dehoog_order(rtol) * (2 if twice else 1)
    # The oscillation's periods over the period 2T of the series.
    # (At most three times the base order: beyond, a singularity far up
    # the axis, or one the fit made up, would cost more than it could give.)
    extra = np.ceil(omega * factor * t[at] / math.pi)
    order = np.minimum(base + extra, 3.0 * base)
    # Orders rounded up to multiples of 8, so that a few objects serve.
    order = (np.ceil(order / 8.0) * 8.0).astype(np.int64)
    jobs = []
    for m in np.unique(order):
        jobs.append((DeHoog(M=int(m), T_FACTOR=factor, SHIFT=shift), at[order == m]))
    return jobs
