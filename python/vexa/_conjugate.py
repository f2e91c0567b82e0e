"""Complex f, and an F whose f is not real.

Every method takes F(conj s) = conj F(s), which holds exactly when f is
real, and uses it: Re of the contour's sum, or half the contour. Any F
splits into two transforms that have it,

    F_e(s) = (F(s) + conj F(conj s)) / 2,    F_o(s) = (F(s) - conj F(conj s)) / (2i),

the transforms of Re f and Im f, with F = F_e + i F_o. From F at the points
and at their conjugates (one batch), every method inverts both as it is,
each part with its own estimate and its own poles: a pole p of F is a pole
of both parts at p and at conj p. Points on the real axis are their own
conjugates (Stehfest's, f(0+)'s), where F_e = Re F and F_o = Im F, and a
conjugate the batch already holds (Talbot's contour is symmetric) is not
evaluated twice. A part no larger than the rounding of the other (a real F
given real=False) is zero.

With f taken as real (the default), the first batch is checked: F at the
conjugate pairs it holds, or at one pair added to it, must agree with its
conjugate to far better than any tolerance (_ASYMMETRY of |F|, some 2^22
ulp: a real model computed in double agrees there to its last few digits),
or the call is refused: half a contour of an F without the symmetry gives
neither Re f nor f.
"""

from __future__ import annotations

import dataclasses
from typing import Any, Callable

import numpy as np

from vexa._results import Results, rows

# F(conj s) and conj F(s) of a real f differ by rounding only: a few ulp of
# the arithmetic that computed them, or the last digits of a model solved
# in the Laplace domain. A complex f's F differs there by about the size of
# Im f relative to f: an imaginary part below this is below the tolerances
# of auto (1e-8 by default) and of the warning (three digits).
_ASYMMETRY = 2.0**-30
# The bar at least this many units of F's own rounding (an F in single
# precision: 2^-16 of |F|), and double's unit where F answers other numbers.
_ROUNDING_MARGIN = 2.0**8
_DOUBLE_EPS = 2.0**-52
# Two points this close, relative to their size (some 16 ulp), are one
# point for F: nodes meant as mirror images, apart by the rounding of their
# construction.
_SAME = 2.0**-48
# Where, about the place its conjugate would take in the sorted points, a
# point's mirror is looked for.
_NEIGHBOURS = (-2, -1, 0, 1)
# The points of a first batch among which conjugate pairs are looked for
# (five times of Talbot's default 50 nodes), and the pairs checked at most.
_PROBE = 256
_PROBE_PAIRS = 8


def _conjugates(s: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """For each point, where its conjugate is among the points (-1 where it
    is not), and the conjugates missing, once each (sorted).

    A point within _SAME of the conjugate counts as it: a contour's nodes
    mirror each other up to the rounding of their angles (Talbot's do), and
    F there differs from F at the exact conjugate by the rounding of the
    point itself."""
    conj = s.conj()
    if not s.size:
        return np.zeros(0, dtype=np.int64), conj
    order = np.argsort(s, kind="stable")
    ordered = s[order]
    # In the points' order (real part, then imaginary), the mirror of a
    # point is beside where its conjugate would go, or one further: the
    # point itself, of the same real part, may lie between.
    at = np.searchsorted(ordered, conj)
    near = np.zeros(s.size, dtype=np.int64)
    gap = np.full(s.size, np.inf)
    for step in _NEIGHBOURS:
        k = np.clip(at + step, 0, s.size - 1)
        d = np.abs(ordered[k] - conj)
        closer = d < gap
        near, gap = np.where(closer, k, near), np.where(closer, d, gap)
    held = gap <= _SAME * np.abs(conj)
    index = np.where(held, order[near], -1)
    return index, np.unique(conj[~held])


class Parts:
    """F as its two conjugate-symmetric parts: a call at points s answers
    (n,) + K + (2,), F_e and F_o as the last axis, from one call of F at the
    points and at the conjugates the batch does not hold."""

    def __init__(self, Fs: Callable[..., Any]) -> None:
        self.Fs = Fs

    def __call__(self, s: Any) -> np.ndarray:
        s = np.asarray(s).reshape(-1)
        n = s.size
        if s.dtype.kind == "f":
            values = rows(self.Fs(s), n, real=False)
            kind = _precision(values.dtype)
            values = values.astype(np.complex128, copy=False)
            return np.stack([values.real, values.imag], axis=-1).astype(kind)
        index, missing = _conjugates(s)
        values = rows(self.Fs(np.concatenate([s, missing])), n + missing.size, real=False)
        bar, kind = _bar(values.dtype), _precision(values.dtype)
        values = values.astype(np.complex128, copy=False)
        # Where the conjugate is not held, it is among the missing.
        slots = np.flatnonzero(index < 0)
        where = index.copy()
        where[slots] = n + np.searchsorted(missing, s[slots].conj())
        mirror = values[where].conj()
        even = (values[:n] + mirror) / 2
        odd = (values[:n] - mirror) / 2j
        parts = np.stack([_rounding_off(even, odd, bar), _rounding_off(odd, even, bar)], axis=-1)
        # (In F's own precision: the estimates charge its rounding.)
        return parts.astype(np.result_type(kind, np.complex64))


def _precision(dtype: np.dtype[Any]) -> type[np.floating[Any]]:
    """The real type of F's answer: float32 for single precision, else float64."""
    return np.float32 if dtype in (np.float32, np.complex64) else np.float64


def _bar(dtype: np.dtype[Any]) -> float:
    """How far F(conj s) may be from conj F(s), relative to |F|, for a real
    f: _ASYMMETRY, or more where F answers in a precision whose rounding is
    larger (an F in single precision differs there by some 2^-24 of each
    value)."""
    rounding = float(np.finfo(dtype).eps) if dtype.kind in "fc" else _DOUBLE_EPS
    return max(_ASYMMETRY, _ROUNDING_MARGIN * rounding)


def _rounding_off(part: np.ndarray, other: np.ndarray, bar: float) -> np.ndarray:
    """The part, or zero in each component where it is at every point no more
    than the rounding of the other (what a real call would take as real).

    Such a part is noise, the last digits of F at s and conj s: no rational
    function fits it, and the fit of the poles, made for all the components
    at once, would lose the other part's poles to it (a real F's f came out
    6e-2 off beside such a part, 2e-13 alone)."""
    with np.errstate(invalid="ignore"):
        noise = np.abs(part) <= bar * np.abs(other)
    rounding = noise.all(axis=0) if part.size else np.zeros(part.shape[1:], dtype=bool)
    return np.where(rounding, 0.0, part) if rounding.any() else part


class Symmetric:
    """F, with its first batch checked for F(conj s) = conj F(s); the
    batches after it pass as they are."""

    def __init__(self, Fs: Callable[..., Any]) -> None:
        self.Fs = Fs
        self.checked = False

    def __call__(self, s: Any) -> Any:
        if self.checked or not np.size(s):
            return self.Fs(s)
        self.checked = True
        s = np.asarray(s)
        flat = s.reshape(-1)
        n = flat.size
        if flat.dtype.kind == "c":
            # A few points off the axis among the first (a contour that
            # holds both halves holds them in each time's group) and their
            # mirrors among the first points, if there.
            head = flat[:_PROBE]
            off_head = np.flatnonzero(head.imag != 0)
            probe = off_head[:: max(off_head.size // _PROBE_PAIRS, 1)][:_PROBE_PAIRS]
            gaps = np.abs(head[None, :] - head[probe].conj()[:, None])
            mirror = np.argmin(gaps, axis=1)
            held = gaps[np.arange(probe.size), mirror] <= _SAME * np.abs(head[probe])
            pairs, mirror = probe[held], mirror[held]
            if pairs.size:
                answer = self.Fs(s)
                values = rows(answer, n, real=False)
                _check(head[pairs], values[pairs], head[mirror], values[mirror])
                return answer
            off = np.flatnonzero(flat.imag != 0)
            if off.size:
                # No pair held: one added, the conjugate of the point nearest
                # the origin (where F is least likely to have decayed below
                # its rounding), and taken off the answer again.
                near = off[int(np.argmin(np.abs(flat[off])))]
                values = rows(self.Fs(np.append(flat, flat[near].conj())), n + 1, real=False)
                _check(flat[[near]], values[[near]], flat[[near]].conj(), values[[n]])
                return values[:n]
        # Points on the real axis, their own conjugates: F real there.
        answer = self.Fs(s)
        if not np.iscomplexobj(answer):
            return answer
        values = rows(answer, n, real=False)
        _check(flat, values, flat, values)
        # (Stehfest's points take real values: the rounding goes.)
        return values.real if flat.dtype.kind == "f" else answer


def _check(s: np.ndarray, at: np.ndarray, conj_s: np.ndarray, at_conj: np.ndarray) -> None:
    """Refuses an F whose values at the conjugate points are not the
    conjugates of its values."""
    bar = _bar(np.asarray(at).dtype)
    at = np.asarray(at, dtype=np.complex128).reshape(s.size, -1)
    at_conj = np.asarray(at_conj, dtype=np.complex128).reshape(s.size, -1)
    with np.errstate(invalid="ignore", over="ignore"):
        gap = np.abs(at_conj - at.conj())
        size = np.maximum(np.abs(at), np.abs(at_conj))
        bad = np.isfinite(gap) & (gap > bar * size)
    if not bad.any():
        return
    i, c = np.unravel_index(int(np.argmax(bad)), bad.shape)
    where = f" (component {c})" if at.shape[1] > 1 else ""
    raise ValueError(
        f"F(conj(s)) is not conj(F(s)){where}: F({s[i]:.6g}) = {at[i, c]:.6g} but "
        f"F({conj_s[i]:.6g}) = {at_conj[i, c]:.6g}, so f is not real; pass real=False "
        f"to invert it as a complex f (for a real f whose F is that noisy, take the real part)"
    )


def _joined(re: np.ndarray, im: np.ndarray) -> np.ndarray:
    # (re + 1j * im would turn an infinite part into NaN in the other.)
    out = np.empty(re.shape, dtype=np.complex128)
    out.real, out.imag = re, im
    return out


def folded(
    f: np.ndarray, err: np.ndarray, results: Results, labels: np.ndarray
) -> tuple[np.ndarray, np.ndarray, Results, np.ndarray]:
    """The parts' results as complex f: f = f_e + i f_o, its estimate the
    size of the two parts' (hypot), per result the method of the part with
    the larger estimate; the table of results as the caller sees them."""
    if results.components[-1:] != (2,):
        # (No point was evaluated, as for no times: no parts to join.)
        table = dataclasses.replace(results, f=results.f.astype(np.complex128))
        return f.astype(np.complex128), err, table, labels
    te = results.err
    table = Results(
        results.times,
        _joined(results.f[:, 0::2], results.f[:, 1::2]),
        np.hypot(te[:, 0::2], te[:, 1::2]),
        results.components[:-1],
        np.hypot(results.least[:, 0::2], results.least[:, 1::2]),
        results.at_zero[:, 0::2],
    )
    worse = te[:, 1::2] > te[:, 0::2]
    kept = np.where(worse, labels[:, 1::2], labels[:, 0::2])
    return _joined(f[..., 0], f[..., 1]), np.hypot(err[..., 0], err[..., 1]), table, kept
