"""method="auto": the method and its options chosen per time, to a tolerance.

The first call is the cheapest rule for the times asked: Hyperbola on
windows of up to three decades of times (WINDOW; one contour's nodes go
further over a wide window than several narrow contours' do), with the
poles of F found in its samples, and few nodes (first_n): enough where the
poles are all of F. Each later call refines only the times that still miss
the tolerance, all of their points in one batch, by three strategies:

- more nodes on the same windows, as many as the estimate's rate says,
  where Hyperbola's estimate was finite (_more_nodes);
- windows of a decade where the wide windows cannot meet it: their
  estimate infinite (poles beside a branch cut, which a fit of samples on a
  contour that close to the origin cannot separate), stalled (the floor of
  that fit), or asking more nodes than they take; there, once with twice
  the nodes (16 at least) where the estimate was infinite (_to_decades,
  _retry_unplaced);
- de Hoog where Hyperbola cannot meet it: its line lies right of every
  singularity, so branch points off the negative axis and poles the fit
  could not pin down cost it no digits. Its order M follows the tolerance,
  plus the periods of the oscillation the samples showed (angular frequency
  w, period 2T = 2 T_FACTOR t: about w T_FACTOR t / pi more terms), and its
  SHIFT the rightmost singularity seen; a second de Hoog call with twice the
  order, T_FACTOR halved (_dehoog_jobs).

Each result is held to max(atol, rtol |f|) at its own time (vexa._results).
Per (time, component), the result kept is the one whose estimate is
smallest: a result that blew up cannot win by the tolerance it would set
itself, and each component keeps its own best, whatever its neighbours
needed. A NaN result is a miss like any other, and a later result at its
time is judged on its own. A time whose estimate stopped falling on windows
of a decade or with de Hoog (a noise floor: F good to fewer digits than
asked) is refined no further. At most four calls of F in all. The tuned numbers below were set
by benchmarks/auto_table.py (the pairs of tests/pairs.py and the sixteen
Davies-Martin functions, 40 times over 0.1-100, at rtol 1e-4, 1e-8, 1e-11).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable, cast

import numpy as np
import numpy.typing as npt

import _vexa
from vexa import _methods
from vexa._audit import Poles, bare_with_error, with_poles
from vexa._rational import PoleTerm
from vexa._results import Tolerance, evaluate, given, scale, tolerance

# The methods auto works with, and their classes, whose options its
# strategies set (N and WINDOW of the contour; M, T_FACTOR and SHIFT of the
# line).
_Floats = npt.NDArray[np.float64]
_Ints = npt.NDArray[np.int64]
_Flags = npt.NDArray[np.bool_]

_CONTOUR = _methods.for_auto("contour")
_LINE = _methods.for_auto("line")
_Contour = cast("type[_vexa.Hyperbola]", _CONTOUR.compiled)
_Line = cast("type[_vexa.DeHoog]", _LINE.compiled)

# The calls of F that one inversion makes, the first included.
MAX_CALLS = 4

# Auto's contours each serve up to three decades of times (the method
# objects' default is one). A contour's nodes go further for a wider window
# than several narrow contours do: one contour over 0.1-100 reaches 1e-11 in
# about 72 nodes where three of a decade take about 32 each; the rate at
# which its estimate falls slows only with the logarithm of the window.
# (A little over a thousand, so that times of exactly three decades, whose
# ratio may round either way, share one window.)
WINDOW = 1.001e3
# The narrower windows, where the wide ones cannot meet the tolerance.
DECADE = 10.0

# Hyperbola's nodes for each factor e its estimate falls by, on a window of
# ratio t1/t0: _RATE_BASE + _RATE_PER_DECADE log10(ratio), about 1.4 for a
# decade and 2.4 for three (the measured rates of the transforms we know,
# with a branch cut or poles).
_RATE_BASE = 0.9
_RATE_PER_DECADE = 0.5
# Hyperbola's N moves in steps of this many nodes, from at least this many.
_NODE_STEP = 4
_FEWEST_NODES = 8
# The rule's own error at few nodes, relative to F's scale, where the poles
# the contour misses are subtracted: the first call's N is the nodes that
# take it down to rtol at the window's rate.
_FIRST_ERROR = 1e-5
# Past about 48 nodes on a decade (96 on three) the rounding of F where the
# contour nears an essential singularity (e^(-1/s) at 0) outgrows what the
# estimate sees, and de Hoog does better: at most _TOP_STEPS (1 + log10
# ratio) steps of nodes.
_TOP_STEPS = 6.0
# A step of more nodes goes no further than to twice the nodes and
# _STEP_NODES, and at least to _STEP_FLOOR (on wide windows, which take more
# nodes for a digit, both grow in proportion): an estimate far above the
# tolerance at few nodes says little of how many more it takes.
_STEP_NODES = 8
_STEP_FLOOR = 32
# Where the estimate was infinite, windows of a decade get twice the nodes,
# at least this many.
_UNPLACED_NODES = 16
# The switch to windows of a decade takes at most this many nodes: past it
# the rounding of the poles subtracted beside a branch cut grows there.
_DECADE_SWITCH_CAP = 40
# The rate a time's estimate showed between two calls is taken within this
# range (nodes per factor e), and as its top where it showed none.
_RATE_RANGE = (0.8, 4.0)
# A wide window's estimate has stalled where it fell at less than
# 1/_STALL_FACTOR of the window's rate with more nodes (or rose).
_STALL_FACTOR = 2.0
# The singularities a fit could not place are taken for F's (and de Hoog
# set for them) only where the fit had this many nodes a window at least.
_FIT_NODES = 32

# de Hoog's order for rtol: _TERMS_PER_DIGIT per digit and _BASE_TERMS, in
# [_FEWEST_TERMS, _MOST_TERMS]; with the oscillation's periods added, at
# most _PERIODS_CAP times that (beyond, a singularity far up the axis, or
# one the fit made up, would cost more than it could give); rounded up to
# a multiple of _ORDER_STEP, so that a few objects serve.
_TERMS_PER_DIGIT = 1.6
_BASE_TERMS = 6.0
_FEWEST_TERMS = 10
_MOST_TERMS = 40
_PERIODS_CAP = 3.0
_ORDER_STEP = 8.0
# de Hoog's T_FACTOR: the method's own for a smooth f, 2 where the samples
# showed an oscillation; halved on the second try (with twice the order).
_FACTOR_SMOOTH = 4.0
_FACTOR_OSCILLATING = 2.0
_FACTOR_SMOOTH_AGAIN = 2.0
_FACTOR_OSCILLATING_AGAIN = 1.0
# Two calls' poles within this of each other (relative to 1 + |c|) are one.
_SAME_POLE = 1e-6
# The least tolerance a ratio is taken against.
_TINY = float(np.finfo(np.float64).tiny)


def window_ratio(t: np.ndarray) -> float:
    """The widest window's t1/t0 that the times make, at most WINDOW."""
    usable = t[np.isfinite(t) & (t > 0.0)]
    if usable.size == 0:
        return 1.0
    return float(min(np.max(usable) / np.min(usable), WINDOW))


def nodes_per_e(ratio: float) -> float:
    """Hyperbola's nodes for each factor e its estimate falls by, on a
    window of t1/t0 = ratio."""
    return _RATE_BASE + _RATE_PER_DECADE * math.log10(max(ratio, DECADE))


def first_n(rtol: float, ratio: float) -> int:
    """Hyperbola's N for the first call: enough where the poles are all of
    F (those the contour misses are subtracted; what is left is the rule's
    own error, which starts near _FIRST_ERROR of F's scale and falls at the
    window's rate), at least _FEWEST_NODES, in steps of _NODE_STEP; a
    transform with a branch cut needs more, which its estimate shows and the
    next call adds."""
    need = nodes_per_e(ratio) * math.log(max(_FIRST_ERROR / rtol, 1.0))
    return int(max(_FEWEST_NODES, math.ceil(need / _NODE_STEP) * _NODE_STEP))


def dehoog_order(rtol: float) -> int:
    digits = -math.log10(rtol)
    terms = math.ceil(_TERMS_PER_DIGIT * digits + _BASE_TERMS)
    return int(min(max(terms, _FEWEST_TERMS), _MOST_TERMS))


def max_n(ratio: float) -> int:
    """Hyperbola's largest N on a window of ratio t1/t0."""
    steps = _TOP_STEPS * (1.0 + math.log10(max(ratio, DECADE)))
    return int(math.ceil(steps) * _NODE_STEP)


def _rough(f: np.ndarray, err: np.ndarray, tol: Tolerance) -> np.ndarray:
    """The tolerance on the scale of every result with a correct digit: for
    planning the next call only. The tolerance proper takes its scale from
    the results that vouch for three digits, and after a first call of few
    nodes there may be none, which would make every small |f| look far from
    its tolerance and ask for the most nodes everywhere."""
    return tolerance(f, err, tol.rtol, tol.atol, vouch=1.0, pairs=tol.pairs)


def _worst(err: _Floats, tol: _Floats) -> _Floats:
    """Per time, the worst component's estimate over its tolerance (0 where
    every component meets it, inf where one has no estimate)."""
    with np.errstate(invalid="ignore", divide="ignore"):
        ratio = np.where(err <= tol, 0.0, err / np.maximum(tol, _TINY))
    worst: _Floats = np.nan_to_num(ratio, nan=np.inf, posinf=np.inf).max(axis=1, initial=0.0)
    return worst


def _singularities(found: Poles, nodes: int) -> list[PoleTerm]:
    """The singularities an audit saw that de Hoog should be set for: the
    poles the data determine, and those it could not place where the fit had
    enough samples (_FIT_NODES nodes a window and more) for them to be F's."""
    unplaced = list(found.unresolved) if nodes >= _FIT_NODES else []
    return list(found.subtracted) + list(found.missed) + unplaced


@dataclass(frozen=True)
class Job:
    """A method object for the times `at`, of which those marked `own` take
    its results (the others are the ends of windows, along for the shape)."""

    method: Any
    at: np.ndarray
    own: np.ndarray


@dataclass
class State:
    """What auto knows per time: its result so far and where it came from,
    and how Hyperbola fared there.

    wide: whether Hyperbola still runs on the wide windows (else on windows
    of a decade); last_n: its last N (0 once de Hoog has been tried);
    last_ratio: its estimate over the rough tolerance there; rate: the nodes
    its estimate takes per factor e; stalled: the wide estimate fell at less
    than half the window's rate with more nodes (or rose), the floor of the
    poles' fit on a contour that close to the origin, which windows of a
    decade lie below; dehoog_tries: de Hoog's calls so far."""

    t: _Floats
    ratio: float
    f: _Floats
    err: _Floats
    kept: npt.NDArray[np.int8]  # per (time, component), labels (vexa._methods.LABELS)
    audits: list[Poles]
    source: npt.NDArray[np.int16]  # per (time, component), the audit of its result
    seen: list[PoleTerm]
    wide: _Flags
    last_n: _Ints
    last_ratio: _Floats
    rate: _Floats
    stalled: _Flags
    dehoog_tries: npt.NDArray[np.int8]
    # Times whose estimate stopped falling (a noise floor).
    floored: _Flags
    # Per window ratio, per time the ends of its window (once needed).
    pads: dict[float, _Ints] = field(default_factory=dict)
    # The times that went to windows of a decade in this round.
    narrow: _Flags | None = None
    # invert's poles: what each call's results take of the audit.
    mode: str = "auto"
    # The calls of F so far.
    calls: int = 1

    @classmethod
    def first(
        cls, t: np.ndarray, n1: int, f: Any, err: Any, audit: Poles, tol: Tolerance, poles: str
    ) -> State:
        width = int(np.prod(np.shape(f)[1:]))
        f = np.asarray(f, dtype=np.float64).reshape(t.size, width)
        err = np.asarray(err, dtype=np.float64).reshape(t.size, width)
        ratio = window_ratio(t)
        return cls(
            t=t,
            ratio=ratio,
            f=f,
            err=err,
            kept=np.repeat(
                np.where(~np.isnan(t), _methods.LABEL[_CONTOUR.name], _methods.NO_LABEL).astype(
                    np.int8
                )[:, None],
                width,
                axis=1,
            ),
            audits=[audit],
            source=np.zeros((t.size, width), dtype=np.int16),
            seen=_singularities(audit, n1),
            wide=np.ones(t.size, dtype=bool),
            last_n=np.full(t.size, n1, dtype=np.int32),
            last_ratio=_worst(err, _rough(f, err, tol)),
            rate=np.full(t.size, nodes_per_e(ratio)),
            stalled=np.zeros(t.size, dtype=bool),
            dehoog_tries=np.zeros(t.size, dtype=np.int8),
            floored=np.zeros(t.size, dtype=bool),
            mode=poles,
        )

    def window_ends(self, window: float) -> np.ndarray:
        if window not in self.pads:
            self.pads[window] = _window_ends(self.t, window)
        return self.pads[window]

    def take(
        self, job: Job, values: np.ndarray, tol: np.ndarray, aim: Tolerance, asked: _Flags
    ) -> None:
        """A job's results, kept per (time, component) where that component
        asked for a refinement (missed its tolerance: one that meets it keeps
        its result, as alone) and their estimate is smaller; what they say of
        the method's progress there, for the next round."""
        method, at, own = job.method, job.at, job.own
        width = self.f.shape[1]
        fi, ei, found = _results_of(method, values, self.t[at], self.mode)
        i = at[own]
        fi = np.asarray(fi, dtype=np.float64).reshape(at.size, width)[own]
        ei = np.asarray(ei, dtype=np.float64).reshape(at.size, width)[own]
        self.audits.append(found)
        entry = _methods.entry_of(method)
        self.seen += _singularities(found, entry.group(method))
        before = _worst(self.err[i], tol[i])
        new = _worst(ei, tol[i])
        narrow = ~self.wide[i]
        if entry is _CONTOUR:
            self._contour_progress(i, int(method.N), _worst(ei, _rough(self.f, self.err, aim)[i]))
        else:
            self.last_n[i] = 0
            self.dehoog_tries[i] += 1
            narrow = np.ones(i.size, dtype=bool)
        # (A NaN estimate counts as none: any other is smaller. So does one
        # above the call's scale, which says the result may be anything: a
        # rule's large weights amplifying F's noise give results of 1e20 with
        # estimates of 1e26, which no other result should give way to.)
        sure = scale(self.f, self.err, pairs=aim.pairs)
        sure = np.where(sure > 0.0, sure, np.inf)
        old = np.where(np.isnan(self.err[i]) | (self.err[i] > sure), np.inf, self.err[i])
        fresh = np.where(np.isnan(ei) | (ei > sure), np.inf, ei)
        # Two results of one time that differ by more than both estimates
        # allow: one estimate is wrong, and which the data cannot tell (F with
        # noise fooled de Hoog's estimate into 5e-8 on a result 2e3 off).
        # Each is charged what the other's estimate leaves of the gap, and
        # the one still smaller is kept, with that charge.
        with np.errstate(invalid="ignore"):
            gap = np.abs(fi - self.f[i])
            known = np.isfinite(gap) & np.isfinite(old) & np.isfinite(fresh)
            charged_old = np.where(known, np.maximum(old, gap - fresh), old)
            fresh = np.where(known, np.maximum(fresh, gap - old), fresh)
        better = (fresh < charged_old) & asked[i]
        # Where neither has an estimate (none formed, or one above the call's
        # scale), the smaller value: a rule's blow-up only grows values (1e41
        # for f of size 1 at times before a delay), and the smaller lies
        # nearer f's range.
        with np.errstate(invalid="ignore"):
            neither = np.isinf(old) & np.isinf(fresh)
            smaller = np.isfinite(fi) & ~(np.abs(fi) >= np.abs(self.f[i]))
        better |= neither & smaller & asked[i]
        self.err[i] = np.where(known & ~better, charged_old, self.err[i])
        # (An estimate that stays infinite is no floor: the rule saw a
        # singularity, which another rule may get past.)
        self.floored[i] |= narrow & np.isfinite(new) & ~(new < before)
        rows, cols = np.nonzero(better)
        self.f[i[rows], cols] = fi[rows, cols]
        self.err[i[rows], cols] = fresh[rows, cols]
        self.kept[i[rows], cols] = _methods.LABEL[entry.name]
        self.source[i[rows], cols] = len(self.audits) - 1

    def _contour_progress(self, i: _Ints, n: int, rough: _Floats) -> None:
        # The rate this time's estimate showed between the two N, within
        # reason, for a further call (on the same windows).
        with np.errstate(divide="ignore", invalid="ignore"):
            shown: _Floats = (n - self.last_n[i]) / np.log(self.last_ratio[i] / rough)
        low, high = _RATE_RANGE
        shown = np.where(np.isfinite(shown) & (shown > 0), np.clip(shown, low, high), high)
        assert self.narrow is not None
        self.rate[i] = np.where(self.narrow[i], self.rate[i], shown)
        with np.errstate(invalid="ignore"):
            slow = rough > self.last_ratio[i] * np.exp(
                -(n - self.last_n[i]) / (_STALL_FACTOR * nodes_per_e(self.ratio))
            )
        self.stalled[i] = self.wide[i] & slow
        self.last_n[i], self.last_ratio[i] = n, rough

    def delay(self) -> float | None:
        """The delay a call's samples showed (F ~ e^(-s tau) G), if any."""
        return next((a.delay for a in self.audits if a.delay is not None), None)

    def poles(self) -> list[PoleTerm]:
        """The poles subtracted in the results kept."""
        poles: list[PoleTerm] = []
        for j in np.unique(self.source[~np.isnan(self.t)]):
            for term in self.audits[j].subtracted:
                if not any(_same_pole(term, p) for p in poles):
                    poles.append(term)
        return poles


def _same_pole(a: PoleTerm, b: PoleTerm) -> bool:
    """Whether two calls' terms are one pole of F: of one order, their
    centres within _SAME_POLE of each other (relative to 1 + |c|)."""
    return (
        a.order == b.order
        and a.real == b.real
        and abs(a.centre - b.centre) <= _SAME_POLE * (1.0 + abs(a.centre))
    )


def run(
    Fs: Callable[..., Any],
    t: np.ndarray,
    tol: Tolerance,
    extra: np.ndarray,
    poles: str = "auto",
    wanted: Callable[[tuple[int, ...]], _Flags] | None = None,
) -> tuple[np.ndarray, np.ndarray, np.ndarray, list[PoleTerm], np.ndarray, float | None]:
    """f, err (each (times, components)), the method kept per time (its label), the
    poles subtracted, F's values at the extra points (taken with the
    first call), and the delay the samples showed (if any); poles as invert's (each call's results audited and the
    poles subtracted, audited alone, or the methods' own). wanted, given
    the component shape, tells which (time, component) results the caller
    takes (each component its own times, with delays); the others are not
    refined."""
    n1 = first_n(tol.rtol, window_ratio(t))
    first = _Contour(N=n1, WINDOW=WINDOW)
    rows = evaluate(Fs, [first.points(t), extra])
    f, err, audit = _results_of(first, rows[0], t, poles)
    components = np.shape(f)[1:]
    if wanted is not None:
        # (A result not taken meets any tolerance: 0, estimated 0.)
        taken = wanted(components).reshape(np.shape(f))
        f, err = np.where(taken, f, 0.0), np.where(taken, err, 0.0)
    state = State.first(t, n1, f, err, audit, tol, poles)
    for _ in range(MAX_CALLS - 1):
        # (Refinement aims at the tolerance, or the rounding floor where that
        # is above it: no rule gets below it.)
        target = tol.target(state.f, state.err)
        worst = _worst(state.err, target)
        # (An infinite time is no time to refine: every rule gives NaN.)
        missing = np.isfinite(t) & (worst > 0.0) & ~state.floored
        if not missing.any():
            break
        jobs = _plan(state, missing, worst, tol)
        rows_of_jobs = evaluate(Fs, [job.method.points(t[job.at]) for job in jobs])
        changed = [r.shape[1:] for r in rows_of_jobs if r.shape[1:] != components]
        if changed:
            raise ValueError(
                f"Fs answered call {state.calls + 1} with components of shape "
                f"{changed[0]}, where its first call gave {components}: every call "
                f"must give each point the same components"
            )
        state.calls += 1
        with np.errstate(invalid="ignore"):
            asked = ~(state.err <= target) & missing[:, None]
        for job, r in zip(jobs, rows_of_jobs):
            state.take(job, r, target, tol, asked)
    shape = (t.size,) + components
    return (
        state.f.reshape(shape),
        state.err.reshape(shape),
        state.kept,
        state.poles(),
        rows[1],
        state.delay(),
    )


def _results_of(
    method: Any, values: np.ndarray, t: np.ndarray, poles: str
) -> tuple[Any, Any, Poles]:
    """A method's results from its values, audited as poles says."""
    if poles == "off":
        f, err = bare_with_error(method)(given(values), t)
        return f, err, Poles()
    return with_poles(method, given(values), t, poles == "auto")


def _plan(state: State, missing: _Flags, worst: _Floats, tol: Tolerance) -> list[Job]:
    """The next call's jobs for the times still missing the tolerance."""
    # (Where the rough tolerance of the last results was met but the
    # tolerance is not, as where a result that blew up set the rough scale,
    # the miss is the tolerance's.)
    state.last_ratio = np.where(missing & (state.last_ratio <= 1.0), worst, state.last_ratio)
    wanted = _more_nodes(state)
    hyperbola = missing & (state.last_n > 0)
    narrow, wanted = _to_decades(state, hyperbola, wanted)
    state.narrow = narrow
    wanted = _retry_unplaced(state, hyperbola & ~narrow, wanted)
    grow, wanted = _within_reach(state, hyperbola, wanted)
    jobs = []
    for window, members in ((WINDOW, grow & state.wide), (DECADE, grow & ~state.wide)):
        if not members.any():
            continue
        at = np.nonzero(members)[0]
        for method, i in _hyperbola_jobs(state.t, at, wanted, window, state.window_ends(window)):
            jobs.append(Job(method, i, members[i]))
    rest = np.nonzero(missing & ~grow)[0]
    if rest.size:
        for tries in np.unique(state.dehoog_tries[rest]):
            at = rest[state.dehoog_tries[rest] == tries]
            for method, i in _dehoog_jobs(state.t, at, tol.rtol, state.seen, twice=bool(tries > 0)):
                jobs.append(Job(method, i, np.ones(i.size, dtype=bool)))
    return jobs


def _more_nodes(state: State) -> _Floats:
    """Where Hyperbola's estimate was finite, more nodes: as many as the
    estimate's rate says are missing, and one."""
    with np.errstate(divide="ignore", invalid="ignore"):
        wanted: _Floats = state.last_n + np.ceil(state.rate * np.log(state.last_ratio)) + 1
    return wanted


def _to_decades(state: State, hyperbola: _Flags, wanted: _Floats) -> tuple[_Flags, _Floats]:
    """The times a wide window cannot bring to the tolerance (its estimate
    infinite: poles beside a branch cut, which the fit of a contour that
    close to the origin cannot separate; stalled; or more nodes wanted than
    it takes), handed to windows of a decade, whose contours reach further
    right at the small times: with as many nodes as the wide window's
    estimate asks on their rate, twice the equivalent nodes where it was
    infinite. (Where any time has an infinite estimate, the fit of the
    samples failed, and the finite estimates of the other times, which that
    fit charged, are suspect too: all go.)"""
    ratio, last_n, last_ratio = state.ratio, state.last_n, state.last_ratio
    reachable = np.isfinite(wanted) & (wanted <= max_n(ratio))
    narrow = hyperbola & state.wide & (state.stalled | ~reachable)
    if np.any(narrow & ~np.isfinite(last_ratio)):
        narrow = hyperbola & state.wide
    if not narrow.any():
        return narrow, wanted
    equivalent = last_n * nodes_per_e(DECADE) / nodes_per_e(ratio)
    with np.errstate(divide="ignore", invalid="ignore"):
        again = equivalent + np.ceil(nodes_per_e(DECADE) * np.log(last_ratio)) + 1
    again = np.where(np.isfinite(last_ratio), again, np.maximum(2 * equivalent, _UNPLACED_NODES))
    wanted = np.where(narrow, np.minimum(again, _DECADE_SWITCH_CAP), wanted)
    state.wide &= ~narrow
    state.rate = np.where(narrow, nodes_per_e(DECADE), state.rate)
    state.last_n = np.where(narrow, np.floor(equivalent).astype(np.int64), last_n)
    return narrow, wanted


def _retry_unplaced(state: State, candidates: _Flags, wanted: _Floats) -> _Floats:
    """On windows of a decade, where the estimate was infinite (a
    singularity the fit of few samples could not place, often one it made
    up), once with twice the nodes, before de Hoog."""
    last_n = state.last_n
    unplaced = (
        candidates & ~state.wide & (last_n < _UNPLACED_NODES) & ~np.isfinite(state.last_ratio)
    )
    retried: _Floats = np.where(unplaced, np.maximum(2 * last_n, _UNPLACED_NODES), wanted)
    return retried


def _within_reach(state: State, hyperbola: _Flags, wanted: _Floats) -> tuple[_Flags, _Floats]:
    """The nodes wanted, in a step no larger than to twice the nodes and
    _STEP_NODES (_STEP_FLOOR at least), in steps of _NODE_STEP; the times
    that Hyperbola takes (the rest go to de Hoog), and their N."""
    wide, last_n = state.wide, state.last_n
    more: _Floats = np.where(wide, nodes_per_e(state.ratio), nodes_per_e(DECADE)) / nodes_per_e(
        DECADE
    )
    doubled: _Floats = 2 * last_n + _STEP_NODES * more
    wanted = np.minimum(wanted, np.maximum(doubled, _STEP_FLOOR * more))
    top = np.where(wide, max_n(state.ratio), max_n(DECADE))
    grow = hyperbola & np.isfinite(wanted) & (wanted <= top)
    stepped = np.ceil(np.maximum(wanted, last_n + _NODE_STEP) / _NODE_STEP) * _NODE_STEP
    return grow, np.where(grow, stepped, 0)


def _hyperbola_jobs(
    t: _Floats,
    at: _Ints,
    wanted: _Floats,
    window: float = WINDOW,
    pads: _Ints | None = None,
) -> list[tuple[Any, _Ints]]:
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

    def padded(i: _Ints) -> _Ints:
        return i if pads is None else np.unique(np.concatenate([i, pads[i].reshape(-1)]))

    groups = [(int(n), padded(at[wanted[at] == n])) for n in np.unique(wanted[at])]

    def cost(n: int, i: _Ints) -> int:
        return int(_Contour(N=n, WINDOW=window).points(t[i]).size)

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
    return [(_Contour(N=n, WINDOW=window), i) for n, i in groups]


def _window_ends(t: _Floats, window: float = WINDOW) -> _Ints:
    """Per time, the indices of the first and last times of its window
    among all the times (the windows as the contour forms them); a time off
    every window (NaN, infinite) is its own."""
    ends = np.repeat(np.arange(t.size)[:, None], 2, axis=1)
    finite = np.isfinite(t)
    if not finite.any():
        return ends
    windows: _Ints = _Contour(WINDOW=window).windows(t)
    firsts: _Floats = t[windows[:, 0]]
    # The windows cover the finite times in ascending order: a time's window
    # is the last whose first time is not above it.
    which = np.searchsorted(firsts, t[finite], side="right") - 1
    ends[finite] = windows[which]
    return ends


def _dehoog_jobs(
    t: np.ndarray, at: np.ndarray, rtol: float, seen: list[PoleTerm], twice: bool
) -> list[tuple[Any, np.ndarray]]:
    """de Hoog objects for the times `at`, grouped by the order each needs."""
    omega = max((abs(p.centre.imag) for p in seen), default=0.0)
    shift = max((p.centre.real for p in seen), default=0.0)
    shift = max(shift, 0.0)
    if twice:
        factor = _FACTOR_OSCILLATING_AGAIN if omega > 0.0 else _FACTOR_SMOOTH_AGAIN
    else:
        factor = _FACTOR_OSCILLATING if omega > 0.0 else _FACTOR_SMOOTH
    base = dehoog_order(rtol) * (2 if twice else 1)
    # The oscillation's periods over the period 2T of the series.
    extra = np.ceil(omega * factor * t[at] / math.pi)
    order = np.minimum(base + extra, _PERIODS_CAP * base)
    order = (np.ceil(order / _ORDER_STEP) * _ORDER_STEP).astype(np.int64)
    jobs = []
    for m in np.unique(order):
        jobs.append((_Line(M=int(m), T_FACTOR=factor, SHIFT=shift), at[order == m]))
    return jobs
