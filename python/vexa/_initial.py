"""f(0+), the initial value, from F on the real axis.

By the initial-value theorem f(0+) = lim s F(s) as s -> +inf along the real
axis. For the transforms met in practice s F(s) has an expansion in powers
of s^(-1/2) there (integer powers for rational F and for J0's 1/sqrt(s^2+1),
half-integer ones for diffusion: e^(-sqrt s) is smaller than any of them), so
g(s) = s F(s) at s = 4^k, k = 0, 1, ..., is a polynomial in h = s^(-1/2) =
2^(-k) plus a remainder, and Richardson's extrapolation to h = 0 takes the
terms h, h^2, ... out one after another. Of its table, the entry whose
neighbours agree best is the value, and their disagreement its estimate.

Where s F(s) grows without settling (1/sqrt(s): f(0+) is infinite), the
value is that infinity; where it neither settles nor grows (F oscillating
along the axis), it is NaN. Both come with an infinite estimate.
"""

from __future__ import annotations

import numpy as np

_EPS = float(np.finfo(np.float64).eps)

# s = _BASE^k for k = 0 .. _LEVELS - 1: from 1, where F is whatever it is,
# to 7e13, far past the scale of any F whose f changes on times of 1e-7 and
# up. (h = s^(-1/2) halves from level to level.)
_BASE = 4.0
_LEVELS = 24
# Columns of the Richardson table: h^1 .. h^_ORDER eliminated.
_ORDER = 8
# An entry's estimate is no less than this many ulp of the values of s F(s)
# that went into it (their rounding, and that of the table's few operations).
_FLOOR_ULPS = 64.0
# A value has digits to show where its estimate is at most this much of it,
# or (a limit of zero, reached to rounding) this much of s F(s)'s size.
_DIGITS = 1e-3
_ZERO_LIMIT = 1e-12
# The estimate returned: this many times the neighbours' disagreement (the
# two agree with each other better than either with the limit where the
# next term is of the same sign in both).
_MARGIN = 4.0
# Growth is judged on the last _TAIL levels: steps of one sign, each at
# least _STEADY of the one before.
_TAIL = 8
_STEADY = 0.9


def points() -> np.ndarray:
    """The points of the real axis at which F is needed."""
    return np.asarray(_BASE ** np.arange(_LEVELS))


def limit(s: np.ndarray, values: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """lim s F(s), its estimate, and the size of s F(s) along the axis (the
    scale of f near 0, for a limit of zero), from F at points() (values of
    shape (_LEVELS,) + K; each result has shape K)."""
    with np.errstate(invalid="ignore", over="ignore"):
        g = (s.reshape((-1,) + (1,) * (values.ndim - 1)) * values).real.astype(np.float64)
    K = g.shape[1:]
    g = g.reshape(_LEVELS, -1)
    value = np.full(g.shape[1], np.nan)
    err = np.full(g.shape[1], np.inf)
    for c in range(g.shape[1]):
        value[c], err[c] = _extrapolate(g[:, c])
    with np.errstate(invalid="ignore"):
        size = np.max(np.where(np.isfinite(g), np.abs(g), 0.0), axis=0)
    return value.reshape(K), err.reshape(K), size.reshape(K)


def _extrapolate(g: np.ndarray) -> tuple[float, float]:
    finite = np.isfinite(g)
    if not finite[-1]:
        # Overflow at large s: s F(s) grows past every bound.
        return (float(g[-1]) if np.isinf(g[-1]) else np.nan), np.inf
    # A pole of F on the real axis (growing f) may sit among the first
    # points: the levels past the last value that is not finite remain.
    g = g[int(np.nonzero(~finite)[0][-1]) + 1 :] if not finite.all() else g
    if g.size < _ORDER + 2:
        return np.nan, np.inf
    if _grows(g):
        return float(np.sign(g[-1])) * np.inf, np.inf
    table = np.zeros((g.size, _ORDER + 1))
    table[:, 0] = g
    best, best_err = np.nan, np.inf
    for i in range(1, g.size):
        for j in range(1, min(i, _ORDER) + 1):
            table[i, j] = table[i, j - 1] + (table[i, j - 1] - table[i - 1, j - 1]) / (2.0**j - 1.0)
            if j < i:
                # The entry's disagreement with its two neighbours (the
                # same order a level down, one order less at this level),
                # and no less than the rounding of the values of s F(s)
                # that went into it and of the table's few operations.
                floor = _FLOOR_ULPS * _EPS * float(np.max(np.abs(g[i - j - 1 : i + 1])))
                e = max(
                    abs(table[i, j] - table[i - 1, j]),
                    abs(table[i, j] - table[i, j - 1]),
                    floor,
                )
                if e < best_err:
                    best, best_err = float(table[i, j]), e
    # An extrapolation without three digits to show (s F(s) oscillating
    # along the axis, or creeping towards its limit as 1/log s) is no value;
    # a limit of zero, reached to rounding, is one.
    if not best_err <= _DIGITS * abs(best) and not best_err <= _ZERO_LIMIT * float(
        np.max(np.abs(g))
    ):
        return np.nan, np.inf
    return best, _MARGIN * best_err


def _grows(g: np.ndarray) -> bool:
    """s F(s) steadily away from every limit over the last levels: moving
    away from zero, each step at least as large as the one before (within
    _STEADY: a constant step is log s growth, a growing one a power of s).
    Steps towards zero, however slowly they shrink, have a limit between
    (s^-0.01 falls to 0, 1 + s^-0.02 to 1): the table decides it or says
    that it cannot."""
    tail = g[-_TAIL:]
    steps = np.diff(tail)
    if not (np.all(steps > 0) or np.all(steps < 0)):
        return False
    if not np.all(np.sign(steps) == np.sign(tail[1:])):
        return False
    ratios = np.abs(steps[1:]) / np.abs(steps[:-1])
    return bool(np.all(ratios >= _STEADY))
