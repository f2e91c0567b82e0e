"""The audit: the poles of F found in the samples of one call, and what the
contour misses of them.

A contour rule (Talbot, Hyperbola, de Hoog's line) is right only where F is
analytic on and to the right of its contour: a pole of F outside the contour,
or so near it that the rule's nodes cannot resolve it, costs the result its
digits, and the rule's own estimates, formed from subsets of the same nodes,
cannot see it. The poles are properties of F, and the samples of one call
already describe F well away from any one contour, so a rational fit of them
(_rational.py) finds them without another call of F.

The audit goes in five steps:

1. fit: the samples (mirrored into the lower half-plane: f is real, so
   F(conj s) = conj F(s)) fitted by a rational function;
2. candidates: its poles (clusters taken whole, each with its principal part
   P(s)) whose part at the samples lies above the fit's noise and below F's
   own size;
3. screen: the rule's error on P alone, combine(P at the nodes) minus its
   exact inverse, at a few times first and then at every time, says at which
   times the contour misses the pole;
4. confirm: a pole that a second fit, of two thirds of the samples, finds
   again with the same principal part is determined by the data;
5. charge: a determined pole that the contour misses is subtracted from the
   values before the combine and added back exactly, the two fits'
   difference entering the estimate; one the data do not determine leaves
   the result as the rule gives it, with an estimate that says so.

``with_poles`` runs a method object on F once and applies the audit to each
component of its answer.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np
import numpy.typing as npt

from vexa import _methods
from vexa._rational import FIT_RTOL, PoleTerm, Rational, aaa, pole_terms

_EPS = float(np.finfo(np.float64).eps)
# The unit roundoff of double precision, and of single precision: F may
# answer in float32 or complex64, its values then carry 2^-24 each.
_DOUBLE_UNIT = 2.0**-53
_SINGLE_UNIT = 2.0**-24
# The fit matches the samples to this many units of their rounding at least.
_FIT_UNITS = 16.0

# The samples handed to the fit, before mirroring: enough to cover every
# contour of a call, few enough that each step's SVD stays under a millisecond.
_MAX_SAMPLES = 600
# A fit whose error stays above this (relative to the samples' largest
# magnitude) describes nothing: an F that answers to a few digits only (a
# model solved to 1e-4) still fits to its noise, far below it.
_UNDESCRIBED = 1e-2
# A node within this of the real axis (relative to its modulus) is on it.
_ON_AXIS = 1e-14

# A candidate pole's part at the samples lies above this many times the
# fit's noise (below, it is a patch of the fit, not something the data show)
# and at most this many times F's largest sample (far larger, it sits between
# samples where F is known to be moderate: an artefact of the fit).
_ABOVE_NOISE = 10.0
_BELOW_SCALE = 100.0
# The rule resolves a pole's part at a time within the rounding of its own
# sums: this many ulp of the part's inverse, and this much of the call's
# scale, which no result of the call is held to better than.
_SUM_ULPS = 256.0
_CALL_FLOOR = 1e-12
# Beyond this many times, screening a few of them first saves nothing.
_FEW_TIMES = 64
# The times a per-time screen takes, spread over the call.
_SCREEN_TIMES = 32

# The second fit leaves out every third sample.
_LEFT_OUT = 3
# A pole of the full fit and one of the second fit are the same pole when
# their centres agree this closely (relative to 1 + |c|) and their principal
# parts agree this closely at the samples (relative). A pole of F that the
# samples pin down only to a few digits (a branch cut beside it, or few
# samples near it) is still worth subtracting: the two fits' difference then
# enters the estimate. A stand-in for a branch cut, or a Froissart doublet,
# moves by far more between the fits.
_MATCH_GAP = 1e-4
_MATCH_RTOL = 1e-3
# A pole only one fit has is a patch of the fit where its part at the
# samples lies below this much of the second fit's error where it was not
# fitted, or below this much of F's largest sample: a singularity that F's
# values show (J0's branch points beside the contour) is of F's own size
# there; a pole of a millionth of it is the fit's (a doublet far out).
_UNSEEN_SHARE = 1e-3
_LONE_SHARE = 1e-6
# What the rule misses of a pole the data do not pin down: this many times
# the miss of the fitted pole where that is at most _SMALL_MISS of f (the
# pole of F is near it, not at it, and its part may be larger: a resonance
# the fit of few samples placed off by a fifth missed twice what its
# stand-in did), no estimate at all where it is larger.
_UNPINNED_MARGIN = 10.0
_SMALL_MISS = 1e-4
# The doubt of a determined pole: this many times the two fits' spread (they
# share most samples, so they agree better than either agrees with F), and
# no less than the rounding of its centre, which moves e^(ct) by |c| t ulp,
# and of its sum: _SUM_ULPS + _CENTRE_ULPS |c| t ulp of its envelope.
_SPREAD_MARGIN = 2.0
_CENTRE_ULPS = 16.0

# combine_reduced: the step c/s that gives the reduced values a scale is
# this much of the subtracted parts; the rounding of F's values is charged
# as the rule's response to this many ulp of |F| with random phases.
_LIFT = 1e-6
_ROUNDING_MARGIN = 32.0
_PROBE_SEED = 0x5EED


@dataclass
class Poles:
    """What the fit of one call's samples found, and what was done with it."""

    subtracted: list[PoleTerm] = field(default_factory=list)
    # determined by the data, missed by the contour, not subtracted
    missed: list[PoleTerm] = field(default_factory=list)
    # missed by the contour, not determined by the data
    unresolved: list[PoleTerm] = field(default_factory=list)


@dataclass
class Audit:
    """The poles found, and what they mean for the result at each time."""

    poles: Poles
    add: np.ndarray  # the subtracted terms' exact inverses
    shared: np.ndarray  # what either estimate must add (poles the data do not pin down)
    bare_extra: np.ndarray  # what the bare rule's estimate must add besides
    reduced_extra: np.ndarray  # what the estimate on the reduced values must add besides
    reduced: np.ndarray | None  # the values with the subtracted parts removed

    @classmethod
    def clean(cls, times: np.ndarray, shared: Any = 0.0) -> Audit:
        zeros = np.zeros(times.shape)
        return cls(Poles(), zeros, zeros + shared, zeros, zeros, None)


@dataclass(frozen=True)
class Fit:
    """Step 1: the samples fitted, and how well."""

    z: np.ndarray  # the distinct samples' points, upper half-plane
    v: np.ndarray  # F there
    rational: Rational
    rtol: float  # the tolerance it was fitted to
    scale: float  # the largest |F| among the samples
    noise: float  # the fit's error, in F's units


@dataclass(frozen=True)
class Rule:
    """The rule's combine on the call's points, its bare result, and a
    screen: a few of the times (their indices) and the points the rule uses
    for them alone, the largest time among them."""

    combine: Callable[[np.ndarray, np.ndarray], Any]
    times: np.ndarray
    points: np.ndarray
    f: np.ndarray
    screen: tuple[np.ndarray, np.ndarray] | None
    size: float  # the largest finite |f| of the call

    def misses(
        self, term: PoleTerm, at: tuple[np.ndarray, np.ndarray] | None = None
    ) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The term's part at the points, its exact inverse, and what the
        rule misses of it, at every time (at=None) or at the screen's."""
        if at is None:
            t, s, fb = self.times, self.points, self.f
        else:
            t, s, fb = self.times[at[0]], at[1], self.f[at[0]]
        part = term.principal(s)
        exact = term.inverse(t)
        with np.errstate(invalid="ignore", over="ignore"):
            missed = np.abs(np.asarray(self.combine(t, part), dtype=np.float64) - exact)
        missed = np.where(np.isnan(t), 0.0, missed)
        floor = _SUM_ULPS * _EPS * np.abs(exact) + _CALL_FLOOR * (np.abs(fb) + self.size)
        missed = np.where(missed <= floor, 0.0, missed)
        return part, exact, missed


def _sample_set(
    points: np.ndarray, values: np.ndarray, group: int
) -> tuple[np.ndarray, np.ndarray]:
    """Distinct finite samples in the upper half-plane (conjugates folded in),
    at most _MAX_SAMPLES of them: whole groups (a time's or a window's nodes),
    spread over the call."""
    n_groups = max(points.size // group, 1)
    keep = max(_MAX_SAMPLES // group, 1)
    if n_groups > keep:
        chosen = np.unique(np.linspace(0, n_groups - 1, keep).round().astype(np.int64))
        index = (chosen[:, None] * group + np.arange(group)).reshape(-1)
        points, values = points[index], values[index]
    ok = np.isfinite(points) & np.isfinite(values)
    z, v = points[ok], values[ok]
    low = z.imag < 0.0
    z = np.where(low, np.conj(z), z)
    # A node on the real axis may come out a rounding off it: put it there,
    # so that it does not reappear as its own conjugate.
    z = np.where(np.abs(z.imag) <= _ON_AXIS * np.abs(z), z.real + 0j, z)
    v = np.where(low, np.conj(v), v)
    z, first = np.unique(z, return_index=True)
    return z, v[first]


def _mirrored(
    z: npt.NDArray[np.complex128], v: npt.NDArray[np.complex128]
) -> tuple[npt.NDArray[np.complex128], npt.NDArray[np.complex128]]:
    upper = z.imag > 0.0
    return np.concatenate([z, np.conj(z[upper])]), np.concatenate([v, np.conj(v[upper])])


def fit(points: np.ndarray, values: np.ndarray, group: int, unit: float) -> Fit | None:
    """Step 1: the rational fit of the call's samples (None if there is
    nothing to fit), to the rounding of F's values."""
    z, v = _sample_set(points, values, group)
    rtol = max(FIT_RTOL, _FIT_UNITS * unit)
    rational = aaa(*_mirrored(z, v), rtol=rtol)
    if rational is None:
        return None
    scale = float(np.max(np.abs(v)))
    return Fit(z, v, rational, rtol, scale, max(rational.error, rtol) * scale)


def candidates(fitted: Fit) -> list[tuple[PoleTerm, float]]:
    """Step 2: the fit's poles whose part at the samples the data show, each
    with that part's peak there."""
    out = []
    for term in pole_terms(fitted.rational):
        on_samples = np.abs(term.principal(fitted.z))
        peak = float(np.max(on_samples[np.isfinite(on_samples)], initial=0.0))
        if _ABOVE_NOISE * fitted.noise < peak <= _BELOW_SCALE * fitted.scale:
            out.append((term, peak))
    return out


def screened(term: PoleTerm, rule: Rule) -> bool:
    """Step 3's first look: whether the rule misses the term at any of the
    screen's times. Most poles (all of a diffusion F's, which stand in for
    its branch cut) lie well inside every contour; the largest time's
    contour is the tightest, so a few times including it show whether the
    rule misses the pole anywhere, before every time is combined."""
    return rule.screen is None or bool(rule.misses(term, rule.screen)[2].any())


class Confirmation:
    """Step 4: the second fit, from two thirds of the samples, made when a
    first pole needs it: a pole of F is found by both, with the same
    principal part; a pole that only patches the fit between samples (a
    Froissart doublet, a stand-in for a branch cut) moves."""

    def __init__(self, fitted: Fit) -> None:
        self.fitted = fitted
        self.terms: list[PoleTerm] | None = None
        self.unseen = math.inf

    def twin(self, term: PoleTerm) -> PoleTerm | None:
        """The term of the second fit that is the same pole, if any."""
        if self.terms is None:
            self._second_fit()
        assert self.terms is not None
        z = self.fitted.z
        part = term.principal(z)
        size = float(np.max(np.abs(part)))
        for other in self.terms:
            if (
                other.order == term.order
                and abs(other.centre - term.centre) <= _MATCH_GAP * (1.0 + abs(term.centre))
                and float(np.max(np.abs(other.principal(z) - part))) <= _MATCH_RTOL * size
            ):
                return other
        return None

    def _second_fit(self) -> None:
        z, v = self.fitted.z, self.fitted.v
        kept = np.arange(z.size) % _LEFT_OUT != 0
        second = aaa(*_mirrored(z[kept], v[kept]), rtol=self.fitted.rtol)
        self.terms = pole_terms(second) if second is not None else []
        # How well a fit of these samples describes F where it was not
        # fitted: the second fit at the samples it left out. (The fits match
        # their own samples to a few ulp however poorly they describe F
        # between them, as beside a branch point.)
        if second is not None and (~kept).any():
            predicted: npt.NDArray[np.complex128] = second(z[~kept])
            observed: npt.NDArray[np.complex128] = v[~kept]
            left_out = np.abs(predicted - observed)
            self.unseen = float(np.max(left_out[np.isfinite(left_out)], initial=0.0))
        else:
            self.unseen = math.inf


class Charges:
    """Step 5: what the poles change, time by time, summed in the order the
    poles come."""

    def __init__(self, times: np.ndarray, values: np.ndarray) -> None:
        self.times = times
        self.timed = ~np.isnan(times)
        self.poles = Poles()
        self.add = np.zeros(times.shape)
        self.shared = np.zeros(times.shape)  # what both results miss
        self.bare = np.zeros(times.shape)  # what only the bare result misses
        self.doubts = np.zeros(times.shape)  # the subtracted terms' doubt
        self.values = values
        self.removed = np.zeros(values.shape, dtype=np.complex128)

    def unpinned(self, term: PoleTerm, missed: np.ndarray, f: np.ndarray, size: float) -> None:
        """A pole the contour misses and the data do not determine."""
        self.poles.unresolved.append(term)
        with np.errstate(invalid="ignore"):
            big = ~(missed <= _SMALL_MISS * np.maximum(np.abs(f), size))
        self.shared = np.where(big, math.inf, self.shared + _UNPINNED_MARGIN * missed)

    def pinned(
        self,
        term: PoleTerm,
        twin: PoleTerm,
        part: np.ndarray,
        exact: np.ndarray,
        missed: np.ndarray,
        subtract: bool,
    ) -> None:
        """A pole the data determine and the contour misses: subtracted where
        that is asked and its miss exceeds its doubt somewhere, else charged
        to the estimate."""
        times, timed = self.times, self.timed
        with np.errstate(invalid="ignore", over="ignore"):
            doubt = _SPREAD_MARGIN * term.spread(twin, times) + _EPS * term.envelope(times) * (
                _SUM_ULPS + _CENTRE_ULPS * abs(term.centre) * times
            )
        doubt = np.where(timed, doubt, 0.0)
        # The miss, as well as the fit knows it: the doubt about the term,
        # in the proportion of the term that the rule misses.
        with np.errstate(invalid="ignore", divide="ignore"):
            share = np.minimum(1.0, missed / term.envelope(times))
        self.bare += missed + doubt * np.where(np.isnan(share), 1.0, share)
        if subtract and np.any(missed > doubt) and np.isfinite(exact[timed]).all():
            self.poles.subtracted.append(term)
            self.removed += part
            self.add += np.where(timed, exact, 0.0)
            self.doubts += doubt
        else:
            self.poles.missed.append(term)

    def audit(self) -> Audit:
        reduced = (self.values - self.removed) if self.poles.subtracted else None
        return Audit(self.poles, self.add, self.shared, self.bare, self.doubts, reduced)


def audit(
    rule: Rule, values: np.ndarray, group: int, subtract: bool, unit: float = _DOUBLE_UNIT
) -> Audit:
    """Fits the samples (the values at the rule's points, which come in
    groups of `group`: a time's or a window's) and weighs each pole the
    contour misses. unit is the unit roundoff of F's answer (single
    precision's for float32 and complex64), below which the fit has
    nothing to find."""
    times = rule.times
    fitted = fit(rule.points, values, group, unit)
    if fitted is None:
        return Audit.clean(times)
    if fitted.rational.error > _UNDESCRIBED:
        # No rational function matches the samples even to two digits: they
        # jump, as where a contour crosses a branch cut (atan(1/s), whose
        # cut joins -i and i, on Hyperbola's contours of 64 nodes), and the
        # rule's subsets, which share the contour, agree on a wrong value.
        # Which times the crossing spoils the fit cannot tell.
        return Audit.clean(times, np.where(np.isnan(times), 0.0, math.inf))
    charges = Charges(times, values)
    confirmation = Confirmation(fitted)
    for term, peak in candidates(fitted):
        if not screened(term, rule):
            continue
        part, exact, missed = rule.misses(term)
        if not missed.any():
            continue
        twin = confirmation.twin(term)
        if twin is not None:
            charges.pinned(term, twin, part, exact, missed, subtract)
        elif peak > max(_UNSEEN_SHARE * confirmation.unseen, _LONE_SHARE * fitted.scale):
            # (Where the fit describes F poorly away from its samples, its
            # poles near the contour are evidence of singularities it cannot
            # place, and are kept.)
            charges.unpinned(term, missed, rule.f, rule.size)
    return charges.audit()


def spread_times(times: np.ndarray) -> np.ndarray | None:
    """Indices of a few times spread over the call, the largest among them
    (None where there are so few that screening saves nothing)."""
    order = np.argsort(np.where(np.isnan(times), -np.inf, times))
    if order.size <= _FEW_TIMES:
        return None
    return order[np.unique(np.linspace(0, order.size - 1, _SCREEN_TIMES).round().astype(np.int64))]


def window_times(inverter: Any, times: np.ndarray) -> np.ndarray | None:
    """Indices of the first, a middle and the last distinct time of each
    window of a call that shares contours among windows of times (the
    windows as the compiled class forms them): times whose own call has the
    same windows, and so the same contours, as the whole call. None where
    there are so few distinct times that screening saves nothing."""
    ok = np.isfinite(times)
    distinct, first = np.unique(times[ok], return_index=True)
    if distinct.size <= _FEW_TIMES:
        return None
    ends = times[inverter.windows(times)]
    starts = np.searchsorted(distinct, ends[:, 0])
    stops = np.searchsorted(distinct, ends[:, 1])
    picks = np.stack([starts, (starts + stops) // 2, stops], axis=1).reshape(-1)
    chosen: np.ndarray = np.nonzero(ok)[0][first[np.unique(picks)]]
    return chosen


def screen_of(
    spec: _methods.MethodSpec, inverter: Any, t: np.ndarray, points: np.ndarray
) -> tuple[np.ndarray, np.ndarray] | None:
    """A few of the times and the points the rule uses for them alone, for a
    first look at each pole candidate before every time is combined."""
    group = spec.group(inverter)
    if spec.windowed:
        at = window_times(inverter, t)
        return None if at is None else (at, points)
    at = spread_times(t)
    if at is None:
        return None
    return at, points[(at[:, None] * group + np.arange(group)).reshape(-1)]


def bare_with_error(inverter: Any) -> Callable[..., Any]:
    """The compiled rule's own ``with_error`` of a method object (the class
    of ``_vexa`` among its bases): the package's classes audit theirs with
    the functions of this module, which need the rule's estimate alone."""
    for cls in type(inverter).__mro__:
        if cls.__module__ == "_vexa":
            bare: Callable[..., Any] = vars(cls)["with_error"].__get__(inverter)
            return bare
    raise TypeError(f"not a method object: {inverter!r}")


def combine_reduced(
    inverter: Any,
    t: np.ndarray,
    points: np.ndarray,
    values: np.ndarray,
    reduced: np.ndarray,
    unit: float = _DOUBLE_UNIT,
) -> tuple[np.ndarray, np.ndarray]:
    """The rule's result and estimate on the values with poles subtracted.

    Where F was all poles, what is left is rounding, and a rule's estimate,
    whose checks are relative to the call's own scale, would read noise as
    failure. So a step c/s, which every contour resolves, is added to give
    the call a scale, and its inverse c taken off again; c is a millionth of
    the subtracted parts, so it adds no rounding that matters.

    What the rule's estimate on the reduced values cannot see is the
    rounding of F's own values (and of the subtraction), a few ulp of |F| at
    each node, which the rule amplifies by its weights (past Talbot's best N,
    by twenty orders and more). It is charged as the rule's response to
    values of size |F| ulp with random phases: the root of the sum of the
    squared weighted sizes, which rounding of independent values reaches, and
    a margin for the few ulp of each and their agreeing in sign.
    """
    with np.errstate(invalid="ignore", over="ignore"):
        gap = np.abs(values - reduced)
    removed = float(np.max(gap, initial=0.0, where=np.isfinite(gap)))
    c = _LIFT * removed if removed > 0.0 else 1.0
    with np.errstate(invalid="ignore", divide="ignore"):
        lifted = reduced + c / points
    f, err = bare_with_error(inverter)(lambda s: lifted, t)
    # Fixed seed: the same call gives the same estimate.
    phases = np.exp(2j * np.pi * np.random.default_rng(_PROBE_SEED).random(values.size))
    with np.errstate(invalid="ignore"):
        probe = np.abs(np.asarray(inverter.combine(t, unit * np.abs(values) * phases)))
    probe = _ROUNDING_MARGIN * np.where(np.isfinite(probe), probe, 0.0)
    return f - c, err + probe


@dataclass(frozen=True)
class Samples:
    """One call's samples as the rule formed them: its times and points,
    F's values (one column per component) and their unit roundoff, and the
    screen's times and points."""

    times: np.ndarray
    points: np.ndarray
    columns: np.ndarray
    unit: float
    screen: tuple[np.ndarray, np.ndarray] | None


def with_poles(
    inverter: Any, Fs: Callable[..., Any], times: Any, subtract: bool
) -> tuple[Any, Any, Poles]:
    """The method's result and estimate, with what the poles of F change:
    per component where F gives each point several values (the poles
    returned are then those of the component with the largest relative
    estimate)."""
    seen: list[Any] = []

    def capture(s: Any) -> Any:
        # The points as the rule formed them: an Fs that works in place on
        # its argument must not move the samples the fit takes.
        points = np.array(s, copy=True)
        answer = Fs(s)
        seen[:] = [points, answer]
        return answer

    f, err = bare_with_error(inverter)(capture, times)
    t = np.atleast_1d(np.asarray(times, dtype=np.float64))
    if not seen or t.size == 0 or np.size(seen[0]) == 0:
        return f, err, Poles()
    points, answer = seen
    answer = np.asarray(answer)
    unit = _SINGLE_UNIT if answer.dtype in (np.float32, np.complex64) else _DOUBLE_UNIT
    spec = _methods.spec_of(inverter)
    # One column per component; an answer of one value per point is one.
    samples = Samples(
        t, points, answer.reshape(points.size, -1), unit, screen_of(spec, inverter, t, points)
    )
    f2 = np.array(f, dtype=np.float64).reshape(t.size, -1)
    err2 = np.array(err, dtype=np.float64).reshape(t.size, -1)
    found = []
    for c in range(samples.columns.shape[1]):
        f2[:, c], err2[:, c], poles = _component(
            inverter, spec, samples, c, f2[:, c], err2[:, c], subtract
        )
        found.append(poles)
    worst = Poles()
    if found:
        with np.errstate(invalid="ignore", divide="ignore"):
            relative = np.nan_to_num(err2 / np.abs(f2), nan=np.inf).max(axis=0)
        worst = found[int(np.argmax(relative))]
    if np.ndim(f) == 0:
        return float(f2[0, 0]), float(err2[0, 0]), worst
    return f2.reshape(np.shape(f)), err2.reshape(np.shape(f)), worst


def _component(
    inverter: Any,
    spec: _methods.MethodSpec,
    samples: Samples,
    c: int,
    f: np.ndarray,
    err: np.ndarray,
    subtract: bool,
) -> tuple[np.ndarray, np.ndarray, Poles]:
    """Component c's result and estimate (one value per point), from the
    rule's bare ones, with what its poles change."""
    f1, err1 = np.atleast_1d(f), np.atleast_1d(err)
    values = samples.columns[:, c].astype(np.complex128)
    finite_f = f1[np.isfinite(f1)]
    size = float(np.max(np.abs(finite_f))) if finite_f.size else 0.0
    rule = Rule(inverter.combine, samples.times, samples.points, f1, samples.screen, size)
    found = audit(rule, values, spec.group(inverter), subtract, samples.unit)
    err1 = err1 + found.bare_extra
    if found.reduced is not None:
        f2, err2 = combine_reduced(
            inverter, samples.times, samples.points, values, found.reduced, samples.unit
        )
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
    return f1, err1, found.poles
