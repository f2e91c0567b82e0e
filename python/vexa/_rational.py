"""Rational fits of a transform's samples, and the poles they find.

The AAA algorithm (Nakatsukasa, Sete and Trefethen, "The AAA algorithm for
rational approximation", SIAM J. Sci. Comput. 40 (2018) A1494-A1522) fits
samples f_j at points z_j by r(z) = n(z)/d(z) in barycentric form, adding
one support point at a time (the sample worst matched) and choosing the
weights that minimise the linearised error ||f d - n|| over the rest: the
right singular vector of the least singular value of the Loewner matrix
L_ij = (f_i - f_j)/(z_i - z_j).

The poles of r are the finite eigenvalues of a pencil built from the
weights; each simple pole is refined by Newton's method on the denominator,
and a cluster of fitted poles that stands for one pole of higher order is
taken whole, its principal part sum_k a_k/(s - c)^(k+1) from contour
integrals of r around it. The inverse of a principal part is exactly
e^(ct) sum_k a_k t^k/k!.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence

import numpy as np

# The fit stops once it matches every sample to this much of the samples'
# largest magnitude (a few ulp: rounding of F's own values is about 1e-16).
FIT_RTOL = 3e-15
# At most this many support points: a rational function of degree 60 fits the
# samples of any F with a few dozen poles; an F that needs more (a branch cut
# across the samples, poles without end) is not described by the fit anyway.
_MAX_DEGREE = 60
# Fitted poles closer than this (relative to 1 + |p|) are taken as one pole of
# higher order: a double pole comes out of the fit as two poles about
# sqrt(eps) apart with large residues of opposite sign, a triple as three
# about eps^(1/3) apart.
_CLUSTER_GAP = 1e-4
# Newton's steps on a simple pole of the fit, and the largest step taken
# (relative to 1 + |p|): the eigenvalues are within far less of the root.
_POLISH_STEPS = 4
_POLISH_REACH = 1e-6
# Points of the trapezoid rule on a circle around a cluster: the moments of
# the fitted rational converge geometrically, as (inner radius / circle)^K and
# (circle / next pole)^K.
_CIRCLE_POINTS = 64
# No fit of fewer samples than this: a rational function of degree one
# already interpolates three.
_FEWEST_SAMPLES = 4
# Samples within this of a support point (relative to 1 + |z|) are the same
# point seen twice (one node seen from two times).
_SAME_POINT = 1e-12
# Support points added without a better fit before the fit stops: an F with
# a branch cut through the samples, which no rational function of modest
# degree matches.
_STALL_STEPS = 10
# A cluster is on the real axis where its centre is this near it (relative
# to 1 + |c|) beyond its spread: the fit is not exactly symmetric, and may
# place a real pole a little off the axis without its mirror.
_REAL_AXIS = 1e-5
# The circle around a cluster lies halfway to the next pole (or at this many
# times 1 + |c| where there is none), and at least this many times the
# cluster's spread: the barycentric formula loses digits near a cluster,
# whose weights are huge and cancel there.
_CIRCLE_REACH = 0.5
_LONE_CLUSTER_REACH = 10.0
_CIRCLE_CLEARANCE = 4.0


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
    z: np.ndarray, f: np.ndarray, max_degree: int = _MAX_DEGREE, rtol: float = FIT_RTOL
) -> Rational | None:
    """The AAA fit of samples f at distinct points z, to rtol of their largest
    magnitude; None if there is nothing to fit."""
    m = z.size
    scale = float(np.max(np.abs(f))) if m else 0.0
    if m < _FEWEST_SAMPLES or not scale > 0.0:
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
        free[np.abs(z - z[j]) <= _SAME_POINT * (1.0 + abs(z[j]))] = False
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
        if not error > rtol or since_best >= _STALL_STEPS:  # (a NaN stops it too)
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
        real = abs(centre.imag) <= spread + _REAL_AXIS * (1.0 + abs(centre))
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
    outer = (
        float(np.min(np.abs(others - centre)))
        if others.size
        else _LONE_CLUSTER_REACH * (1.0 + abs(centre))
    )
    # The barycentric formula loses digits near a cluster (its weights there
    # are huge and cancel), so the circle keeps well away from it: halfway to
    # the next pole, where the trapezoid rule still converges as 2^-K.
    radius = _CIRCLE_REACH * outer
    if radius <= _CIRCLE_CLEARANCE * spread:
        return None
    u = radius * np.exp(2j * np.pi * (np.arange(_CIRCLE_POINTS) + 0.5) / _CIRCLE_POINTS)
    r = fit(centre + u)
    if not np.isfinite(r).all():
        return None
    return tuple(complex(np.mean(r * u ** (k + 1))) for k in range(order))
