"""Rational fits of a transform's samples, and the poles they find.

The AAA algorithm (Nakatsukasa, Sete and Trefethen, "The AAA algorithm for
rational approximation", SIAM J. Sci. Comput. 40 (2018) A1494-A1522) fits
samples f(z_i) by r(z) = n(z)/d(z) in barycentric form,
  r(z) = sum_j w_j f_j/(z - z_j) / sum_j w_j/(z - z_j),
adding one support point z_j at a time (the sample worst matched) and
choosing the weights that minimise the linearised error ||f d - n|| over the
other samples: the right singular vector of the least singular value of the
Loewner matrix L_ij = (f_i - f_j)/(z_i - z_j).

Here the samples are split once: every third one is a candidate support
point, the others are the rows of the least-squares problem and never
become support points. The Loewner matrix then only gains a column a step,
and its QR factors are extended by Gram-Schmidt (twice, for orthogonality)
instead of formed again: a step costs O(m n), not O(m n^2). The weights of a
step come from the previous ones by inverse iteration on R; the weights of
the fit that is kept, from the SVD of R.

Many functions with one denominator (a linear model's outputs share its
poles) are fitted as one (Lietaert, Meerbergen, Perez and Vandereycken,
"Automatic rational approximation and linearization of nonlinear eigenvalue
problems", IMA J. Numer. Anal. 42 (2022) 1087-1115): their Loewner matrices
stacked, each function scaled to its largest sample; many functions are
first compressed to a few random combinations that span them. Each
function's numerator takes its own values at the support points.

The poles of r are the finite eigenvalues of a pencil built from the
weights; each simple pole is refined by Newton's method on the denominator.
A cluster of fitted poles that stands for one pole of higher order is taken
whole: its principal part sum_k a_k/(s - c)^(k+1) from contour integrals of
r around it. The inverse of a principal part is exactly
e^(ct) sum_k a_k t^k/k!.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

import _vexa

_Complex = npt.NDArray[np.complex128]
_Floats = npt.NDArray[np.float64]

# The fit stops once it matches every sample to this much of the samples'
# largest magnitude (a few ulp: rounding of F's own values is about 1e-16).
FIT_RTOL = 3e-15
# precise() factors a Loewner matrix of at most this many rows by its SVD
# alone, without the QR first: one LAPACK call a step instead of two, which
# for a call of one time (some 60 rows) is most of a step's cost (a 60 x 6
# matrix: 14 us against 18 us; benchmarks/bench_audit.py, the call of one
# time, went from 625 to 593 us).
_DIRECT_SVD_ROWS = 128

# At most this many support points: a rational function of degree 60 fits the
# samples of any F with a few dozen poles; an F that needs more (a branch cut
# across the samples, poles without end) is not described by the fit anyway.
MAX_DEGREE = 60
# No fit of fewer samples than this: a rational function of degree one
# already interpolates three.
_FEWEST_SAMPLES = 4
# One sample in this many is a candidate support point; the others are the
# rows of the least-squares problem (at least _ROWS_PER_WEIGHT per weight).
# (With one in three, the second fit of two thirds of the samples could not
# place the poles beside a branch cut as well as the first: sin t +
# erfc(1/(2 sqrt t)) on Hyperbola's contours, 2e-9 instead of 1e-15.)
_CANDIDATE_EVERY = 2
_ROWS_PER_WEIGHT = 2
# Samples within this of each other (relative to 1 + |z|) are one point seen
# twice (two times' contours crossing): the Loewner entry between them is
# rounding over rounding.
_SAME_POINT = 1e-12
# The neighbours (in order of real part) a sample is compared with for that.
_SAME_POINT_REACH = 8
# Inverse iterations per step for the weights that choose the next support
# point (the kept fit's weights come from the SVD of R).
_INVERSE_STEPS = 2
# Support points added without a better fit before the fit stops.
_STALL_STEPS = 10
# The fit stops once its error's rate of decrease over the last
# _RATE_STEPS steps says that the tolerance lies beyond the largest degree:
# no rational function of modest degree matches a branch cut through the
# samples, whose fit improves root-exponentially, and a rational F is
# matched to rounding a step or two after its degree. (From _RATE_FROM
# support points on: a rational F of a few poles converges before.)
# benchmarks/bench_audit.py and benchmarks/pole_table.py set these.
_RATE_STEPS = 8
_RATE_FROM = 16
# ... and only once the fit's error is below this (of each function's
# largest sample): a pole of F that the contour misses has a part at the
# samples of the size of F itself there, and a fit that stops above this may
# not have placed it yet, the branch cut taking its support points first
# (1/(s - 0.5) + 1/sqrt(s) on Hyperbola's contours over 0.1-100: the pole
# appears at 18 support points, error 2e-4).
_EARLY_BELOW = 1e-6
# More functions than this are fitted through random combinations of them,
# _COMBINATIONS at first and twice as many until they span every function to
# _SPAN of its largest sample.
_COMPRESS_FROM = 12
_COMBINATIONS = 16
_SPAN = 1e-13
_COMPRESS_SEED = 0xC0FFEE

# Fitted poles closer than this (relative to 1 + |p|) are taken as one pole of
# higher order: a double pole comes out of the fit as two poles about
# sqrt(eps) apart with large residues of opposite sign, a triple as three
# about eps^(1/3) apart.
_CLUSTER_GAP = 1e-4
# A pole of order k comes out as k poles about eps^(1/k) of their distance to
# the samples apart (0.03 of it for k = 10), with residues far too large for
# a pole of F: one whose part would exceed _IMPLAUSIBLE times F's largest
# sample at the sample nearest to it. Such poles nearer each other than
# _CLUSTER_REACH of their distance to the samples are one cluster.
_IMPLAUSIBLE = 100.0
_CLUSTER_REACH = 0.5
# Newton's steps on a simple pole of the fit, and the largest step taken
# (relative to 1 + |p|): the eigenvalues are within far less of the root.
_POLISH_STEPS = 4
_POLISH_REACH = 1e-6
# A cluster is on the real axis where its centre is this near it (relative
# to 1 + |c|) beyond its spread: the fit is not exactly symmetric, and may
# place a real pole a little off the axis without its mirror.
_REAL_AXIS = 1e-5
# Points of the trapezoid rule on a circle around a cluster: the moments of
# the fitted rational converge geometrically, as (inner radius / circle)^K and
# (circle / next pole)^K.
_CIRCLE_POINTS = 64
# The circle around a cluster lies halfway to the next pole or sample (or at
# this many times 1 + |c| where there is none), and at least this many times
# the cluster's spread: the barycentric formula loses digits near a cluster,
# whose weights are huge and cancel there.
_CIRCLE_REACH = 0.5
_LONE_CLUSTER_REACH = 10.0
_CIRCLE_CLEARANCE = 4.0
# ... and where that does not fit, halfway between the cluster and the
# nearest other pole or sample, if that is this many times the spread.
_TIGHT_CLEARANCE = 1.25


def distinct(z: _Complex) -> npt.NDArray[np.bool_]:
    """Which samples to keep: of points within _SAME_POINT of each other,
    the first in order of real part."""
    order = np.argsort(z.real, kind="stable")
    ordered = z[order]
    repeat = np.zeros(z.size, dtype=bool)
    for k in range(1, min(_SAME_POINT_REACH, z.size - 1) + 1):
        close = np.abs(ordered[k:] - ordered[:-k]) <= _SAME_POINT * (1.0 + np.abs(ordered[k:]))
        repeat[k:] |= close
    keep = np.ones(z.size, dtype=bool)
    keep[order[repeat]] = False
    return keep


@dataclass(frozen=True)
class Rational:
    """r_c(z) = sum_j w_j f_jc/(z - z_j) / sum_j w_j/(z - z_j) for each
    function c, in barycentric form with one set of weights."""

    support: _Complex
    values: _Complex  # (support points, functions)
    weights: _Complex
    error: _Floats  # per function, the largest |r - F| over its samples over its largest |F|
    # Whether the fit stopped where more support points gained nothing (the
    # samples' noise), not at its tolerance, its rate or its largest degree.
    stalled: bool = False

    @property
    def width(self) -> int:
        return int(self.values.shape[1])

    def __call__(self, z: npt.ArrayLike) -> _Complex:
        """r at the points z, one column per function."""
        z = np.asarray(z, dtype=np.complex128).reshape(-1)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            c = 1.0 / (z[:, None] - self.support)
            r: _Complex = (c @ (self.weights[:, None] * self.values)) / (c @ self.weights)[:, None]
        # At a support point the formula is 0/0 (or inf/inf); r is f_j there.
        hit = ~np.isfinite(r).all(axis=1)
        if hit.any():
            for i in np.nonzero(hit)[0]:
                at = np.nonzero(self.support == z[i])[0]
                if at.size:
                    r[i] = self.values[at[0]]
        return r

    def poles(self) -> _Complex:
        """The poles: the finite eigenvalues of the barycentric pencil."""
        n = self.support.size
        if n < 2:
            return np.zeros(0, complex)
        # The poles are the finite eigenvalues of the pencil
        #   [[0, w^T], [1, diag(z)]] x = lambda diag(0, 1, ..., 1) x.
        # Its second block row, restricted to x with w^T x = 0, is a standard
        # problem: with P an orthonormal basis of that null space and L with
        # L P = I, L 1 = 0, the poles are the eigenvalues of L diag(z) P.
        # P is the last n - 1 columns of the Householder reflector that maps
        # conj(w) to a multiple of e_1, and L = P^H (I - 1 w^T / sum w).
        w, z = self.weights, self.support
        total = complex(np.sum(w))
        x = np.conj(w)
        v = x.copy()
        size = math.sqrt(np.vdot(x, x).real)
        v[0] += (x[0] / abs(x[0]) if x[0] != 0 else 1.0) * size
        basis = -(2.0 / np.vdot(v, v).real) * np.outer(v, np.conj(v[1:]))
        basis[1:] += np.eye(n - 1)
        if abs(total) > 0.0:
            ends = basis.conj().T.sum(axis=1)
            small = basis.conj().T @ (z[:, None] * basis) - np.outer(ends, (w * z) @ basis) / total
        else:  # sum w = 0: a pole at infinity; the rest stand
            inverse = np.linalg.pinv(np.column_stack([basis, np.ones(n)]))
            small = inverse[:-1] @ (z[:, None] * basis)
        poles: _Complex = np.linalg.eigvals(small)
        return poles[np.isfinite(poles)]

    def polish(self, poles: _Complex) -> tuple[_Complex, _Complex]:
        """Simple poles refined by Newton's method on the denominator
        q(z) = sum_j w_j/(z - z_j), and each function's residue there.

        The eigenvalues of the pencil carry its conditioning, which the large
        weights next to a pole make poor (a pole of 1/(s^2 + 1) whose samples
        reach 1e4 comes out 1e-13 off, that of 1/(s - 0.5) beside the branch
        point of 1/sqrt(s) 5e-11 off); the root of q itself is as good as the
        weights (5e-17 and 2e-15). A pole takes steps while each is small (a
        pole moves by far less than its distance to the next) and makes |q|
        smaller; its first refused step ends its steps."""
        w, zj = self.weights, self.support
        z = np.asarray(poles, dtype=np.complex128).copy()
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            c = 1.0 / (z[:, None] - zj)
            q = c @ w
            going = np.ones(z.size, dtype=bool)
            for _ in range(_POLISH_STEPS):
                if not going.any():
                    break
                step = q / -((c * c) @ w)
                small = np.isfinite(step) & (np.abs(step) <= _POLISH_REACH * (1.0 + np.abs(z)))
                moved = np.where(going & small, z - step, z)
                c_new = 1.0 / (moved[:, None] - zj)
                q_new = c_new @ w
                taken = going & small & (np.abs(q_new) < np.abs(q))
                z = np.where(taken, moved, z)
                c = np.where(taken[:, None], c_new, c)
                q = np.where(taken, q_new, q)
                going = taken
            residues: _Complex = (c @ (w[:, None] * self.values)) / -((c * c) @ w)[:, None]
        return z, residues


class Fitter:
    """The AAA fit of samples, one support point a step (see the module's
    docstring), resumable: run() stops at the tolerance, after _STALL_STEPS
    steps without a better fit, at the largest degree, or (unless patient)
    when the error's rate of decrease says that the tolerance lies beyond
    it; a later patient run goes on from there. rational() is the best fit
    so far. values has one column per function."""

    def __init__(self, z: _Complex, values: _Complex, max_degree: int = MAX_DEGREE) -> None:
        self.z = z
        values = np.asarray(values, dtype=np.complex128)
        self.values = values.reshape(z.size, -1) if values.ndim < 2 else values
        self.sizes = np.max(np.abs(self.values), axis=0, initial=0.0)
        with np.errstate(divide="ignore", invalid="ignore"):
            scaled = np.where(self.sizes > 0.0, self.values / self.sizes, 0.0)
        scaled = _compressed(scaled)
        # Candidates alternate with rows, and the largest sample is a
        # candidate (its neighbour a row in its place): a transform that
        # grows along the contour, e^(-s) on its left part, is all its
        # largest samples, which only a support point matches.
        self.candidate = np.arange(z.size) % _CANDIDATE_EVERY == 1
        if z.size:
            top = int(np.argmax(np.max(np.abs(scaled), axis=1)))
            if not self.candidate[top]:
                swap = top + 1 if top + 1 < z.size else top - 1
                self.candidate[top], self.candidate[swap] = True, False
        self.zr, self.fr = z[~self.candidate], scaled[~self.candidate]
        self.zc, self.fc = z[self.candidate], scaled[self.candidate]
        width = scaled.shape[1]
        rows = self.zr.size * width
        self.limit = max(0, min(max_degree, self.zc.size, rows // _ROWS_PER_WEIGHT))
        if z.size < _FEWEST_SAMPLES or not np.any(self.sizes > 0.0):
            self.limit = 0
        limit = self.limit
        # Q by columns and Q^H by rows, R and R^-1 (upper triangles), the
        # Cauchy matrices 1/(z - z_j) of the rows and of the candidates, and
        # the support points' values, all grown a column a step.
        self.q = np.zeros((rows, limit), dtype=np.complex128, order="F")
        self.qh = np.zeros((limit, rows), dtype=np.complex128)
        self.r = np.zeros((limit, limit), dtype=np.complex128)
        self.rinv = np.zeros((limit, limit), dtype=np.complex128)
        self.rinvh = np.zeros((limit, limit), dtype=np.complex128)  # R^-H
        # One Cauchy matrix for the rows and the candidates, stacked.
        self.zall = np.concatenate([self.zr, self.zc])
        self.cauchy_all = np.zeros((self.zall.size, limit), dtype=np.complex128, order="F")
        self.cauchy_rows = self.cauchy_all[: self.zr.size]
        self.cauchy = self.cauchy_all[self.zr.size :]
        self.at_support = np.zeros((limit, width), dtype=np.complex128)
        self.tolerance = FIT_RTOL
        self.support: list[int] = []
        self.weights_all = np.zeros(limit, dtype=np.complex128)
        self.weights = self.weights_all[:0]
        # The candidates' errors (of the mean, before any support point; -1
        # at the support points).
        self.misfit = (
            np.max(np.abs(self.fc - np.mean(scaled, axis=0)), axis=1)
            if self.zc.size
            else np.zeros(0)
        )
        self.errors: list[float] = []
        self.best, self.best_error, self.since_best = 0, math.inf, 0
        self.done = self.limit == 0  # converged, stalled, or at the largest degree
        self.early = False  # stopped by the rate
        self.stalled = False  # stopped where more support points gained nothing

    @property
    def degree(self) -> int:
        return len(self.support)

    def run(self, rtol: float, patient: bool = False) -> None:
        self.early = False
        self.tolerance = rtol
        # (Samples at or beside a pole of F overflow and divide by zero: the
        # fit takes such values as they come, and no warning is F's concern.)
        with np.errstate(all="ignore"):
            self._run(rtol, patient)

    def _run(self, rtol: float, patient: bool) -> None:
        while not self.done:
            error = self.step()
            n = self.degree
            if error <= self.best_error:
                self.best, self.best_error, self.since_best = n, error, 0
            else:
                self.since_best += 1
            if not error > rtol or self.since_best >= _STALL_STEPS or n >= self.limit:
                self.done = True  # (a NaN error ends it too)
                self.stalled = self.since_best >= _STALL_STEPS
            elif not patient and n >= _RATE_FROM and 0.0 < self.best_error <= _EARLY_BELOW:
                before = min(self.errors[n - 1 - _RATE_STEPS : n - 1])
                per_step = math.log(before / self.best_error) / _RATE_STEPS if before > 0 else 0.0
                if per_step <= 0.0 or n + math.log(self.best_error / rtol) / per_step > self.limit:
                    self.early = True
                    return

    def step(self) -> float:
        """One more support point (the candidate worst matched); the error,
        over the candidates, of the fit with it."""
        n = len(self.support)
        j = int(np.argmax(self.misfit))
        self.support.append(j)
        zj, fj = self.zc[j], self.fc[j]
        self.at_support[n] = fj
        np.divide(1.0, self.zall - zj, out=self.cauchy_all[:, n])
        rows = self.cauchy_rows[:, n]
        self.cauchy[j, n] = 0.0
        column = ((self.fr - fj) * rows[:, None]).reshape(-1, order="F")
        # The new column of Q and R: classical Gram-Schmidt, twice.
        q, qh = self.q[:, :n], self.qh[:n]
        h = qh @ column
        column -= q @ h
        h2 = qh @ column
        column -= q @ h2
        h += h2
        rho = math.sqrt(np.vdot(column, column).real)
        self.r[:n, n] = h
        self.r[n, n] = rho
        if rho > 0.0:
            column /= rho
            self.q[:, n] = column
            np.conjugate(column, out=self.qh[n])
        # R^-1 grows by the same column: the column of back substitution;
        # R^-H by its conjugate, as a row.
        self.rinv[:n, n] = (self.rinv[:n, :n] @ h) / -rho
        self.rinv[n, n] = 1.0 / rho
        np.conjugate(self.rinv[: n + 1, n], out=self.rinvh[n, : n + 1])
        self.weights = self._smallest(n + 1)
        return self._error()

    def _smallest(self, n: int) -> _Complex:
        """The right singular vector of R's least singular value, by inverse
        iteration from the last weights: x <- R^-1 R^-H x; from the SVD of R
        where R^-1 overflows (samples of wildly different sizes)."""
        rinv, rinvh = self.rinv[:n, :n], self.rinvh[:n, :n]
        x = self.weights_all[:n]
        if n == 1:
            x[0] = 1.0
        for _ in range(_INVERSE_STEPS):
            y = rinv @ (rinvh @ x)
            size = math.sqrt(np.vdot(y, y).real)
            if not (math.isfinite(size) and size > 0.0):
                try:
                    _, _, vh = np.linalg.svd(self.r[:n, :n])
                except np.linalg.LinAlgError:  # R not finite
                    break
                np.conjugate(vh[-1], out=x)
                break
            np.divide(y, size, out=x)
        return x

    def _error(self) -> float:
        """The largest error over the candidates (the chosen ones interpolated
        exactly) and the rows: the rows, never support points, say how well
        the fit describes F between its support points (an F that jumps
        between neighbouring samples is matched at the candidates by poles
        placed between them, and not at the rows)."""
        n = len(self.support)
        w = self.weights
        numerator = w[:, None] * self.at_support[:n]
        cauchy = self.cauchy[:, :n]
        at_candidates = (cauchy @ numerator) / (cauchy @ w)[:, None]
        at_candidates -= self.fc
        misfit = np.max(np.abs(at_candidates), axis=1)
        misfit[self.support] = -1.0
        error = float(np.max(misfit))
        if math.isnan(error):
            misfit[np.isnan(misfit)] = math.inf
            error = math.inf
        self.misfit = misfit
        rows = self.cauchy_rows[:, :n]
        at_rows = (rows @ numerator) / (rows @ w)[:, None]
        at_rows -= self.fr
        error = max(error, float(np.max(np.abs(at_rows), initial=0.0)))
        self.errors.append(error if math.isfinite(error) else math.inf)
        return self.errors[-1]

    def rational(self) -> Rational | None:
        """The best fit so far: its weights from the SVD of R (the Loewner
        matrix's triangle), each function's error over all of its samples."""
        n = self.best
        if n == 0:
            return None
        try:
            _, _, vh = np.linalg.svd(self.r[:n, :n])
        except np.linalg.LinAlgError:  # R not finite: samples too large to fit
            return None
        weights = np.conj(vh[-1])
        support = self.support[:n]
        values = self.values[self.candidate][support]
        fitted = Rational(self.zc[support].copy(), values, weights, np.zeros(values.shape[1]))
        with np.errstate(all="ignore"):
            misfit = np.abs(fitted(self.z) - self.values)
        misfit[~np.isfinite(misfit)] = np.inf
        with np.errstate(divide="ignore", invalid="ignore"):
            error = np.where(self.sizes > 0.0, np.max(misfit, axis=0) / self.sizes, 0.0)
        return Rational(fitted.support, values, weights, error, self.stalled)


def _compressed(values: _Complex) -> _Complex:
    """values (samples, functions) as a few random combinations of the
    columns that span every column to _SPAN of its largest sample (the
    columns themselves where that takes as many)."""
    width = values.shape[1]
    if width <= _COMPRESS_FROM:
        return values
    rng = np.random.default_rng(_COMPRESS_SEED)
    count = _COMBINATIONS
    while count < width:
        mix = rng.standard_normal((width, count)) + 1j * rng.standard_normal((width, count))
        combos = values @ mix
        basis, _ = np.linalg.qr(combos)
        left = values - basis @ (basis.conj().T @ values)
        if np.max(np.abs(left), initial=0.0) <= _SPAN:
            scaled: _Complex = combos / np.max(np.abs(combos), axis=0)
            return scaled
        count *= 2
    return values


def fit(
    z: _Complex, values: _Complex, rtol: float = FIT_RTOL, max_degree: int = MAX_DEGREE
) -> Rational | None:
    """The patient fit of samples values (one column per function) at the
    distinct points z, to rtol of each function's largest sample; None if
    there is nothing to fit."""
    fitter = Fitter(z, values, max_degree)
    fitter.run(rtol, patient=True)
    return fitter.rational()


def precise(
    z: _Complex, values: _Complex, rtol: float = FIT_RTOL, max_degree: int = MAX_DEGREE
) -> Rational | None:
    """The fit as AAA itself makes it: every sample but the support points a
    row of the least-squares problem, so that twice as many support points
    stand on the same samples as in the Fitter's, and poles beside a branch
    cut come out as well as the samples allow; the QR factors of the whole
    Loewner matrix formed again at every step, at O(m n^2) a step. For what
    the Fitter's fit leaves too rough."""
    values = np.asarray(values, dtype=np.complex128)
    values = values.reshape(z.size, -1) if values.ndim < 2 else values
    m = z.size
    sizes = np.max(np.abs(values), axis=0, initial=0.0) if m else np.zeros(values.shape[1])
    if m < _FEWEST_SAMPLES or not np.any(sizes > 0.0):
        return None
    with np.errstate(divide="ignore", invalid="ignore"):
        scaled = _compressed(np.where(sizes > 0.0, values / sizes, 0.0))
    limit = min(max_degree, m // 2)
    free = np.ones(m, dtype=bool)
    support: list[int] = []
    columns = np.zeros((m, limit), dtype=np.complex128)
    approx = np.broadcast_to(np.mean(scaled, axis=0), scaled.shape)
    best, best_error, best_weights, since_best = 0, math.inf, np.zeros(0, complex), 0
    with np.errstate(all="ignore"):
        while len(support) < limit:
            # The sample worst matched becomes a support point.
            misfit = np.max(np.abs(scaled - approx), axis=1)
            j = int(np.argmax(np.where(free, misfit, -1.0)))
            free[j] = False
            columns[:, len(support)] = 1.0 / (z - z[j])
            support.append(j)
            n = len(support)
            fj = scaled[support]
            cols = columns[free, :n]
            # The Loewner matrices on the free samples, one a function,
            # stacked; the weights minimise their norm: the right singular
            # vector of its least singular value, from the small triangle of
            # its QR factors. (Samples so large that the matrix overflows, or
            # one LAPACK cannot factor: no fit of more terms.)
            loewner = ((scaled[free, None, :] - fj[None, :, :]) * cols[:, :, None]).transpose(
                0, 2, 1
            )
            loewner = loewner.reshape(-1, n)
            if not np.all(np.isfinite(loewner)):
                break
            try:
                # (A short matrix goes to the SVD whole: the QR first only
                # pays where the rows far outnumber the columns.)
                small = loewner if loewner.shape[0] <= _DIRECT_SVD_ROWS else None
                if small is None:
                    small = np.linalg.qr(loewner, mode="r")
                _, _, vh = np.linalg.svd(small, full_matrices=False)
            except np.linalg.LinAlgError:
                break
            weights = np.conj(vh[-1])
            approx = scaled.copy()
            approx[free] = (cols @ (weights[:, None] * fj)) / (cols @ weights)[:, None]
            error = float(np.max(np.abs(scaled - approx)))
            if not error > best_error:
                best, best_error, best_weights, since_best = n, error, weights, 0
            else:
                since_best += 1
            if not error > rtol or since_best >= _STALL_STEPS:  # (a NaN stops it too)
                break
    if best == 0:
        return None
    kept = support[:best]
    fitted = Rational(z[kept].copy(), values[kept], best_weights, np.zeros(values.shape[1]))
    with np.errstate(all="ignore"):
        misfit = np.abs(fitted(z) - values)
    misfit[~np.isfinite(misfit)] = np.inf
    with np.errstate(divide="ignore", invalid="ignore"):
        error_of = np.where(sizes > 0.0, np.max(misfit, axis=0) / sizes, 0.0)
    stalled = since_best >= _STALL_STEPS
    return Rational(fitted.support, fitted.values, best_weights, error_of, stalled)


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

    def principal(self, s: npt.ArrayLike) -> _Complex:
        s = np.asarray(s, dtype=np.complex128)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            out = _principal(s, self.centre, self.moments)
            if not self.real:
                out = out + np.conj(_principal(np.conj(s), self.centre, self.moments))
        return out

    def inverse(self, t: npt.ArrayLike) -> _Floats:
        t = np.asarray(t, dtype=np.float64)
        with np.errstate(over="ignore", invalid="ignore"):
            value = np.exp(self.centre * t) * _taylor(self.moments, t)
        out: _Floats = value.real if self.real else 2.0 * value.real
        return out

    def __str__(self) -> str:
        return describe(self.centre, self.order, self.real)


def describe(centre: complex, order: int, real: bool) -> str:
    kind = {1: "pole", 2: "double pole", 3: "triple pole"}.get(order, f"pole of order {order}")
    where = f"{centre.real:.4g}" if real else f"{centre.real:.4g}±{abs(centre.imag):.4g}i"
    return f"{kind} at {where}"


def _taylor(coefficients: tuple[complex, ...], t: _Floats) -> npt.NDArray[np.complexfloating]:
    """sum_k a_k t^k/k!, by Horner: p_k = a_k + t/(k+1) p_(k+1)."""
    poly = np.zeros(t.shape, dtype=np.complex128)
    for k in reversed(range(len(coefficients))):
        poly = poly * t / (k + 1) + coefficients[k]
    return poly


def _principal(s: _Complex, c: complex, moments: tuple[complex, ...]) -> _Complex:
    inv = 1.0 / (s - c)
    out = np.zeros(s.shape, dtype=np.complex128)
    for a in reversed(moments):
        out = (out + a) * inv
    return out


@dataclass(frozen=True)
class Terms:
    """The poles of a fit as terms, one of each conjugate pair, with each
    function's principal part there: moments[p, k, c] is a_k of term p for
    function c (real for a real term; zero past the term's order)."""

    centres: _Complex
    orders: npt.NDArray[np.int64]
    real: npt.NDArray[np.bool_]
    moments: _Complex

    @property
    def count(self) -> int:
        return int(self.centres.size)

    def select(self, which: npt.ArrayLike) -> Terms:
        which = np.asarray(which)
        return Terms(self.centres[which], self.orders[which], self.real[which], self.moments[which])

    def term(self, p: int, c: int = 0) -> PoleTerm:
        moments = tuple(complex(a) for a in self.moments[p, : self.orders[p], c])
        return PoleTerm(complex(self.centres[p]), moments, bool(self.real[p]))

    def columns(self) -> list[slice]:
        """Each term's columns among shapes()'s."""
        widths = self.orders * np.where(self.real, 1, 2)
        ends = np.cumsum(widths)
        return [slice(int(e - w), int(e)) for e, w in zip(ends, widths)]

    def shapes(self, points: npt.ArrayLike) -> _Complex:
        """The terms' shapes at the points (the compiled module's
        _pole_shapes): each principal part is a real combination of its
        term's shapes, with the coefficients of coefficients()."""
        shapes: _Complex = _vexa._pole_shapes(
            np.asarray(points, dtype=np.complex128).reshape(-1),
            self.centres,
            self.orders.astype(np.int32),
            self.real,
        )
        return shapes

    def coefficients(self) -> _Floats:
        """(shapes, P, functions): the real coefficients of each term's
        principal part on the shapes (zero outside its own columns)."""
        columns = self.columns()
        width = self.moments.shape[2]
        out = np.zeros((columns[-1].stop if columns else 0, self.count, width))
        for p, cols in enumerate(columns):
            a = self.moments[p, : self.orders[p]]
            if self.real[p]:
                out[cols, p] = a.real
            else:
                out[cols.start : cols.stop : 2, p] = a.real
                out[cols.start + 1 : cols.stop : 2, p] = a.imag
        return out

    def inverses(self, t: npt.ArrayLike) -> _Floats:
        """(times, P, functions): each term's exact inverse at the times."""
        value = self._series(t, self.centres, self.moments)
        out: _Floats = np.where(self.real[None, :, None], 1.0, 2.0) * value.real
        return out

    def envelopes(self, t: npt.ArrayLike) -> _Floats:
        """(times, P, functions): a bound on |inverse|, sum_k |a_k| t^k/k!
        e^(Re(c) t), twice if paired."""
        value = self._series(t, self.centres.real, np.abs(self.moments))
        out: _Floats = np.where(self.real[None, :, None], 1.0, 2.0) * value.real
        return out

    def _series(
        self,
        t: npt.ArrayLike,
        centres: npt.NDArray[np.number[Any]],
        moments: npt.NDArray[np.number[Any]],
    ) -> _Complex:
        """(times, P, functions): e^(c t) sum_k a_k t^k/k! for the centres
        and moments given."""
        t = np.asarray(t, dtype=np.float64).reshape(-1)
        top = int(np.max(self.orders, initial=1))
        with np.errstate(over="ignore", invalid="ignore"):
            powers = np.ones((t.size, top))
            for k in range(1, top):
                powers[:, k] = powers[:, k - 1] * t / k
            grow = np.exp(t[:, None] * centres)
            out: _Complex = grow[:, :, None] * np.einsum("tk,pkc->tpc", powers, moments)
        return out


def terms(fit: Rational, samples: _Complex, sizes: _Floats) -> Terms:
    """The fit's poles as terms: clusters taken whole, one of each conjugate
    pair. samples are the points fitted, sizes each function's largest |F|
    there (which tell a pole of F from a copy of a pole of higher order)."""
    poles = fit.poles()
    width = fit.width
    if poles.size == 0:
        return Terms(
            np.zeros(0, complex),
            np.zeros(0, np.int64),
            np.zeros(0, bool),
            np.zeros((0, 1, width), complex),
        )
    polished, residues = fit.polish(poles)
    ok = np.isfinite(polished) & np.isfinite(residues).all(axis=1)
    polished, residues, poles = polished[ok], residues[ok], poles[ok]
    label = _clusters(poles, residues, samples, sizes)
    groups, first, count = np.unique(label, return_index=True, return_counts=True)
    # The simple poles, all at once: on the real axis where the fit placed
    # them near enough to it (the fit is not exactly symmetric, and may give
    # a real pole a little off the axis without its mirror), one of each
    # conjugate pair (the upper).
    single = first[count == 1]
    centres = polished[single]
    on_axis = np.abs(centres.imag) <= _REAL_AXIS * (1.0 + np.abs(centres))
    upper = on_axis | (centres.imag > 0.0)
    single, centres, on_axis = single[upper], centres[upper], on_axis[upper]
    moments = residues[single][:, None, :]
    centres = np.where(on_axis, centres.real + 0j, centres)
    moments = np.where(on_axis[:, None, None], moments.real + 0j, moments)
    found = [(complex(c), 1, bool(r), m) for c, r, m in zip(centres, on_axis, moments)]
    # The clusters, each on its own: its centre and spread, and its
    # principal part from contour integrals around it.
    for group in groups[count > 1]:
        members = np.nonzero(label == group)[0]
        centre = complex(np.mean(poles[members]))
        spread = float(np.max(np.abs(poles[members] - centre)))
        real = abs(centre.imag) <= spread + _REAL_AXIS * (1.0 + abs(centre))
        if not real and centre.imag < 0.0:
            continue  # the conjugate of a cluster in the upper half-plane
        others = np.concatenate([np.delete(poles, members), samples])
        a = _cluster_moments(fit, centre, spread, others, members.size)
        if a is None:
            continue
        if real:
            centre, a = complex(centre.real), a.real.astype(np.complex128)
        found.append((centre, members.size, real, a))
    top = max((order for _, order, _, _ in found), default=1)
    packed = np.zeros((len(found), top, width), dtype=np.complex128)
    for p, (_, order, _, a) in enumerate(found):
        packed[p, :order] = a
    return Terms(
        np.asarray([c for c, _, _, _ in found], dtype=np.complex128),
        np.asarray([order for _, order, _, _ in found], dtype=np.int64),
        np.asarray([r for _, _, r, _ in found], dtype=bool),
        packed,
    )


def _clusters(
    poles: _Complex, residues: _Complex, samples: _Complex, sizes: _Floats
) -> npt.NDArray[np.int64]:
    """A label per pole; poles with one label are one pole of higher order:
    those within _CLUSTER_GAP of each other, and those whose residues no pole
    of F could have (its part at the nearest sample above _IMPLAUSIBLE times
    F's size there) within _CLUSTER_REACH of each other's distance to the
    samples."""
    n = poles.size
    label = np.arange(n)
    if n < 2:
        return label
    gaps = np.abs(poles[:, None] - poles[None, :])
    close = gaps <= _CLUSTER_GAP * (1.0 + np.abs(poles))[:, None]
    with np.errstate(divide="ignore", invalid="ignore"):
        part = np.max(np.abs(residues) / np.where(sizes > 0.0, sizes, np.inf), axis=1)
    if samples.size:
        near = np.min(np.abs(poles[:, None] - samples[None, :]), axis=1)
        with np.errstate(divide="ignore", invalid="ignore"):
            implausible = ~(part / near <= _IMPLAUSIBLE)
        if np.count_nonzero(implausible) > 1:
            reach = _CLUSTER_REACH * np.minimum(near[:, None], near[None, :])
            close |= implausible[:, None] & implausible[None, :] & (gaps <= reach)
    pairs = np.nonzero(np.triu(close, 1))
    for i, j in zip(*pairs):
        old, new = label[j], label[i]
        label[label == old] = new
    return label


def _cluster_moments(
    fit: Rational, centre: complex, spread: float, others: _Complex, order: int
) -> _Complex | None:
    """a_k = (1/2 pi i) of the integral of r(z) (z - c)^k around a circle
    between the cluster and every other pole and sample, for each function
    (None if no circle fits): off the samples and away from the poles, r is
    F's continuation only between the samples and the poles they enclose (a
    circle that reaches past the nearest samples meets r where it was never
    fitted: the order 8 pole of 1/s^8, samples 0.1 from it, came out with
    moments 3e-7 off on a circle of radius 5, 1e-13 on one of 0.05)."""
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
        # A pole of high order whose copies spread nearly to the samples
        # (eps^(1/12) is 0.05: the copies of 1/s^12 lie at 0.4 of the way to
        # samples 0.1 from it): the circle halfway between the two, where
        # the trapezoid rule still converges as (spread/radius)^K.
        radius = 0.5 * (spread + outer)
        if radius <= _TIGHT_CLEARANCE * spread:
            return None
    u = radius * np.exp(2j * np.pi * (np.arange(_CIRCLE_POINTS) + 0.5) / _CIRCLE_POINTS)
    r = fit(centre + u)
    if not np.isfinite(r).all():
        return None
    powers = u[:, None] ** (np.arange(order) + 1)
    moments: _Complex = (powers.T @ r) / _CIRCLE_POINTS
    return moments
