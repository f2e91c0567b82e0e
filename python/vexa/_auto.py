"""method="auto": the method and its options chosen per time, to a tolerance.

The first call is the cheapest rule for the times asked: Hyperbola on
windows of up to three decades of times (WINDOW; one contour's nodes go
further over a wide window than several narrow contours' do), with the
poles of F found in its samples, and few nodes (first_n): enough where the
poles are all of F. Each later call refines only the times that still miss
the tolerance, all of their points in one batch:

- Hyperbola with more nodes on the same windows, as many as the estimate's
  rate says, where its estimate was finite;
- Hyperbola on windows of a decade where the wide windows cannot meet it:
  their estimate infinite (poles beside a branch cut, which a fit of
  samples on a contour that close to the origin cannot separate), stalled
  (the floor of that fit), or asking more nodes than they take; there,
  once with twice the nodes (16 at least) where the estimate was infinite;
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


# Auto's contours each serve up to three decades of times (the method
# objects' default is one). A contour's nodes go further for a wider window
# than several narrow contours do: one contour over 0.1-100 reaches 1e-11 in
# about 72 nodes where three of a decade take about 32 each; the rate at
# which its estimate falls slows only with the logarithm of the window.
# (A little over a thousand, so that times of exactly three decades, whose
# ratio may round either way, share one window.)
WINDOW = 1.001e3


def window_ratio(t: np.ndarray) -> float:
    """The widest window's t1/t0 that the times make, at most WINDOW."""
    usable = t[np.isfinite(t) & (t > 0.0)]
    if usable.size == 0:
        return 1.0
    return float(min(np.max(usable) / np.min(usable), WINDOW))


def nodes_per_e(ratio: float) -> float:
    """Hyperbola's nodes for each factor e its estimate falls by, on a
    window of t1/t0 = ratio: about 1.4 for a decade and 2.4 for three (the
    measured rates of the transforms we know, with a branch cut or poles)."""
    return 0.9 + 0.5 * math.log10(max(ratio, 10.0))


def first_n(rtol: float, ratio: float) -> int:
    """Hyperbola's N for the first call: enough where the poles are all of
    F (those the contour misses are subtracted; what is left is the rule's
    own error, which starts near 1e-5 of F's scale and falls at the window's
    rate), at least 8, in steps of four; a transform with a branch cut needs
    more, which its estimate shows and the next call adds."""
    need = nodes_per_e(ratio) * math.log(max(1e-5 / rtol, 1.0))
    return int(max(8, math.ceil(need / 4.0) * 4))


def dehoog_order(rtol: float) -> int:
    digits = -math.log10(rtol)
    return int(min(max(math.ceil(1.6 * digits + 6.0), 10), 40))


# Past about 48 nodes on a decade (96 on three) the rounding of F where the
# contour nears an essential singularity (e^(-1/s) at 0) outgrows what the
# estimate sees, and de Hoog does better.
def max_n(ratio: float) -> int:
    return int(math.ceil(6.0 * (1.0 + math.log10(max(ratio, 10.0)))) * 4)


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
    ratio = window_ratio(t)
    n1 = first_n(rtol, ratio)
    first = Hyperbola(N=n1, WINDOW=WINDOW)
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
    pads: dict[float, np.ndarray] = {}  # _window_ends per window, once needed
    # Per time: whether Hyperbola still runs on the wide windows (else on
    # windows of a decade), its last N and the ratio of its estimate to the
    # tolerance there (0 once de Hoog has been tried), the rate its estimate
    # falls at, and de Hoog's tries.
    wide = np.ones(t.size, dtype=bool)
    last_n = np.full(t.size, n1)
    last_ratio = _worst(err, _rough(f, err, rtol, atol))
    rate = np.full(t.size, nodes_per_e(ratio))
    # Times whose wide estimate fell at less than half the window's rate
    # with more nodes (or rose): the floor of the poles' fit on a contour
    # that close to the origin, which windows of a decade lie below.
    stalled = np.zeros(t.size, dtype=bool)
    dehoog_tries = np.zeros(t.size, dtype=np.int64)
    for _ in range(MAX_CALLS - 1):
        worst = _worst(err, tolerance(f, err, rtol, atol))
        # (An infinite time is no time to refine: every rule gives NaN.)
        missing = np.isfinite(t) & (worst > 0.0)
        if not missing.any():
            break
        # Where Hyperbola's estimate was finite, more nodes: as many as the
        # estimate's rate says are missing, and one, in a step no larger than
        # to twice the nodes and 8 (32 at least; on wide windows, which take
        # more nodes for a digit, 8 and 32 grow in proportion): an estimate
        # far above the tolerance at few nodes says little of how many more
        # it takes.
        # (Where the rough tolerance of the last results was met but the
        # tolerance is not, as where a result that blew up set the rough
        # scale, the miss is the tolerance's.)
        last_ratio = np.where(missing & (last_ratio <= 1.0), worst, last_ratio)
        with np.errstate(divide="ignore", invalid="ignore"):
            wanted = last_n + np.ceil(rate * np.log(last_ratio)) + 1
        hyperbola = missing & (last_n > 0)
        # A wide window that cannot reach the tolerance (its estimate
        # infinite: poles beside a branch cut, which the fit of a contour
        # that close to the origin cannot separate; or more nodes than it
        # takes) hands the time to windows of a decade, whose contours reach
        # further right at the small times: with as many nodes as the wide
        # window's estimate asks on their rate, twice the equivalent nodes
        # where it was infinite.
        # (Where any time has an infinite estimate, the fit of the samples
        # failed, and the finite estimates of the other times, which that
        # fit charged, are suspect too: all go.)
        narrow = hyperbola & wide & (stalled | ~(np.isfinite(wanted) & (wanted <= max_n(ratio))))
        if np.any(narrow & ~np.isfinite(last_ratio)):
            narrow = hyperbola & wide
        if narrow.any():
            # (At most 40: past it the rounding of the poles subtracted
            # beside a branch cut grows on windows of a decade.)
            equivalent = last_n * nodes_per_e(10.0) / nodes_per_e(ratio)
            with np.errstate(divide="ignore", invalid="ignore"):
                again = equivalent + np.ceil(nodes_per_e(10.0) * np.log(last_ratio)) + 1
            again = np.where(np.isfinite(last_ratio), again, np.maximum(2 * equivalent, 16))
            wanted = np.where(narrow, np.minimum(again, 40), wanted)
            wide &= ~narrow
            rate = np.where(narrow, nodes_per_e(10.0), rate)
            last_n = np.where(narrow, np.floor(equivalent).astype(np.int64), last_n)
        # On windows of a decade, where the estimate was infinite (a
        # singularity the fit of few samples could not place, often one it
        # made up), once with twice the nodes, before de Hoog.
        unplaced = hyperbola & ~wide & ~narrow & (last_n < 16) & ~np.isfinite(last_ratio)
        wanted = np.where(unplaced, np.maximum(2 * last_n, 16), wanted)
        more = np.where(wide, nodes_per_e(ratio), nodes_per_e(10.0)) / nodes_per_e(10.0)
        wanted = np.minimum(wanted, np.maximum(2 * last_n + 8 * more, 32 * more))
        top = np.where(wide, max_n(ratio), max_n(10.0))
        grow = hyperbola & np.isfinite(wanted) & (wanted <= top)
        wanted = np.where(grow, np.ceil(np.maximum(wanted, last_n + 4) / 4) * 4, 0)
        # Each job with its own times (a Hyperbola job's windows take the
        # ends of the windows along, which are another job's, or met).
        jobs = []
        for window, members in ((WINDOW, grow & wide), (10.0, grow & ~wide)):
            if not members.any():
                continue
            if window not in pads:
                pads[window] = _window_ends(t, window)
            for m, at in _hyperbola_jobs(t, np.nonzero(members)[0], wanted, window, pads[window]):
                jobs.append((m, at, members[at]))
        rest = np.nonzero(missing & ~grow)[0]
        if rest.size:
            for tries in np.unique(dehoog_tries[rest]):
                at = rest[dehoog_tries[rest] == tries]
                for m, i in _dehoog_jobs(t, at, rtol, seen, twice=bool(tries > 0)):
                    jobs.append((m, i, np.ones(i.size, dtype=bool)))
        rows = evaluate(Fs, [m.points(t[at]) for m, at, _ in jobs])
        tol = tolerance(f, err, rtol, atol)
        for (method, at, own), r in zip(jobs, rows):
            fi, ei, found = with_poles(method, given(r), t[at], True)
            i = at[own]
            fi = np.asarray(fi, dtype=np.float64).reshape(at.size, width)[own]
            ei = np.asarray(ei, dtype=np.float64).reshape(at.size, width)[own]
            audits.append(found)
            seen += _singularities(found, int(getattr(method, "N", 64)))
            new = _worst(ei, tol[i])
            if isinstance(method, Hyperbola):
                rough = _worst(ei, _rough(f, err, rtol, atol)[i])
                n = int(method.N)
                # The rate this time's estimate showed between the two N,
                # within reason, for a further call (on the same windows).
                with np.errstate(divide="ignore", invalid="ignore"):
                    shown = (n - last_n[i]) / np.log(last_ratio[i] / rough)
                shown = np.where(np.isfinite(shown) & (shown > 0), np.clip(shown, 0.8, 4.0), 4.0)
                rate[i] = np.where(narrow[i], rate[i], shown)
                with np.errstate(invalid="ignore"):
                    slow = rough > last_ratio[i] * np.exp(
                        -(n - last_n[i]) / (2 * nodes_per_e(ratio))
                    )
                stalled[i] = wide[i] & slow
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
    t: np.ndarray,
    at: np.ndarray,
    wanted: np.ndarray,
    window: float = WINDOW,
    pads: np.ndarray | None = None,
) -> list[tuple[Any, np.ndarray]]:
    """Hyperbola objects on windows of t1/t0 up to `window` for the times
    `at`, each time given at least the nodes it wants. Times that want
    different N but share a window would each pay for the window's contour:
    a group is raised to the next larger N wherever that costs fewer points
    in all. With `pads` (per time, the ends of its window among all the
    times), a group's windows take those ends along, at no cost in points,
    so that its contours keep the shape they have for all the times (one
    shaped for a single time at the end of a window lies closer to the
    origin, and the poles it misses are fitted from fewer and poorer
    samples)."""
    if at.size == 0:
        return []

    def padded(i: np.ndarray) -> np.ndarray:
        return i if pads is None else np.unique(np.concatenate([i, pads[i].reshape(-1)]))

    groups = [(int(n), padded(at[wanted[at] == n])) for n in np.unique(wanted[at])]

    def cost(n: int, i: np.ndarray) -> int:
        return int(Hyperbola(N=n, WINDOW=window).points(t[i]).size)

    costs = [cost(n, i) for n, i in groups]
    k = 0
    while k + 1 < len(groups):
        n, i = groups[k + 1][0], np.union1d(groups[k][1], groups[k + 1][1])
        merged = cost(n, i)
        if merged < costs[k] + costs[k + 1]:
            groups[k : k + 2] = [(n, i)]
            costs[k : k + 2] = [merged]
            k = max(k - 1, 0)
        else:
            k += 1
    return [(Hyperbola(N=n, WINDOW=window), i) for n, i in groups]


def _window_ends(t: np.ndarray, window: float = WINDOW) -> np.ndarray:
    """Per time, the indices of the first and last times of its window
    among all the times (the greedy cover of the sorted times by `window`
    that the contours use); a time off every window is its own."""
    ends = np.repeat(np.arange(t.size)[:, None], 2, axis=1)
    order = np.argsort(t, kind="stable")
    order = order[np.isfinite(t[order])]
    sorted_t = t[order]
    k = 0
    while k < order.size:
        j = max(int(np.searchsorted(sorted_t, window * sorted_t[k], side="right")), k + 1)
        ends[order[k:j]] = (order[k], order[j - 1])
        k = j
    return ends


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
