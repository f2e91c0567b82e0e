"""The audit: the poles of F found in the samples of one call, and what the
contour misses of them.

A contour rule (Talbot, Hyperbola, de Hoog's line) is right only where F is
analytic on and to the right of its contour: a pole of F outside the contour,
or so near it that the rule's nodes cannot resolve it, costs the result its
digits, and the rule's own estimates, formed from subsets of the same nodes,
cannot see it. The poles are properties of F, and the samples of one call
already describe F well away from any one contour, so a rational fit of them
(_rational.py) finds them without another call of F.

The audit goes in five steps, for every component of F's answer at once (a
linear model's outputs share their poles: one fit serves them all):

1. fit: the samples (mirrored into the lower half-plane: f is real, so
   F(conj s) = conj F(s)) fitted by rational functions with one denominator;
2. candidates: its poles (clusters taken whole, each with each component's
   principal part P(s)) whose part at the samples lies above the fit's noise
   and below F's own size;
3. screen: the rule's error on P alone, combine(P at the nodes) minus its
   exact inverse, at a few times first and then at every time, says at which
   times the contour misses the pole;
4. confirm: a pole that a second fit, of two thirds of the samples, finds
   again with the same principal part is determined by the data;
5. charge: a determined pole that the contour misses is subtracted from the
   values before the combine and added back exactly, the two fits'
   difference entering the estimate; one the data do not determine leaves
   the result as the rule gives it, with an estimate that says so.

``with_poles`` runs a method object on F once and audits its answer. What
runs between the call of F and the results uses one core (_one_core.py).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np
import numpy.typing as npt

from vexa import _delay, _methods, _rational
from vexa._one_core import one_core
from vexa._rational import FIT_RTOL, PoleTerm, Terms

_Floats = npt.NDArray[np.float64]
_Complex = npt.NDArray[np.complex128]
_Flags = npt.NDArray[np.bool_]

_EPS = float(np.finfo(np.float64).eps)
# The unit roundoff of double precision, and of single precision: F may
# answer in float32 or complex64, its values then carry 2^-24 each.
_DOUBLE_UNIT = 2.0**-53
_SINGLE_UNIT = 2.0**-24
# The fit matches the samples to this many units of their rounding at least.
_FIT_UNITS = 16.0

# The samples handed to the fit, before mirroring: enough to cover every
# contour of a call, few enough that the fit stays a small part of the call.
_MAX_SAMPLES = 600
# A fit whose error stays above this (relative to the samples' largest
# magnitude) describes nothing: an F that answers to a few digits only (a
# model solved to 1e-4) still fits to its noise, far below it.
_UNDESCRIBED = 1e-2
# A node within this of the real axis (relative to its modulus) is on it.
_ON_AXIS = 1e-14
# Up to this many samples (mirrored) are fitted as AAA fits them.
_FEW_SAMPLES = 64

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

# A fit that stalls above this share of the samples' size shows their noise
# (Fit.noise): F's rounding alone lets a fit reach a few ulp.
_NOISE_FROM = 1e-11
# The noise's charge over the rule's response to it with random phases: the
# noise of a model is not independent from node to node as rounding is.
_NOISE_MARGIN = 10.0

# The most (time, term, component) misses kept at once (Misses): 16 MB a
# table, so that a call of many times holds a few tables of one term each.
_MISSES_BUDGET = 1 << 21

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

# The reduced values: a step c/s that gives them a scale is this much of the
# subtracted parts, and at least this many units of F's rounding of them
# (F's values rounded to single precision leave noise of 1e-7 of them, which
# a lift of a millionth would not stand far enough above for the rule's
# checks between contours); the rounding of F's values is charged as the
# rule's response to this many ulp of |F| with fixed pseudo-random phases
# (the module's rounding probe: the same call gives the same estimate).
_LIFT = 1e-6
_LIFT_UNITS = 1e4
_ROUNDING_MARGIN = 32.0


@dataclass
class Poles:
    """What the fit of one call's samples found for one component, and what
    was done with it."""

    subtracted: list[PoleTerm] = field(default_factory=list)
    # determined by the data, missed by the contour, not subtracted
    missed: list[PoleTerm] = field(default_factory=list)
    # missed by the contour, not determined by the data
    unresolved: list[PoleTerm] = field(default_factory=list)
    # the delay tau the samples show (F ~ e^(-s tau) G(s)): no pole is
    # fitted to such a component
    delay: float | None = None


@dataclass(frozen=True)
class Call:
    """One call's samples as the rule formed them, and its bare results:
    times, points, F's values (one column per component) and their unit
    roundoff, the screen (a few of the times, their indices, and the points
    the rule uses for them alone), and f and err per (time, component)."""

    inverter: Any
    entry: _methods.MethodEntry
    times: _Floats
    points: _Complex
    values: _Complex
    unit: float
    screen: tuple[npt.NDArray[np.int64], _Complex] | None
    f: _Floats
    err: _Floats

    @property
    def width(self) -> int:
        return int(self.values.shape[1])

    def subset(self, times: _Flags) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
        """The times a reduced combine needs for the times marked (those
        times; for a rule whose contour serves a window of times, every
        time of their windows, so that the windows stay the call's), and
        the rows of the call's points their call takes."""
        group = self.entry.group(self.inverter)
        if not self.entry.windowed:
            at = np.nonzero(times)[0]
            rows = (at[:, None] * group + np.arange(group)).reshape(-1)
            return at, rows
        ends = self.inverter.windows(self.times)
        finite = np.isfinite(self.times)
        window = np.full(self.times.size, -1)
        firsts = self.times[ends[:, 0]]
        window[finite] = np.searchsorted(firsts, self.times[finite], side="right") - 1
        chosen = np.unique(window[times & finite])
        at = np.nonzero(np.isin(window, chosen))[0]
        rows = (chosen[:, None] * group + np.arange(group)).reshape(-1)
        return at, rows

    def combine(self, t: _Floats, values: _Complex) -> _Floats:
        """The rule's combine of values (one column each) at the times."""
        out = np.asarray(self.inverter.combine(t, values), dtype=np.float64)
        return out.reshape(t.size, -1)


def _sample_set(
    points: _Complex, values: _Complex, group: int, order: npt.NDArray[np.int64] | None = None
) -> tuple[_Complex, _Complex]:
    """Distinct finite samples in the upper half-plane (conjugates folded in),
    at most _MAX_SAMPLES of them: whole groups (a time's or a window's nodes),
    spread over the call, in the order of their times (order: the groups
    sorted by time, where they are a time's), so that the same times in any
    order give the same samples."""
    n_groups = max(points.size // group, 1)
    keep = max(_MAX_SAMPLES // group, 1)
    if n_groups > keep:
        chosen = np.unique(np.linspace(0, n_groups - 1, keep).round().astype(np.int64))
        if order is not None and order.size == n_groups:
            chosen = order[chosen]
        index = (chosen[:, None] * group + np.arange(group)).reshape(-1)
        points, values = points[index], values[index]
    ok = np.isfinite(points) & np.isfinite(values).all(axis=1)
    z, v = points[ok], values[ok]
    low = z.imag < 0.0
    z = np.where(low, np.conj(z), z)
    # A node on the real axis may come out a rounding off it: put it there,
    # so that it does not reappear as its own conjugate.
    z = np.where(np.abs(z.imag) <= _ON_AXIS * np.abs(z), z.real + 0j, z)
    v = np.where(low[:, None], np.conj(v), v)
    z, first = np.unique(z, return_index=True)
    v = v[first]
    keep_distinct = _rational.distinct(z)
    return z[keep_distinct], v[keep_distinct]


def _mirrored(z: _Complex, v: _Complex) -> tuple[_Complex, _Complex]:
    upper = z.imag > 0.0
    return np.concatenate([z, np.conj(z[upper])]), np.concatenate([v, np.conj(v[upper])])


def _parts_peak(shapes: _Complex, terms: Terms) -> _Floats:
    """(P, components): each term's largest |principal part| at the points
    whose shapes are given."""
    coefficients = terms.coefficients()
    peaks = np.zeros((terms.count, terms.moments.shape[2]))
    for p, cols in enumerate(terms.columns()):
        part = shapes[:, cols] @ coefficients[cols, p, :]
        peaks[p] = np.max(np.where(np.isfinite(part), np.abs(part), 0.0), axis=0, initial=0.0)
    return peaks


class Fit:
    """Step 1: the samples fitted, and what the fit's terms are (step 2)."""

    def __init__(self, call: Call) -> None:
        order = None if call.entry.windowed else np.argsort(call.times, kind="stable")
        z, v = _sample_set(call.points, call.values, call.entry.group(call.inverter), order)
        self.z, self.v = _mirrored(z, v)
        self.rtol = max(FIT_RTOL, _FIT_UNITS * call.unit)
        self.scale = np.max(np.abs(self.v), axis=0, initial=0.0)  # per component
        # Few samples (a call of one time, or one window of few nodes) are
        # fitted as AAA fits them: the Fitter's split would leave half of
        # them for the support points, too few for a rational F of a few
        # poles, and AAA's steps cost little there.
        self.precise = self.z.size <= _FEW_SAMPLES
        if self.precise:
            self._take(_rational.precise(self.z, self.v, self.rtol))
            return
        self.fitter = _rational.Fitter(self.z, self.v)
        self.fitter.run(self.rtol)
        self._take(self.fitter.rational())

    @property
    def samples_noise(self) -> _Floats | None:
        """Per component, the relative noise of F's samples, where the fit
        shows it: a fit that stalled (more support points gained nothing)
        above _NOISE_FROM of the samples' size matches them to their noise,
        F known to that share of its values (a model solved to a few digits).
        A branch cut's fit does not stall: it gains slowly to the end, or
        stops early at its rate. None where the fit shows no noise."""
        if self.rational is None or not self.rational.stalled:
            return None
        error = self.rational.error
        if not np.any(error > _NOISE_FROM):
            return None
        out: _Floats = np.where(error > _NOISE_FROM, error, 0.0)
        return out

    def _take(self, rational: _rational.Rational | None) -> None:
        self.rational = rational
        self.terms = Terms(
            np.zeros(0, complex),
            np.zeros(0, np.int64),
            np.zeros(0, bool),
            np.zeros((0, 1, self.v.shape[1]), dtype=np.complex128),
        )
        if self.rational is None:
            return
        self.noise = np.maximum(self.rational.error, self.rtol) * self.scale
        self.terms = _rational.terms(self.rational, self.z, self.scale)

    @property
    def rough(self) -> bool:
        """Whether the fit stopped short of the tolerance: a transform with
        a branch cut across the samples, whose poles (if any) the fit places
        only roughly (more roughly than AAA's own fit, which stands twice the
        support points on the same samples)."""
        return self.rational is not None and not bool(np.all(self.rational.error <= self.rtol))

    def refine(self) -> None:
        """The precise fit: where the contour misses a pole of F, its place
        and its part must be as good as the samples allow."""
        if self.precise:
            return
        self.precise = True
        self._take(_rational.precise(self.z, self.v, self.rtol))

    def second(self, z: _Complex, v: _Complex) -> _rational.Rational | None:
        """A fit of the samples z, v as this one was made (for step 4)."""
        if self.precise:
            return _rational.precise(z, v, self.rtol)
        return _rational.fit(z, v, self.rtol)

    @property
    def undescribed(self) -> _Flags:
        """Components that no rational function matches even to two digits:
        their samples jump, as where a contour crosses a branch cut
        (atan(1/s), whose cut joins -i and i, on Hyperbola's contours of 64
        nodes), and the rule's subsets, which share the contour, agree on a
        wrong value. Which times the crossing spoils the fit cannot tell."""
        assert self.rational is not None
        out: _Flags = ~(self.rational.error <= _UNDESCRIBED)
        return out

    def candidates(self) -> tuple[_Flags, _Floats]:
        """Step 2: per (term, component), whether the data show the term's
        part at the samples, and that part's peak there."""
        peaks = _parts_peak(self.terms.shapes(self.z), self.terms)
        shown = (_ABOVE_NOISE * self.noise < peaks) & (peaks <= _BELOW_SCALE * self.scale)
        return shown & ~self.undescribed, peaks


class Rule:
    """Step 3: what the rule misses of each term's part, per (time, term,
    component)."""

    def __init__(self, call: Call) -> None:
        self.call = call
        finite = np.where(np.isfinite(call.f), np.abs(call.f), 0.0)
        self.size = np.max(finite, axis=0, initial=0.0)  # per component

    def misses(
        self, terms: Terms, at: tuple[npt.NDArray[np.int64], _Complex] | None = None
    ) -> tuple[_Floats, _Floats]:
        """The rule's miss and the exact inverse of each term's part, per
        (time, term, component), at every time (at=None) or at the
        screen's."""
        call = self.call
        if at is None:
            t, s, f = call.times, call.points, call.f
        else:
            t, s, f = call.times[at[0]], at[1], call.f[at[0]]
        coefficients = terms.coefficients()
        exact = terms.inverses(t)  # (times, P, K)
        if call.entry.linear:
            # Each term's combine from its shapes' combines, which the
            # compiled rule forms at its own points.
            combined = np.asarray(
                call.inverter._pole_combine(
                    t, s, terms.centres, terms.orders.astype(np.int32), terms.real
                )
            ).reshape(t.size, -1)
            ruled = np.einsum("tb,bpc->tpc", combined, coefficients)
        else:
            shapes = terms.shapes(s)
            parts = np.einsum("sb,bpc->spc", shapes, coefficients).reshape(s.size, -1)
            ruled = call.combine(t, parts).reshape(exact.shape)
        missed = np.abs(ruled - exact)
        missed = np.where(np.isnan(t)[:, None, None], 0.0, missed)
        floor = _SUM_ULPS * _EPS * np.abs(exact) + _CALL_FLOOR * (np.abs(f)[:, None, :] + self.size)
        missed = np.where(missed <= floor, 0.0, missed)
        return missed, exact


class Confirmation:
    """Step 4: the second fit, from two thirds of the samples: a pole of F is
    found by both, with the same principal part; a pole that only patches
    the fit between samples (a Froissart doublet, a stand-in for a branch
    cut) moves."""

    def __init__(self, fitted: Fit) -> None:
        z, v = fitted.z, fitted.v
        kept = np.arange(z.size) % _LEFT_OUT != 0
        second = fitted.second(z[kept], v[kept])
        width = v.shape[1]
        self.fitted = fitted
        if second is None:
            self.terms = Terms(
                np.zeros(0, complex),
                np.zeros(0, np.int64),
                np.zeros(0, bool),
                np.zeros((0, 1, width), dtype=np.complex128),
            )
            self.unseen = np.full(width, np.inf)
            return
        self.terms = _rational.terms(second, z[kept], fitted.scale)
        # How well a fit of these samples describes F where it was not
        # fitted: the second fit at the samples it left out. (The fits match
        # their own samples to a few ulp however poorly they describe F
        # between them, as beside a branch point.)
        if (~kept).any():
            left_out = np.abs(second(z[~kept]) - v[~kept])
            self.unseen = np.max(np.where(np.isfinite(left_out), left_out, 0.0), axis=0)
        else:
            self.unseen = np.full(width, np.inf)

    def twins(self, terms: Terms, shapes_z: _Complex) -> tuple[npt.NDArray[np.int64], _Flags]:
        """Per term, the second fit's term that is the same pole (-1 where
        none), and per (term, component) whether its part agrees there."""
        found = np.full(terms.count, -1, dtype=np.int64)
        agree = np.zeros((terms.count, terms.moments.shape[2]), dtype=bool)
        other = self.terms
        if other.count == 0:
            return found, agree
        z = self.fitted.z
        for p in range(terms.count):
            gaps = np.abs(other.centres - terms.centres[p])
            gaps = np.where(other.orders == terms.orders[p], gaps, np.inf)
            q = int(np.argmin(gaps))
            if not gaps[q] <= _MATCH_GAP * (1.0 + abs(terms.centres[p])):
                continue
            found[p] = q
            cols = terms.columns()[p]
            part = shapes_z[:, cols] @ terms.coefficients()[cols, p, :]
            twin = other.select([q])
            part2 = twin.shapes(z) @ twin.coefficients()[:, 0, :]
            size = np.max(np.abs(part), axis=0)
            agree[p] = np.max(np.abs(part2 - part), axis=0) <= _MATCH_RTOL * size
        return found, agree


def _spread(terms: Terms, p: int, twin: Terms, t: _Floats) -> _Floats:
    """(times, components): a bound on |inverse - twin's inverse| for a
    nearby term of the same order, free of the zeros of their oscillating
    difference: the moments' differences, and the centres' difference times
    t, carried by the larger envelope."""
    order = int(terms.orders[p])
    a, b = terms.moments[p, :order], twin.moments[0, :order]
    powers = np.ones((t.size, order))
    for k in range(1, order):
        powers[:, k] = powers[:, k - 1] * t / k
    moved = powers @ np.abs(a - b)
    sizes = powers @ np.abs(a)
    growth = np.exp(max(terms.centres[p].real, twin.centres[0].real) * t)[:, None]
    gap = abs(complex(terms.centres[p] - twin.centres[0]))
    value: _Floats = growth * (moved + gap * t[:, None] * sizes)
    return value if terms.real[p] else 2.0 * value


class Charges:
    """Step 5: what the poles change, per (time, component), summed in the
    order the terms come."""

    def __init__(self, call: Call) -> None:
        shape = call.f.shape
        self.call = call
        self.timed = ~np.isnan(call.times)
        self.poles = [Poles() for _ in range(call.width)]
        self.add = np.zeros(shape)  # the subtracted terms' exact inverses
        self.shared = np.zeros(shape)  # what both results miss
        self.bare = np.zeros(shape)  # what only the bare result misses
        self.doubts = np.zeros(shape)  # the subtracted terms' doubt
        # The parts taken out: the terms subtracted anywhere, each
        # component's coefficients on their shapes, which components take
        # any out, and where (the times at which a term taken out is missed:
        # elsewhere the bare result stands).
        self.removed_terms: Terms | None = None
        self.removed = np.zeros((0, call.width))
        self.reduced = np.zeros(call.width, dtype=bool)
        self.affected = np.zeros(shape, dtype=bool)

    def unpinned(self, terms: Terms, p: int, which: _Flags, missed: _Floats, size: _Floats) -> None:
        """A pole the contour misses and the data do not determine, for the
        components `which`."""
        f = self.call.f
        for c in np.nonzero(which)[0]:
            self.poles[c].unresolved.append(terms.term(p, int(c)))
        big = ~(missed <= _SMALL_MISS * np.maximum(np.abs(f), size))
        charged = np.where(big, math.inf, self.shared + _UNPINNED_MARGIN * missed)
        self.shared = np.where(which, charged, self.shared)

    def pinned(
        self,
        terms: Terms,
        p: int,
        twin: Terms,
        which: _Flags,
        exact: _Floats,
        missed: _Floats,
        subtract: bool,
    ) -> _Flags:
        """A pole the data determine and the contour misses, for the
        components `which`: subtracted where that is asked and its miss
        exceeds its doubt somewhere, else charged to the estimate. Returns
        the components it is subtracted from."""
        t, timed = self.call.times, self.timed
        envelope = terms.envelopes(t)[:, p, :]
        centre = complex(terms.centres[p])
        doubt = (
            _SPREAD_MARGIN * _spread(terms, p, twin, t)
            + _EPS * envelope * (_SUM_ULPS + _CENTRE_ULPS * abs(centre) * t)[:, None]
        )
        doubt = np.where(timed[:, None], doubt, 0.0)
        # The miss, as well as the fit knows it: the doubt about the term,
        # in the proportion of the term that the rule misses.
        share = np.minimum(1.0, missed / envelope)
        self.bare += np.where(which, missed + doubt * np.where(np.isnan(share), 1.0, share), 0.0)
        taken = (
            which
            & subtract
            & np.any(missed > doubt, axis=0)
            & np.isfinite(exact[timed]).all(axis=0)
        )
        for c in np.nonzero(which)[0]:
            kind = self.poles[c].subtracted if taken[c] else self.poles[c].missed
            kind.append(terms.term(p, int(c)))
        self.add += np.where(taken & timed[:, None], exact, 0.0)
        self.doubts += np.where(taken, doubt, 0.0)
        self.affected |= taken & (missed > 0.0)
        return taken


def audit(call: Call, subtract: bool) -> tuple[_Floats, _Floats, list[Poles]]:
    """The results and estimates per (time, component) with what the poles
    of F change, and what was found for each component."""
    f, err = call.f, call.err
    fitted = Fit(call)
    if fitted.rational is None:
        return f, err, [Poles() for _ in range(call.width)]
    timed = ~np.isnan(call.times)
    charges = Charges(call)
    undescribed = fitted.undescribed
    charges.shared = np.where(undescribed & timed[:, None], math.inf, 0.0)
    terms = fitted.terms
    if terms.count:
        _weigh(call, fitted, charges, subtract)
    err1 = err + charges.bare
    noise = fitted.samples_noise
    if noise is not None:
        err1 = err1 + _noise_charge(call, noise)
    f1 = f
    if charges.reduced.any():
        which = np.nonzero(charges.reduced)[0]
        at, rows = call.subset(charges.affected[:, which].any(axis=1))
        f2, err2 = _reduced(call, charges, which, at, rows)
        # Per (time, component), the result whose estimate is smaller: the
        # subtraction pays for the poles the contour misses with some
        # cancellation where it resolves them (at small t, a rational F is
        # far smaller on the contour than each of its poles' parts). What
        # both miss alike is left out of the choice.
        f1, err1 = f1.copy(), err1.copy()
        mine = np.ix_(at, which)
        better = err2 < err1[mine]
        f1[mine] = np.where(better, f2, f1[mine])
        err1[mine] = np.where(better, err2, err1[mine])
    return f1, err1 + charges.shared, charges.poles


def _noise_charge(call: Call, noise: _Floats) -> _Floats:
    """(times, components): what the rule makes of F's noise, as of its
    rounding: its response to values of size noise |F| with fixed
    pseudo-random phases (the probe of _reduced), with the rounding's
    margin."""
    noisy = np.nonzero(noise > 0.0)[0]
    # (The probe is linear in its unit: one call for all of the noisy
    # components, each scaled to its noise after.)
    _, _, _, probe = call.inverter._reduced(
        call.times,
        call.points,
        call.values[:, noisy],
        np.zeros(0, dtype=np.complex128),
        np.zeros(0, dtype=np.int32),
        np.zeros(0, dtype=bool),
        np.zeros((0, noisy.size)),
        0.0,
        1.0,
    )
    out = np.zeros((call.times.size, call.width))
    out[:, noisy] = _NOISE_MARGIN * noise[noisy] * np.asarray(probe).reshape(call.times.size, -1)
    return out


def _weigh(call: Call, fitted: Fit, charges: Charges, subtract: bool) -> None:
    """Steps 2 to 5 for the fit's terms. A fit that stopped early at its
    rate is carried on first where the contour misses one of its poles."""
    found = _missed_terms(call, fitted)
    # (So is it where the rule's own checks see a singularity its contours
    # miss, and no term of the early fit accounts for it.)
    unexplained = found is None and bool(np.isinf(call.err[~np.isnan(call.times)]).any())
    if fitted.rough and (found is not None or unexplained):
        fitted.refine()
        found = _missed_terms(call, fitted)
    if found is None:
        return
    terms, shown, peaks, misses, hit = found
    confirmation = Confirmation(fitted)
    twins, agree = confirmation.twins(terms, terms.shapes(fitted.z))
    taken = np.zeros((terms.count, call.width), dtype=bool)
    for p in range(terms.count):
        if not hit[p].any():
            continue
        missed, exact = misses.of(p)
        pinned = hit[p] & agree[p]
        if pinned.any():
            twin = confirmation.terms.select([twins[p]])
            taken[p] = charges.pinned(terms, p, twin, pinned, exact, missed, subtract)
        lone = hit[p] & ~agree[p]
        # (Where the fit describes F poorly away from its samples, its poles
        # near the contour are evidence of singularities it cannot place,
        # and are kept.)
        lone &= peaks[p] > np.maximum(
            _UNSEEN_SHARE * confirmation.unseen, _LONE_SHARE * fitted.scale
        )
        if lone.any():
            charges.unpinned(terms, p, lone, missed, Rule(call).size)
    if taken.any():
        used = np.nonzero(taken.any(axis=1))[0]
        columns = terms.columns()
        cols = np.concatenate([np.arange(columns[p].start, columns[p].stop) for p in used])
        # Each component's coefficients of the parts it takes out.
        removed = np.einsum("bpc,pc->bc", terms.coefficients()[:, used, :], taken[used])
        charges.removed_terms = terms.select(used)
        charges.removed = removed[cols]
        charges.reduced = taken.any(axis=0)


def _missed_terms(call: Call, fitted: Fit) -> tuple[Any, ...] | None:
    """Steps 2 and 3: the fit's terms that the data show and the contour
    misses for some component, with their candidacy and peaks, what the rule
    misses of each and its exact inverse (per time and component), and
    where they are missed; None if there are none."""
    if not fitted.terms.count:
        return None
    shown, peaks = fitted.candidates()
    live = np.nonzero(shown.any(axis=1))[0]
    if not live.size:
        return None
    terms = fitted.terms.select(live)
    shown, peaks = shown[live], peaks[live]
    rule = Rule(call)
    if call.screen is not None:
        early, _ = rule.misses(terms, call.screen)
        seen = (early > 0.0).any(axis=0) & shown
        keep = np.nonzero(seen.any(axis=1))[0]
        if not keep.size:
            return None
        terms, shown, peaks = terms.select(keep), shown[keep], peaks[keep]
    misses = Misses(rule, terms)
    hit = misses.hit & shown  # (P, K)
    if not hit.any():
        return None
    return terms, shown, peaks, misses, hit


class Misses:
    """What the rule misses of each term and its exact inverse, (times, K)
    per term, at every time. Kept whole where they fit _MISSES_BUDGET (one
    native pass); past it, as at 10^6 times and a dozen terms (2 GB held),
    formed again per term where asked, a term at a time: the native work
    twice, the memory of one term."""

    def __init__(self, rule: Rule, terms: Terms) -> None:
        self.rule, self.terms = rule, terms
        width = rule.call.width
        self.kept: tuple[_Floats, _Floats] | None = None
        if rule.call.times.size * terms.count * width <= _MISSES_BUDGET:
            self.kept = rule.misses(terms)
            self.hit: _Flags = (self.kept[0] > 0.0).any(axis=0)
            return
        self.hit = np.zeros((terms.count, width), dtype=bool)
        for p in range(terms.count):
            missed, _ = rule.misses(terms.select([p]))
            self.hit[p] = (missed[:, 0, :] > 0.0).any(axis=0)

    def of(self, p: int) -> tuple[_Floats, _Floats]:
        """Term p's miss and exact inverse, each (times, K)."""
        if self.kept is not None:
            return self.kept[0][:, p, :], self.kept[1][:, p, :]
        missed, exact = self.rule.misses(self.terms.select([p]))
        return missed[:, 0, :], exact[:, 0, :]


def _reduced(
    call: Call,
    charges: Charges,
    which: npt.NDArray[np.int64],
    at: npt.NDArray[np.int64],
    rows: npt.NDArray[np.int64],
) -> tuple[_Floats, _Floats]:
    """The rule's result and estimate for the components `which` at the
    times `at` (whose points are `rows` of the call's) on the values with
    the subtracted poles' parts removed, with their exact inverses added
    back.

    Where F was all poles, what is left is rounding, and a rule's estimate,
    whose checks are relative to the call's own scale, would read noise as
    failure. So a step c/s, which every contour resolves, is added to give
    the call a scale, and its inverse c taken off again; c is a millionth of
    the subtracted parts (more for F in single precision), so it adds no
    rounding that matters.

    What the rule's estimate on the reduced values cannot see is the
    rounding of F's own values (and of the subtraction), a few ulp of |F| at
    each node, which the rule amplifies by its weights (past Talbot's best N,
    by twenty orders and more). It is charged as the rule's response to
    values of size |F| ulp with fixed pseudo-random phases: the root of the
    sum of the squared weighted sizes, which rounding of independent values
    reaches, and a margin for the few ulp of each and their agreeing in sign.
    """
    terms = charges.removed_terms
    assert terms is not None
    values, t = call.values[np.ix_(rows, which)], call.times[at]
    share = max(_LIFT, _LIFT_UNITS * call.unit)
    f, err, lift, probe = call.inverter._reduced(
        t,
        call.points[rows],
        values,
        terms.centres,
        terms.orders.astype(np.int32),
        terms.real,
        np.ascontiguousarray(charges.removed[:, which]),
        share,
        call.unit,
    )
    probe = _ROUNDING_MARGIN * np.where(np.isfinite(probe), probe, 0.0)
    mine = np.ix_(at, which)
    return f - lift + charges.add[mine], err + probe + charges.doubts[mine]


def spread_times(times: _Floats) -> npt.NDArray[np.int64] | None:
    """Indices of a few times spread over the call, the largest among them
    (None where there are so few that screening saves nothing)."""
    order = np.argsort(np.where(np.isnan(times), -np.inf, times))
    if order.size <= _FEW_TIMES:
        return None
    picked: npt.NDArray[np.int64] = order[
        np.unique(np.linspace(0, order.size - 1, _SCREEN_TIMES).round().astype(np.int64))
    ]
    return picked


def window_times(inverter: Any, times: _Floats) -> npt.NDArray[np.int64] | None:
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
    chosen: npt.NDArray[np.int64] = np.nonzero(ok)[0][first[np.unique(picks)]]
    return chosen


def screen_of(
    entry: _methods.MethodEntry, inverter: Any, t: _Floats, points: _Complex
) -> tuple[npt.NDArray[np.int64], _Complex] | None:
    """A few of the times and the points the rule uses for them alone, for a
    first look at each pole candidate before every time is combined."""
    group = entry.group(inverter)
    if entry.windowed:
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


def _scaled(poles: Poles, factor: float) -> Poles:
    """What the audit of a component found, its moments times factor."""

    def each(terms: list[PoleTerm]) -> list[PoleTerm]:
        return [PoleTerm(p.centre, tuple(a * factor for a in p.moments), p.real) for p in terms]

    return Poles(each(poles.subtracted), each(poles.missed), each(poles.unresolved))


def with_poles(
    inverter: Any, Fs: Callable[..., Any], times: Any, subtract: bool
) -> tuple[Any, Any, Poles]:
    """The method's result and estimate, with what the poles of F change:
    for every component where F gives each point several values (the poles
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
    t = np.asarray(times, dtype=np.float64).reshape(-1)
    if not seen or t.size == 0 or np.size(seen[0]) == 0:
        return f, err, Poles()
    points, answer = seen
    answer = np.asarray(answer)
    if answer.size == 0:  # components of shape (0,): nothing to fit
        return f, err, Poles()
    # (The audit's own arithmetic meets infinities and NaNs wherever F's
    # values do, and deals with them; numpy's warnings would be noise.)
    with one_core(), np.errstate(all="ignore"):
        unit = _SINGLE_UNIT if answer.dtype in (np.float32, np.complex64) else _DOUBLE_UNIT
        entry = _methods.entry_of(inverter)
        values = answer.reshape(points.size, -1).astype(np.complex128)
        f0 = np.array(f, dtype=np.float64).reshape(t.size, -1)
        err0 = np.array(err, dtype=np.float64).reshape(t.size, -1)
        # Each component at unit size, by a power of two (exactly): the
        # audit's terms, moments and inverses then neither overflow for F of
        # 1e300 nor lose digits to subnormals for F of 1e-300, and F times c
        # costs and gives what F does.
        size = np.max(np.where(np.isfinite(values), np.abs(values), 0.0), axis=0, initial=0.0)
        unit_size = np.where(
            size > 0.0, np.exp2(np.round(np.log2(np.where(size > 0.0, size, 1.0)))), 1.0
        )
        # A component whose samples show a factor e^(-s tau) gets no fit: no
        # rational function matches it, and the poles fitted to it would be
        # made up. Its result is the method's, with the method's own
        # estimate where that follows the factor (de Hoog's line), and with
        # none on a contour, whose left part the factor wrecks. (Whether the
        # fit describes the samples cannot tell: its tolerance is relative
        # to the largest sample, which the factor makes.)
        taus = _delay.seen(points, values)
        delayed = ~np.isnan(taus)
        if not entry.follows_delays:
            err0[:, delayed] = math.inf
        found = [Poles(delay=float(tau)) for tau in taus]
        keep = np.nonzero(~delayed)[0]
        if keep.size:
            # (Every component, as most calls have it, without a copy of its columns.)
            cols: Any = slice(None) if keep.size == values.shape[1] else keep
            c = unit_size[cols]
            call = Call(
                inverter,
                entry,
                t,
                points,
                values[:, cols] / c,
                unit,
                screen_of(entry, inverter, t, points),
                f0[:, cols] / c,
                err0[:, cols] / c,
            )
            fk, ek, kept = audit(call, subtract)
            f0[:, cols], err0[:, cols] = fk * c, ek * c
            for k, p, u in zip(keep, kept, c):
                found[k] = _scaled(p, float(u))
        f2, err2 = f0, err0
        worst = Poles()
        if found:
            relative = np.nan_to_num(err2 / np.abs(f2), nan=np.inf).max(axis=0)
            worst = found[int(np.argmax(relative))]
    if np.ndim(f) == 0:
        return float(f2[0, 0]), float(err2[0, 0]), worst
    return f2.reshape(np.shape(f)), err2.reshape(np.shape(f)), worst
