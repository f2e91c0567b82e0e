"""Poles of F found in the samples of one call, and what the contour misses.

A contour rule (Talbot, Hyperbola, de Hoog's line) is right only where F is
analytic on and to the right of its contour: a pole of F outside the contour,
or so near it that the rule's nodes cannot resolve it, costs the result its
digits, and the rule's own estimates, formed from subsets of the same nodes,
cannot see it. The poles are properties of F, and the samples of one call
already describe F well away from any one contour, so a rational fit of them
(AAA: Nakatsukasa, Sete and Trefethen, SIAM J. Sci. Comput. 40 (2018)) finds
them without another call of F.

For each pole (or each cluster of fitted poles that stands for one pole of
higher order) the fit gives a principal part P(s) = sum_k a_k/(s - c)^(k+1),
whose inverse is exactly e^(ct) sum_k a_k t^k/k!. The rule's error on that
part alone, combine(P at the nodes) - its exact inverse, says at which times
the contour misses it. A pole that the data determine (a second fit from two
thirds of the samples finds it again, with the same principal part) and that
the contour misses is subtracted from the values before the combine and added
back exactly; the difference between the two fits' inverse terms is its
uncertainty, and enters the estimate. A pole that the contour misses and the
data do not determine leaves the result as the rule gives it, with an
estimate that says so. f is taken to be real, so F(conj s) = conj F(s): the
samples are mirrored into the lower half-plane, and each pole in the upper
half-plane comes with its conjugate.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable, Sequence

import numpy as np

_EPS = float(np.finfo(np.float64).eps)

# The fit stops once it matches every sample to this much of the samples'
# largest magnitude (a few ulp: rounding of F's own values is about 1e-16).
_FIT_RTOL = 3e-15
# At most this many support points: a rational function of degree 60 fits the
# samples of any F with a few dozen poles; an F that needs more (a branch cut
# across the samples, poles without end) is not described by the fit anyway.
_MAX_DEGREE = 60
# The samples handed to the fit, before mirroring: enough to cover every
# contour of a call, few enough that each step's SVD stays under a millisecond.
_MAX_SAMPLES = 600
# Fitted poles closer than this (relative to 1 + |p|) are taken as one pole of
# higher order: a double pole comes out of the fit as two poles about
# sqrt(eps) apart with large residues of opposite sign, a triple as three
# about eps^(1/3) apart.
_CLUSTER_GAP = 1e-4
# A pole of the full fit and one of the second fit are the same pole when
# their centres agree this closely (relative to 1 + |c|) and their principal
# parts agree this closely at the samples (relative). A pole of F that the
# samples pin down only to a few digits (a branch cut beside it, or few
# samples near it) is still worth subtracting: the two fits' difference then
# enters the estimate. A stand-in for a branch cut, or a Froissart doublet,
# moves by far more between the fits.
_MATCH_GAP = 1e-4
_MATCH_RTOL = 1e-3
# Newton's steps on a simple pole of the fit, and the largest step taken
# (relative to 1 + |p|): the eigenvalues are within far less of the root.
_POLISH_STEPS = 4
_POLISH_REACH = 1e-6
# A fit whose error stays above this (relative to the samples' largest
# magnitude) describes nothing: an F that answers to a few digits only (a
# model solved to 1e-4) still fits to its noise, far below it.
_UNDESCRIBED = 1e-2
# Points of the trapezoid rule on a circle around a cluster: the moments of
# the fitted rational converge geometrically, as (inner radius / circle)^K and
# (circle / next pole)^K.
_CIRCLE_POINTS = 64


@dataclass(frozen=True)
class Rational:
    """r(z) = sum_j w_j f_j/(z - z_j) / sum_j w_j/(z - z_j), in barycentric form."""

    support: np.ndarray
    values: np.ndarray
    weights: np.ndarray
    error: float  # the largest |r - F| over the fitted samples, relative to max |F|

    def __call__(self, z: np.ndarray) -> np.ndarray:
        z = np.asarray(z, dtype=np.complex128)
        with np.errstate(divide="ignore", invalid="ignore"):
            c = 1.0 / (z[..., None] - self.support)
            r: np.ndarray = np.asarray((c @ (self.weights * self.values)) / (c @ self.weights))
        # At a support point the formula is 0/0 (or inf/inf); r is f_j there.
        hit = ~np.isfinite(r)
        if hit.any():
            for i in zip(*np.nonzero(hit)):
                at = np.nonzero(self.support == z[i])[0]
                if at.size:
                    r[i] = self.values[at[0]]
        return r

    def poles(self) -> tuple[np.ndarray, np.ndarray]:
        """The poles and their residues (for simple poles; a cluster's are huge)."""
        n = self.support.size
        if n < 2:
            return np.zeros(0, complex), np.zeros(0, complex)
        # The poles are the finite eigenvalues of the pencil
        #   [[0, w^T], [1, diag(z)]] x = lambda diag(0, 1, ..., 1) x.
        # Its second block row, restricted to x with w^T x = 0, is a standard
        # problem: with P a basis of that null space and [L; l] = [P 1]^-1
        # (L P = I, L 1 = 0), the poles are the eigenvalues of L diag(z) P.
        w = self.weights
        q, _ = np.linalg.qr(np.conj(w)[:, None], mode="complete")
        basis = q[:, 1:]
        try:
            inverse = np.linalg.inv(np.column_stack([basis, np.ones(n)]))
        except np.linalg.LinAlgError:  # sum w = 0: a pole at infinity; the rest stand
            inverse = np.linalg.pinv(np.column_stack([basis, np.ones(n)]))
        poles = np.linalg.eigvals(inverse[:-1] @ (self.support[:, None] * basis))
        poles = poles[np.isfinite(poles)]
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            c = 1.0 / (poles[:, None] - self.support)
            residues = (c @ (w * self.values)) / -((c * c) @ w)
        return poles, residues

    def polish(self, pole: complex) -> tuple[complex, complex]:
        """A simple pole refined by Newton's method on the denominator
        q(z) = sum_j w_j/(z - z_j), and its residue there.

        The eigenvalues of the pencil carry its conditioning, which the large
        weights next to a pole make poor (a pole of 1/(s^2 + 1) whose samples
        reach 1e4 comes out 1e-13 off, that of 1/(s - 0.5) beside the branch
        point of 1/sqrt(s) 5e-11 off); the root of q itself is as good as the
        weights (5e-17 and 2e-15). A step is taken only while it is small
        (a pole moves by far less than its distance to the next) and makes
        |q| smaller."""
        w, zj = self.weights, self.support
        z = complex(pole)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            c = 1.0 / (z - zj)
            q = complex(c @ w)
            for _ in range(_POLISH_STEPS):
                dq = complex(-(c * c) @ w)
                step = q / dq
                if not (np.isfinite(step) and abs(step) <= _POLISH_REACH * (1.0 + abs(z))):
                    break
                c_new = 1.0 / ((z - step) - zj)
                q_new = complex(c_new @ w)
                if not abs(q_new) < abs(q):
                    break
                z, c, q = z - step, c_new, q_new
            residue = complex((c @ (w * self.values)) / -((c * c) @ w))
        return z, residue


def aaa(
    z: np.ndarray, f: np.ndarray, max_degree: int = _MAX_DEGREE, rtol: float = _FIT_RTOL
) -> Rational | None:
    """The AAA fit of samples f at distinct points z, to rtol of their largest
    magnitude; None if there is nothing to fit."""
    m = z.size
    scale = float(np.max(np.abs(f))) if m else 0.0
    if m < 4 or not scale > 0.0:
        return None
    limit = min(max_degree, m // 2)
    free = np.ones(m, dtype=bool)
    support: list[int] = []
    columns = np.zeros((m, limit), dtype=np.complex128)
    approx = np.full(m, np.mean(f))
    best: Rational | None = None
    since_best = 0
    while len(support) < limit:
        # The sample worst matched becomes a support point.
        j = int(np.argmax(np.where(free, np.abs(f - approx), -1.0)))
        # Samples that coincide with the support point to within rounding
        # (one node seen from two times) would put 1/0 into the Loewner
        # matrix: the support point speaks for them.
        free[np.abs(z - z[j]) <= 1e-12 * (1.0 + abs(z[j]))] = False
        with np.errstate(divide="ignore", invalid="ignore"):
            columns[:, len(support)] = 1.0 / (z - z[j])
        support.append(j)
        n = len(support)
        fj = f[support]
        cols = columns[free, :n]
        # The Loewner matrix on the free samples; the weights minimise its
        # norm: the right singular vector of its least singular value, from
        # the small triangle of its QR factors.
        # Samples so large (F near an essential singularity, e^(-1/s) close
        # to 0) that the matrix overflows, or one LAPACK cannot factor: no
        # fit of more terms.
        with np.errstate(over="ignore", invalid="ignore"):
            loewner = (f[free, None] - fj[None, :]) * cols
        if not np.all(np.isfinite(loewner)):
            break
        try:
            _, _, vh = np.linalg.svd(np.linalg.qr(loewner, mode="r"))
        except np.linalg.LinAlgError:
            break
        weights = np.conj(vh[-1])
        approx = f.copy()
        approx[free] = (cols @ (weights * fj)) / (cols @ weights)
        error = float(np.max(np.abs(f - approx))) / scale
        if best is None or not error > best.error:
            best = Rational(z[support].copy(), fj.copy(), weights, error)
            since_best = 0
        else:
            since_best += 1
        # Done at the tolerance, or (an F with a branch cut through the
        # samples, which no rational function of modest degree matches) once
        # several more support points have not improved the fit.
        if not error > rtol or since_best >= 10:  # (a NaN stops it too)
            break
    return best


@dataclass(frozen=True)
class PoleTerm:
    """One pole of F, of order len(moments), and its conjugate unless real.

    Principal part sum_k a_k/(s - c)^(k+1); inverse e^(ct) sum_k a_k t^k/k!.
    """

    centre: complex
    moments: tuple[complex, ...]
    real: bool

    @property
    def order(self) -> int:
        return len(self.moments)

    def principal(self, s: np.ndarray) -> np.ndarray:
        s = np.asarray(s, dtype=np.complex128)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            out = _principal(s, self.centre, self.moments)
            if not self.real:
                out = out + np.conj(_principal(np.conj(s), self.centre, self.moments))
        return out

    def inverse(self, t: np.ndarray) -> np.ndarray:
        t = np.asarray(t, dtype=np.float64)
        with np.errstate(over="ignore", invalid="ignore"):
            value: np.ndarray = np.exp(self.centre * t) * _taylor(self.moments, t)
        return value.real if self.real else 2.0 * value.real

    def envelope(self, t: np.ndarray) -> np.ndarray:
        """A bound on |inverse(t)|: sum_k |a_k| t^k/k! e^(Re(c) t), twice if paired."""
        t = np.asarray(t, dtype=np.float64)
        with np.errstate(over="ignore", invalid="ignore"):
            value: np.ndarray = np.exp(self.centre.real * t) * _taylor(
                [abs(a) for a in self.moments], t
            )
        return value if self.real else 2.0 * value

    def spread(self, other: PoleTerm, t: np.ndarray) -> np.ndarray:
        """A bound on |inverse(t) - other.inverse(t)| for a nearby term of the
        same order, free of the zeros of their oscillating difference: the
        moments' differences, and the centres' difference times t, carried by
        the larger envelope."""
        t = np.asarray(t, dtype=np.float64)
        with np.errstate(over="ignore", invalid="ignore"):
            moved = _taylor([abs(a - b) for a, b in zip(self.moments, other.moments)], t)
            sizes = _taylor([abs(a) for a in self.moments], t)
            growth = np.exp(max(self.centre.real, other.centre.real) * t)
            value: np.ndarray = growth * (moved + abs(self.centre - other.centre) * t * sizes)
        return value if self.real else 2.0 * value

    def __str__(self) -> str:
        kind = {1: "pole", 2: "double pole", 3: "triple pole"}.get(self.order, "pole")
        c = self.centre
        where = f"{c.real:.4g}" if self.real else f"{c.real:.4g}±{abs(c.imag):.4g}i"
        return f"{kind} at {where}"


def _taylor(coefficients: Sequence[complex], t: np.ndarray) -> np.ndarray:
    """sum_k a_k t^k/k!, by Horner: p_k = a_k + t/(k+1) p_(k+1)."""
    poly: np.ndarray = np.zeros(t.shape, dtype=np.result_type(*coefficients, np.float64))
    for k in reversed(range(len(coefficients))):
        poly = poly * t / (k + 1) + coefficients[k]
    return poly


def _principal(s: np.ndarray, c: complex, moments: tuple[complex, ...]) -> np.ndarray:
    inv = 1.0 / (s - c)
    out = np.zeros(s.shape, dtype=np.complex128)
    for a in reversed(moments):
        out = (out + a) * inv
    return out


def pole_terms(fit: Rational) -> list[PoleTerm]:
    """The fit's poles as terms: clusters merged, one of each conjugate pair."""
    poles, residues = fit.poles()
    ok = np.isfinite(poles) & np.isfinite(residues)
    poles, residues = poles[ok], residues[ok]
    n = poles.size
    # Clusters: poles linked by gaps below _CLUSTER_GAP (1 + |p|).
    label = np.arange(n)
    for i in range(n):
        for j in range(i + 1, n):
            if abs(poles[i] - poles[j]) <= _CLUSTER_GAP * (1.0 + abs(poles[i])):
                old, new = label[j], label[i]
                label[label == old] = new
    terms: list[PoleTerm] = []
    for group in np.unique(label):
        members = np.nonzero(label == group)[0]
        centre = complex(np.mean(poles[members]))
        spread = float(np.max(np.abs(poles[members] - centre)))
        # On the real axis: within its spread, or near enough that it is a
        # real pole the fit placed a little off the axis (the fit is not
        # exactly symmetric, and may give such a pole without its mirror).
        real = abs(centre.imag) <= spread + 1e-5 * (1.0 + abs(centre))
        if not real and centre.imag < 0.0:
            continue  # the conjugate of a pole in the upper half-plane
        if members.size == 1:
            centre, residue = fit.polish(poles[members[0]])
            moments: tuple[complex, ...] = (residue,)
        else:
            others = np.delete(poles, members)
            moments_or_none = _cluster_moments(fit, centre, spread, others, members.size)
            if moments_or_none is None:
                continue
            moments = moments_or_none
        if real:
            centre = complex(centre.real)
            moments = tuple(complex(a.real) for a in moments)
        terms.append(PoleTerm(centre, moments, real))
    return terms


def _cluster_moments(
    fit: Rational, centre: complex, spread: float, others: np.ndarray, order: int
) -> tuple[complex, ...] | None:
    """a_k = (1/2 pi i) of the integral of r(z) (z - c)^k around a circle
    between the cluster and every other pole (None if none fits)."""
    outer = float(np.min(np.abs(others - centre))) if others.size else 10.0 * (1.0 + abs(centre))
    # The barycentric formula loses digits near a cluster (its weights there
    # are huge and cancel), so the circle keeps well away from it: halfway to
    # the next pole, where the trapezoid rule still converges as 2^-K.
    radius = 0.5 * outer
    if radius <= 4.0 * spread:
        return None
    u = radius * np.exp(2j * np.pi * (np.arange(_CIRCLE_POINTS) + 0.5) / _CIRCLE_POINTS)
    r = fit(centre + u)
    if not np.isfinite(r).all():
        return None
    return tuple(complex(np.mean(r * u ** (k + 1))) for k in range(order))


@dataclass
class Audit:
    """What the fit of one call's samples found, and what was done with it."""

    subtracted: list[PoleTerm] = field(default_factory=list)
    # determined by the data, missed by the contour, not subtracted
    missed: list[PoleTerm] = field(default_factory=list)
    # missed by the contour, not determined by the data
    unresolved: list[PoleTerm] = field(default_factory=list)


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
    z = np.where(np.abs(z.imag) <= 1e-14 * np.abs(z), z.real + 0j, z)
    v = np.where(low, np.conj(v), v)
    z, first = np.unique(z, return_index=True)
    return z, v[first]


def _mirrored(z: np.ndarray, v: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    upper = z.imag > 0.0
    return np.concatenate([z, np.conj(z[upper])]), np.concatenate([v, np.conj(v[upper])])


def _match(term: PoleTerm, others: list[PoleTerm], z: np.ndarray) -> PoleTerm | None:
    """The term of the other fit that is the same pole, seen at the samples z."""
    part = term.principal(z)
    size = float(np.max(np.abs(part)))
    for other in others:
        if (
            other.order == term.order
            and abs(other.centre - term.centre) <= _MATCH_GAP * (1.0 + abs(term.centre))
            and float(np.max(np.abs(other.principal(z) - part))) <= _MATCH_RTOL * size
        ):
            return other
    return None


def audit(
    combine: Callable[[np.ndarray, np.ndarray], Any],
    times: np.ndarray,
    points: np.ndarray,
    values: np.ndarray,
    group: int,
    screen: tuple[np.ndarray, np.ndarray] | None,
    f: np.ndarray,
    subtract: bool,
    unit: float = _EPS / 2,
) -> Found:
    """Fits the samples and weighs each pole the contour misses.

    combine(t, values) is the rule's combine on the call's points, which
    come in groups of `group` (a time's or a window's). screen, if given, is
    a few of the times (their indices) and the points that the rule uses for
    them alone, the largest time among them. f is the bare rule's result;
    unit the unit roundoff of F's answer (single precision's 2^-24 for
    float32 and complex64), below which the fit has nothing to find.
    """
    zeros = np.zeros(times.shape)
    z, v = _sample_set(points, values, group)
    rtol = max(_FIT_RTOL, 16.0 * unit)
    fit = aaa(*_mirrored(z, v), rtol=rtol)
    if fit is None:
        return Found(Audit(), zeros, zeros, zeros, zeros, None)
    if fit.error > _UNDESCRIBED:
        # No rational function matches the samples even to two digits: they
        # jump, as where a contour crosses a branch cut (atan(1/s), whose
        # cut joins -i and i, on Hyperbola's contours of 64 nodes), and the
        # rule's subsets, which share the contour, agree on a wrong value.
        # Which times the crossing spoils the fit cannot tell.
        return Found(Audit(), zeros, np.where(np.isnan(times), 0.0, math.inf), zeros, zeros, None)
    scale = float(np.max(np.abs(v)))
    noise = max(fit.error, rtol) * scale
    finite_f = f[np.isfinite(f)]
    size = float(np.max(np.abs(finite_f))) if finite_f.size else 0.0
    timed = ~np.isnan(times)

    def misses(
        term: PoleTerm, at: tuple[np.ndarray, np.ndarray] | None
    ) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The term's part at the points, its exact inverse, and what the
        rule misses of it, at every time (at=None) or at the screen's."""
        if at is None:
            t, s, fb = times, points, f
        else:
            t, s, fb = times[at[0]], at[1], f[at[0]]
        part = term.principal(s)
        exact = term.inverse(t)
        with np.errstate(invalid="ignore", over="ignore"):
            missed = np.abs(np.asarray(combine(t, part), dtype=np.float64) - exact)
        missed = np.where(np.isnan(t), 0.0, missed)
        # Within the rounding of the rule's own sums (a few hundred ulp of
        # the term, and 1e-12 of the call's scale, which no result of the
        # call is held to better than), the rule resolves it.
        floor = 256.0 * _EPS * np.abs(exact) + 1e-12 * (np.abs(fb) + size)
        missed = np.where(missed <= floor, 0.0, missed)
        return part, exact, missed

    result = Audit()
    add = np.zeros(times.shape)
    shared = np.zeros(times.shape)  # what both results miss
    bare = np.zeros(times.shape)  # what only the bare result misses
    doubts = np.zeros(times.shape)  # the subtracted terms' doubt
    removed = np.zeros(values.shape, dtype=np.complex128)
    second_terms: list[PoleTerm] | None = None
    unseen = math.inf
    for term in pole_terms(fit):
        on_samples = np.abs(term.principal(z))
        peak = float(np.max(on_samples[np.isfinite(on_samples)], initial=0.0))
        # A pole whose part at the samples is within the fit's noise is a
        # patch of the fit, not something the data show; one whose part is
        # far larger than F anywhere on them sits between samples where F is
        # known to be moderate, and is an artefact of the fit too.
        if not 10.0 * noise < peak <= 100.0 * scale:
            continue
        # Most poles (all of a diffusion F's, which stand in for its branch
        # cut) lie well inside every contour. The largest time's contour is
        # the tightest, so a few times including it show whether the rule
        # misses the pole anywhere, before every time is combined.
        if screen is not None and not misses(term, screen)[2].any():
            continue
        part, exact, missed = misses(term, None)
        if not missed.any():
            continue
        if second_terms is None:
            # The second fit, from two thirds of the samples: a pole of F is
            # found by both, with the same principal part; a pole that only
            # patches the fit between samples (a Froissart doublet, a stand-in
            # for a branch cut) moves.
            kept = np.arange(z.size) % 3 != 0
            second = aaa(*_mirrored(z[kept], v[kept]), rtol=rtol)
            second_terms = pole_terms(second) if second is not None else []
            # How well a fit of these samples describes F where it was not
            # fitted: the second fit at the samples it left out. (The fits
            # match their own samples to a few ulp however poorly they
            # describe F between them, as beside a branch point.)
            if second is not None and (~kept).any():
                left_out = np.abs(second(z[~kept]) - v[~kept])
                unseen = float(np.max(left_out[np.isfinite(left_out)], initial=0.0))
            else:
                unseen = math.inf
        twin = _match(term, second_terms, z)
        if twin is None:
            # A pole the data do not pin down, whose part at the samples is
            # far below the fit's error away from its samples, is a patch of
            # the fit, and says nothing of F. (Where the fit describes F
            # poorly away from its samples, its poles near the contour are
            # evidence of singularities it cannot place, and are kept.) So is
            # one that only one fit has and that is far below F everywhere
            # on the samples: a singularity that F's values show (J0's branch
            # points beside the contour) is of F's own size there; a pole
            # of a millionth of it, which the other fit does not have, is
            # the fit's (a doublet far out, where no sample holds it).
            if peak <= max(1e-3 * unseen, 1e-6 * scale):
                continue
            result.unresolved.append(term)
            # What the rule misses of a pole the data do not pin down: ten
            # times the miss of the fitted pole if that is small against f
            # (the pole of F is near it, not at it, and its part may be
            # larger: a resonance the fit of few samples placed off by a
            # fifth missed twice what its stand-in did), no estimate at all
            # where it is not.
            with np.errstate(invalid="ignore"):
                big = ~(missed <= 1e-4 * np.maximum(np.abs(f), size))
            shared = np.where(big, math.inf, shared + 10.0 * missed)
            continue
        # The fit's doubt about the term: twice the spread between the two
        # fits' terms (they share most samples, so they agree better than
        # either agrees with F), and no less than the rounding of its centre,
        # which moves e^(ct) by |c| t ulp, and of its sum.
        with np.errstate(invalid="ignore", over="ignore"):
            doubt = 2.0 * term.spread(twin, times) + _EPS * term.envelope(times) * (
                256.0 + 16.0 * abs(term.centre) * times
            )
        doubt = np.where(timed, doubt, 0.0)
        # The miss, as well as the fit knows it: the doubt about the term,
        # in the proportion of the term that the rule misses.
        with np.errstate(invalid="ignore", divide="ignore"):
            share = np.minimum(1.0, missed / term.envelope(times))
        bare += missed + doubt * np.where(np.isnan(share), 1.0, share)
        if subtract and np.any(missed > doubt) and np.isfinite(exact[timed]).all():
            result.subtracted.append(term)
            removed += part
            add += np.where(timed, exact, 0.0)
            doubts += doubt
        else:
            result.missed.append(term)
    return Found(
        result, add, shared, bare, doubts, (values - removed) if result.subtracted else None
    )


def spread_times(times: np.ndarray) -> np.ndarray | None:
    """Indices of a few times spread over the call, the largest among them
    (None where there are so few that screening saves nothing)."""
    order = np.argsort(np.where(np.isnan(times), -np.inf, times))
    if order.size <= 64:
        return None
    return order[np.unique(np.linspace(0, order.size - 1, 32).round().astype(np.int64))]


def window_times(times: np.ndarray, window: float) -> np.ndarray | None:
    """Indices of the first, a middle and the last time of each window of a
    Hyperbola call (the distinct times covered greedily from the smallest by
    windows [t0, t1], t1 <= window t0): times whose own call has the same
    windows, and so the same contours, as the whole call. None where there
    are so few that screening saves nothing."""
    ok = np.isfinite(times)
    distinct, first = np.unique(times[ok], return_index=True)
    if distinct.size <= 64:
        return None
    picks = []
    i = 0
    while i < distinct.size:
        j = int(np.searchsorted(distinct, window * distinct[i], side="right")) - 1
        j = max(j, i)
        picks += [i, (i + j) // 2, j]
        i = j + 1
    chosen: np.ndarray = np.nonzero(ok)[0][first[np.unique(picks)]]
    return chosen


@dataclass
class Found:
    """The audit, and what it means for the result at each time."""

    audit: Audit
    add: np.ndarray  # the subtracted terms' exact inverses
    shared: np.ndarray  # what either estimate must add (poles the data do not pin down)
    bare_extra: np.ndarray  # what the bare rule's estimate must add besides
    reduced_extra: np.ndarray  # what the estimate on the reduced values must add besides
    reduced: np.ndarray | None  # the values with the subtracted parts removed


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
    unit: float = _EPS / 2,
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
    c = 1e-6 * removed if removed > 0.0 else 1.0
    with np.errstate(invalid="ignore", divide="ignore"):
        lifted = reduced + c / points
    f, err = bare_with_error(inverter)(lambda s: lifted, t)
    # Fixed seed: the same call gives the same estimate.
    phases = np.exp(2j * np.pi * np.random.default_rng(0x5EED).random(values.size))
    with np.errstate(invalid="ignore"):
        probe = np.abs(np.asarray(inverter.combine(t, unit * np.abs(values) * phases)))
    probe = 32.0 * np.where(np.isfinite(probe), probe, 0.0)
    return f - c, err + probe
