"""A declared delay: F = e^(-s tau) G(s), G given, f(t) = g(t - tau).

The factor e^(-s tau) is what no contour can follow: on a contour's left
part it grows like e^(|Re s| tau), and f jumps or starts at t = tau, which
no smooth rule resolves. Declared, it costs nothing: G is inverted at the
shifted times t - tau, by the same rules and the same audit as any F
(Hyperbola's windows are formed over the shifted times), f = 0 before tau,
and at t = tau f is the mean of its one-sided limits, g(0+)/2 (g(0+) by the
initial-value theorem, from G on the real axis, in the same call).

tau may be an array broadcast against G's components, component k delayed
by tau_k: a sum of delayed terms in one call. The shifted times of every
distinct delay form one set of times (each shared value once), inverted in
one call of G for every component; each component takes its own.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from vexa import _methods

# An undeclared delay, as the samples show it: log|F(z)| fitted by
#   b + a log|z| - c Re sqrt(z) - tau Re z
# (a power, a diffusion factor e^(-c sqrt(s)), the delay) over the outer
# half of the call's samples (|z| above the median), where a rational or
# algebraic F is near its power law and the factor e^(-s tau) is largest.
# A delay is seen where tau > 0 accounts for at least _DELAY_NATS over the
# samples, explains a root-mean-square _DELAY_EXPLAINED nats of log|F| and
# halves the fit's residual. Measured on each method's points (Talbot,
# de Hoog and Hyperbola at their defaults, at N = 16 and 80, Talbot N = 20,
# de Hoog M = 10): the pairs of tests/pairs.py and the sixteen
# Davies-Martin functions, none delayed, explain at most 0.40 nats;
# e^(-s) G(s) for seven G (rational, diffusion, a telegraph line, a sine
# over 0.5-40) at least 0.74, with at least 9 nats and residuals at most
# 0.37 of the fit without tau.
_DELAY_NATS = 4.0
_DELAY_EXPLAINED = 0.55
_DELAY_RESIDUAL = 0.5
# The samples the fit takes at most (evenly strided): the delay shows in all.
_DELAY_SAMPLES = 2048
# The least samples a fit of four coefficients is made from.
_DELAY_LEAST = 8


def checked(delay: Any) -> np.ndarray | None:
    """delay as float64, refused where it is no delay: a bool, not a real
    number, negative, infinite or NaN."""
    if delay is None:
        return None
    raw = np.asarray(delay)
    if raw.dtype.kind not in "iuf" or isinstance(delay, (bool, np.bool_)):
        raise TypeError(f"delay must be a real number >= 0 or an array of them; got {delay!r}")
    tau = raw.astype(np.float64)
    bad = ~(np.isfinite(tau) & (tau >= 0.0))
    if bad.any():
        raise ValueError(f"delay must be finite and >= 0; got delay={float(tau[bad][0])!r}")
    return tau


def shifted(times: np.ndarray, tau: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The times to invert G at (sorted, each once; NaN for the NaN times),
    and per (time, distinct delay) the row of its shifted time among them
    (-1 before the delay); the distinct delays."""
    distinct = np.unique(tau)
    u = times[:, None] - distinct[None, :]
    at = np.isnan(u) | (u >= 0.0)
    rows = np.unique(u[at])
    index = np.full(u.shape, -1, dtype=np.int64)
    index[at] = np.searchsorted(rows, u[at])
    # (np.unique keeps one NaN, last; searchsorted puts every NaN there.)
    return rows, index, distinct


def per_component(tau: np.ndarray, distinct: np.ndarray, components: tuple[int, ...]) -> np.ndarray:
    """Per component (flat), which distinct delay is its own: tau broadcast
    against the components G gave."""
    try:
        each = np.broadcast_to(tau, components)
    except ValueError:
        raise ValueError(
            f"delay of shape {tau.shape} does not broadcast against the components of "
            f"F's answer, of shape {components}"
        ) from None
    return np.asarray(np.searchsorted(distinct, each.reshape(-1)))


def wanted(index: np.ndarray, own: np.ndarray, rows: np.ndarray, keep: np.ndarray) -> np.ndarray:
    """Per (row among keep, component), whether a time takes that row's
    result for that component."""
    taken = np.zeros((rows.size, own.size), dtype=bool)
    for j in range(index.shape[1]):
        at = index[:, j][index[:, j] >= 0]
        taken[np.ix_(at, own == j)] = True
    return np.asarray(taken[keep])


def gathered(
    index: np.ndarray,
    own: np.ndarray,
    times: np.ndarray,
    distinct: np.ndarray,
    rows: np.ndarray,
    f: np.ndarray,
    err: np.ndarray,
    least: np.ndarray,
    labels: np.ndarray,
) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """Per (time, component), G's result at its shifted time: 0 (exactly,
    estimate 0) before the delay, half of g(0+) at it; f, err, least, the
    labels and where the value is a limit at t = tau (each (times, width))."""
    width = own.size
    if not rows.size:
        # (Every time before its delay: nothing was inverted.)
        rows, f, err, least = (
            np.zeros(1),
            np.zeros((1, width)),
            np.zeros((1, width)),
            np.zeros((1, width)),
        )
        labels = np.zeros((1, width), dtype=np.int8)
    row = index[:, own]  # (times, width)
    before = row < 0
    take = np.where(before, 0, row)
    cols = np.broadcast_to(np.arange(width), row.shape)
    out_f = np.where(before, 0.0, f[take, cols])
    out_err = np.where(before, 0.0, err[take, cols])
    out_least = np.where(before, 0.0, least[take, cols])
    out_labels = np.where(before, _methods.DELAY_LABEL, labels[take, cols]).astype(np.int8)
    # At t = tau (a delay > 0), the mean of f(tau-) = 0 and f(tau+) = g(0+).
    with np.errstate(invalid="ignore"):
        jump = ~before & (rows[take] == 0.0) & (distinct[own] > 0.0)[None, :]
        on_axis = ~before & (rows[take] == 0.0) & ~np.isnan(times)[:, None]
    out_f = np.where(jump, out_f / 2, out_f)
    out_err = np.where(jump, out_err / 2, out_err)
    out_least = np.where(jump, out_least / 2, out_least)
    return out_f, out_err, out_least, out_labels, on_axis


def seen(points: np.ndarray, values: np.ndarray) -> np.ndarray:
    """Per component (values: (points, components)), the delay tau that
    F's samples show (F ~ e^(-s tau) G(s)), or NaN where they show none."""
    width = values.shape[1]
    out = np.full(width, np.nan)
    stride = max(points.size // _DELAY_SAMPLES, 1)
    z, v = points[::stride], values[::stride]
    with np.errstate(all="ignore"):
        size = np.abs(v)
        usable = np.isfinite(size) & (size > 0.0) & np.isfinite(z)[:, None]
        # The components usable at every sample share one fit (one least
        # squares with a right-hand side each: a field of hundreds costs
        # about one); the others are fitted one by one on their own samples.
        whole = usable.all(axis=0)
        if whole.any():
            out[whole] = _fitted(z, np.log(size[:, whole]))
        for c in np.nonzero(~whole)[0]:
            ok = usable[:, c]
            out[c] = _fitted(z[ok], np.log(size[ok, c])[:, None])[0]
    return out


def _fitted(z: np.ndarray, y: np.ndarray) -> np.ndarray:
    """Per column of y (log|F| at the points z), the delay the fit shows, or
    NaN."""
    out = np.full(y.shape[1], np.nan)
    if z.size < _DELAY_LEAST:
        return out
    radius = np.abs(z)
    # (The outer half: |z| at least the median, by a partial sort.)
    outer = radius >= np.partition(radius, radius.size // 2)[radius.size // 2]
    z, y, radius = z[outer], y[outer], radius[outer]
    real = z.real
    spread = float(real.max() - real.min()) if z.size else 0.0
    if z.size < _DELAY_LEAST or not spread > 0.0:
        return out
    columns = np.stack([np.ones(z.size), np.log(radius), np.sqrt(z).real, -real], axis=1)
    # (Each column at unit size, for the conditioning; tau's scaled back.)
    unit = np.abs(columns).max(axis=0)
    finite = np.isfinite(y).all(axis=0)
    if not (np.isfinite(unit).all() and (unit > 0.0).all() and finite.any()):
        return out
    columns /= unit
    y = y[:, finite]
    # The normal equations of four unit columns (the fit needs tau to a few
    # digits, not to rounding), and the residuals from them: |y|^2 - c.m.
    gram, moments = columns.T @ columns, columns.T @ y
    try:
        c0 = np.linalg.solve(gram[:3, :3], moments[:3])
        c1 = np.linalg.solve(gram, moments)
    except np.linalg.LinAlgError:
        return out
    total = np.einsum("ij,ij->j", y, y)
    rss0 = np.maximum(total - np.einsum("ij,ij->j", c0, moments[:3]), 0.0)
    rss1 = np.maximum(total - np.einsum("ij,ij->j", c1, moments), 0.0)
    tau = c1[-1] / unit[-1]
    delayed = (
        (tau * spread >= _DELAY_NATS)
        & (rss0 - rss1 >= _DELAY_EXPLAINED**2 * z.size)
        & (rss1 <= _DELAY_RESIDUAL**2 * rss0)
    )
    out[np.nonzero(finite)[0]] = np.where(delayed, tau, np.nan)
    return out
