"""The warning of a call whose estimates say that results cannot be trusted,
and the advice that comes with it.

A (time, component) result is poor where its estimate exceeds its
tolerance (three correct digits, unless a tolerance was given), each
component on its own scale; it has no estimate where the estimate or the
result is not finite. f(0+) at t = 0 is told apart: there the value comes
from the initial-value theorem, and where it is not finite the limit has
none. One warning per call, which counts the kinds apart.
"""

from __future__ import annotations

import warnings
from typing import Any

import numpy as np

from vexa import _methods
from vexa._audit import Poles
from vexa._results import THREE_DIGITS, Results, Tolerance, scale

# The poles the advice lists at most.
_LISTED_POLES = 3
# The least scale a relative error is taken against.
_TINY = 1e-300
# A pole's real part counts as right of the imaginary axis above this much
# of its size (a fitted pole on the axis comes out a rounding either side).
_RIGHT_OF_AXIS = 1e-8


class AccuracyWarning(UserWarning):
    """The error estimate says that a result has fewer than three correct digits.

    ``vexa.invert`` warns once per call: how many results miss the tolerance
    (or three digits), how many have no estimate, the worst, and what usually
    helps. Turn it into an error where a result must be trusted:

    Examples
    --------
    >>> import warnings
    >>> import numpy as np
    >>> import vexa
    >>> with warnings.catch_warnings():
    ...     warnings.simplefilter("error", vexa.AccuracyWarning)
    ...     try:
    ...         vexa.invert(lambda s: 1 / (s * s + 1), np.linspace(1, 10, 10), "stehfest")
    ...     except vexa.AccuracyWarning as warned:
    ...         print(str(warned).split(";")[0])
    the error estimate says fewer than three correct digits at 9 of 10 time(s)
    """


def warn_if_inaccurate(
    results: Results,
    threshold: Tolerance | None,
    inverter: Any | None,
    poles: Poles | None,
    subtract: bool,
    nan_points: tuple[int, int, complex] | None = None,
) -> None:
    """Warns of the results whose estimate misses the tolerance (three
    correct digits unless one is given), or that have none; f(0+) at t = 0
    apart. inverter is the method object (None for auto), poles what the
    audit found, subtract whether poles were subtracted: the advice fits
    them; nan_points (count, of all points, the first) F's NaN, which the
    warning names. The warning points at the caller of the caller."""
    t, f, err, components = results.times, results.f, results.err, results.components
    timed = ~np.isnan(t)[:, None]
    at_zero = results.at_zero
    if threshold is None:
        threshold = Tolerance(THREE_DIGITS, 0.0, False, per_value=False)
    rtol, atol = threshold.rtol, threshold.atol
    with np.errstate(invalid="ignore"):
        unknown = timed & (~np.isfinite(err) | ~np.isfinite(f))
        limit = threshold.limit(f, err, results.least)
        poor = timed & ~unknown & (err > limit)
        floored = (
            poor & (limit < threshold.floor(f, err)) if threshold.per_value else np.zeros_like(poor)
        )
    limits = unknown & at_zero
    unknown &= ~at_zero
    n_unknown, n_poor = int(np.count_nonzero(unknown)), int(np.count_nonzero(poor))
    n_limits = int(np.count_nonzero(limits))
    if n_unknown + n_poor + n_limits == 0:
        return
    if components:
        total = f"{f.size} (time, component) pairs"
    else:
        total = f"{t.size} time(s)"

    def where(flat: int) -> str:
        i, c = divmod(flat, max(f.shape[1], 1))
        if not components:
            return f"t={t[i]:.6g}"
        index = np.unravel_index(c, components)
        return f"t={t[i]:.6g}, component {tuple(int(k) for k in index)}"

    parts = []
    if n_poor:
        size = np.maximum(np.abs(f), scale(f, err))
        with np.errstate(invalid="ignore", divide="ignore"):
            relative = np.where(poor, err / np.maximum(size, _TINY), -1.0)
        worst = int(np.argmax(relative))
        if not threshold.per_value:
            said = "the error estimate says fewer than three correct digits"
        else:
            said = f"the error estimate misses the tolerance (rtol={rtol:g}, atol={atol:g})"
        parts.append(
            f"{said} at {n_poor} of {total}; "
            f"worst at {where(worst)}: f={f.flat[worst]:.6g}, estimated error "
            f"{err.flat[worst]:.3g}"
        )
        if np.any(floored):
            parts.append(
                f"the tolerance is below the rounding floor at "
                f"{int(np.count_nonzero(floored))} of them (results far below the call's scale)"
            )
    if nan_points is not None and nan_points[0]:
        count, of, first = nan_points
        parts.append(f"F returned NaN at {count} of {of} points, first at s = {first:.6g}")
    if n_unknown:
        first = int(np.argmax(unknown))
        parts.append(
            f"no estimate could be formed at {n_unknown} of {total} "
            f"(first at {where(first)}: f={f.flat[first]:.6g})"
        )
    if n_limits:
        first = int(np.argmax(limits))
        kind = (
            "s F(s) grows without bound along the real axis: f(0+) is infinite"
            if np.isinf(f.flat[first])
            else "s F(s) does not settle along the real axis"
        )
        parts.append(f"f(0+) = lim s F(s) has no finite value at t=0 ({kind})")
    advice = ""
    n_floored = int(np.count_nonzero(floored))
    if n_unknown + n_poor and n_floored == n_poor + n_unknown:
        advice = (
            ". What usually helps: an atol, the absolute error that matters there (a "
            "relative tolerance below the rounding floor no result can meet)"
        )
    elif n_unknown + n_poor:
        if poles is not None and poles.delay is not None:
            # (A delay's factor overflows on a contour's left part, where F
            # then gives NaN: the delay is the cause.)
            advice = ". What usually helps: " + delay_advice(poles.delay, inverter)
        elif nan_points is not None and nan_points[0]:
            # (No rule gets past a NaN among its samples: the cause is F's.)
            advice = (
                ". What usually helps: an F that is finite at every sample point (a NaN "
                "among a time's samples makes its result NaN whatever the method)"
            )
        elif inverter is None:
            advice = ". What usually helps: " + auto_advice(rtol)
        else:
            advice = ". What usually helps: " + method_advice(inverter, poles, subtract)
    warnings.warn("; ".join(parts) + advice, AccuracyWarning, stacklevel=3)


def delay_advice(tau: float, inverter: Any | None) -> str:
    """For F whose samples show a factor e^(-s tau): declare it."""
    tip = (
        f"F looks like e^(-s tau) G(s) with tau ~ {tau:.4g}: pass G (F times e^(s tau)) and "
        f"delay=tau, which inverts G at t - tau"
    )
    if inverter is not None and not _methods.entry_of(inverter).follows_delays:
        tip += "; or method='dehoog', whose line the factor does not wreck"
    return tip


def auto_advice(rtol: float) -> str:
    return (
        f"four calls of F could not meet rtol={rtol:g} there; a looser rtol, or a method "
        f"named with its options (the documentation's table says which suits which F), or times "
        f"away from a jump or a singularity of f"
    )


def method_advice(inverter: Any, poles: Poles | None, subtract: bool) -> str:
    """Advice that fits what the call saw: the poles found, the options set."""
    entry = _methods.entry_of(inverter)
    tips = []
    # Named are what the audit trusts: the poles the samples determine, and
    # of the singularities they do not pin down those off the real axis
    # (within 45 degrees of the imaginary axis), where the fit's terms are
    # not its stand-ins for a branch cut along the negative axis or its end.
    placed = [] if poles is None else list(poles.missed)
    near = [] if poles is None else [p for p in poles.unresolved if _off_the_cut(p)]
    seen = placed + near
    if seen:
        listed = ", ".join(str(term) for term in seen[:_LISTED_POLES]) + (
            " ..." if len(seen) > _LISTED_POLES else ""
        )
        if placed and not subtract:
            tips.append(
                f"the samples show F's {listed}, which the contour misses: "
                f"poles='auto' subtracts such poles"
            )
        else:
            tips.append(
                f"F has singularities the contour misses near {listed}, which the "
                f"samples do not pin down well enough to subtract"
            )
    # SHIFT from the poles the samples determine, right of the axis by more
    # than their rounding.
    right = [p.centre.real for p in placed if p.centre.real > _RIGHT_OF_AXIS * abs(p.centre)]
    if right and entry.shifts:
        tips.append(f"SHIFT={max(right):.3g} moves the contour right of them")
    elif poles is None and entry.shifts:
        # (No audit: nothing is known of F's singularities.)
        tips.append(
            "for singularities in the right half-plane set SHIFT to their largest real part"
        )
    tips += entry.advice(inverter)
    return "; ".join(tips)


def _off_the_cut(term: Any) -> bool:
    centre = term.centre
    return bool(abs(centre.imag) >= abs(centre.real) and centre.imag != 0.0)
