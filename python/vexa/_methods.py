"""What each method is, written once: the registry of the methods.

A method is a class of the compiled module ``_vexa``. What the package needs
to know of it besides (how many sample points a time or a window of times
takes, whether its points lie on a contour whose misses the fit of the poles
can count, which of its options ``invert`` refuses, what to advise when its
estimate misses, and what ``method="auto"`` does with it) is one entry here.
``invert``, the audit, auto, the warning and the tests all read it; a method
that is not listed is not a method of the package, and nothing falls back to
what another method would do.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Callable, Literal

import numpy as np
import numpy.typing as npt

import _vexa

# A method object: the package's classes, or the compiled ones they extend.
MethodObject = _vexa.Stehfest | _vexa.Talbot | _vexa.DeHoog | _vexa.Hyperbola

# Past these N the rounding of Talbot's sums outgrows what more nodes give.
_TALBOT_BEST_N = 90
# Hyperbola's N from which a narrower window, not more nodes, gains digits.
_HYPERBOLA_WIDE_N = 64
# de Hoog's T_FACTOR must exceed this: the period 2T must reach past t.
_LEAST_T_FACTOR = 0.5
# The T_FACTOR that suits oscillating f (a shorter period, fewer of f's
# oscillations to sum), and de Hoog's largest M.
_OSCILLATING_T_FACTOR = 2.0
_DEHOOG_MOST_M = 46340


@dataclass(frozen=True)
class MethodEntry:
    """One method of the package.

    name
        ``invert``'s name for it, and the label of its results.
    compiled
        Its class in ``_vexa``.
    group
        The sample points that one group of its points holds: a time's
        (Stehfest, Talbot, de Hoog), or a window of times' (``windowed``).
    windowed
        One contour serves a window of times, and the compiled class tells
        the windows of a call (``windows(t)``).
    contour
        Its points lie on a contour of the complex plane, whose misses the
        fit of the poles of F in the samples can count.
    linear
        Its result is a linear functional of F's values, so that a term's
        combine is that of its shapes' combines (else the audit combines each
        term's part itself).
    refuse
        The checks of its options that ``invert`` makes beyond the method's
        own (it raises ValueError); the method object runs what it is given.
    advice
        What to try when its estimate misses, given the object's options.
    auto
        What ``method="auto"`` does with it: "" nothing; "contour" its first
        call and the refinements on windows; "line" the fallback where the
        contours cannot meet the tolerance.
    follows_delays
        Its own estimate holds where F has a factor e^(-s tau): its points
        lie right of every singularity, where the factor is small (de
        Hoog's line). A contour's left part, where the factor is huge, makes
        its results and its estimate worthless before tau and its estimate
        unreliable after.
    """

    name: str
    compiled: type[MethodObject]
    group: Callable[[Any], int]
    windowed: bool
    contour: bool
    linear: bool
    refuse: Callable[[Any], None]
    advice: Callable[[Any], list[str]]
    auto: Literal["", "contour", "line"]
    follows_delays: bool = False

    @property
    def shifts(self) -> bool:
        """Whether it has a SHIFT, the real part the contour passes right of."""
        return hasattr(self.compiled, "SHIFT")

    @property
    def audited(self) -> bool:
        """Whether the poles of F in its samples are found and charged."""
        return self.contour


def _nothing_more(inverter: Any) -> None:
    return None


def _refuse_dehoog(inverter: Any) -> None:
    # Past these the line lies left of SHIFT (TOL >= 1: no damping) or the
    # period 2T no longer reaches past t (T_FACTOR <= 0.5): the series then
    # sums the aliases of f at other times, not f. The method object runs
    # them as asked; here they are refused.
    tol, factor = inverter.TOL, inverter.T_FACTOR
    if not 0.0 < tol < 1.0:
        raise ValueError(f"TOL must lie in (0, 1) (the damping of the aliases); got {tol!r}")
    if not factor > _LEAST_T_FACTOR:
        raise ValueError(
            f"T_FACTOR must be greater than 0.5 (the period 2T must reach past t); got {factor!r}"
        )


def _stehfest_advice(inverter: Any) -> list[str]:
    return ["Stehfest cannot follow oscillating or growing f: try method='dehoog'"]


def _talbot_advice(inverter: Any) -> list[str]:
    n = int(inverter.N)
    return [
        "for oscillating f try method='dehoog'",
        f"N={n} is past the point where rounding wins"
        if n >= _TALBOT_BEST_N
        else f"a larger N (now {n}, best below about {_TALBOT_BEST_N}) gains digits",
    ]


def _dehoog_advice(inverter: Any) -> list[str]:
    # (Never the setting in force.)
    factor, m = float(inverter.T_FACTOR), int(inverter.M)
    other_m = f"M={2 * m} (now {m})" if 2 * m <= _DEHOOG_MOST_M else f"a smaller M (now {m})"
    if factor > _OSCILLATING_T_FACTOR:
        return [f"try T_FACTOR={_OSCILLATING_T_FACTOR:g} (now {factor:g}) or {other_m}"]
    return [f"try {other_m}"]


def _hyperbola_advice(inverter: Any) -> list[str]:
    n, window = int(inverter.N), float(inverter.WINDOW)
    return [
        "for oscillating f use method='dehoog'",
        f"a smaller WINDOW (now {window:g}) gains digits"
        if n >= _HYPERBOLA_WIDE_N
        else f"a larger N (now {n}) or a smaller WINDOW (now {window:g}) gains digits",
    ]


REGISTRY: tuple[MethodEntry, ...] = (
    MethodEntry(
        name="stehfest",
        compiled=_vexa.Stehfest,
        group=lambda m: int(m.N),
        windowed=False,
        contour=False,
        linear=True,
        refuse=_nothing_more,
        advice=_stehfest_advice,
        auto="",
    ),
    MethodEntry(
        name="talbot",
        compiled=_vexa.Talbot,
        group=lambda m: int(m.N),
        windowed=False,
        contour=True,
        linear=True,
        refuse=_nothing_more,
        advice=_talbot_advice,
        auto="",
    ),
    MethodEntry(
        name="dehoog",
        compiled=_vexa.DeHoog,
        group=lambda m: 2 * int(m.M) + 1,
        windowed=False,
        contour=True,
        # (The continued fraction is not additive in the values: what it
        # misses of a pole's part alone is found from that part itself.)
        linear=False,
        refuse=_refuse_dehoog,
        advice=_dehoog_advice,
        auto="line",
        follows_delays=True,
    ),
    MethodEntry(
        name="hyperbola",
        compiled=_vexa.Hyperbola,
        group=lambda m: int(m.N),
        windowed=True,
        contour=True,
        linear=True,
        refuse=_nothing_more,
        advice=_hyperbola_advice,
        auto="contour",
    ),
)

BY_NAME: dict[str, MethodEntry] = {entry.name: entry for entry in REGISTRY}

# The per-time labels of InversionInfo.method, which the package carries as
# small integers into this tuple and turns into strings once, on output:
# "" where t is NaN, "f(0+)" at t = 0, else the method's name.
# "delay": before a declared delay, where f is 0 by it.
LABELS: tuple[str, ...] = ("", "f(0+)", "delay", *(entry.name for entry in REGISTRY))
NO_LABEL, INITIAL_LABEL, DELAY_LABEL = 0, 1, 2
LABEL: dict[str, int] = {name: i for i, name in enumerate(LABELS)}


def labels_text(codes: npt.NDArray[np.int8]) -> npt.NDArray[np.str_]:
    """The labels' strings."""
    out: npt.NDArray[np.str_] = np.asarray(LABELS)[codes]
    return out


def entry_of(inverter: Any) -> MethodEntry:
    """The entry of a method object (of a compiled class, or one derived)."""
    for entry in REGISTRY:
        if isinstance(inverter, entry.compiled):
            return entry
    raise TypeError(f"not a method object: {inverter!r}")


def for_auto(role: Literal["contour", "line"]) -> MethodEntry:
    """The method that auto uses in that role."""
    return next(entry for entry in REGISTRY if entry.auto == role)


def check_options(inverter: Any) -> None:
    """The refusals of ``invert`` for a method object's options: its own,
    and a SHIFT that is not finite (a contour at -inf gives f = 0 with an
    estimate of 0)."""
    entry = entry_of(inverter)
    entry.refuse(inverter)
    if entry.shifts and not math.isfinite(inverter.SHIFT):
        raise ValueError(
            f"SHIFT must be a finite number (the largest real part of F's singularities); "
            f"got {inverter.SHIFT!r}"
        )


# A class of the compiled module without an entry here would be a method
# that invert, the audit and auto know nothing of: it is said at import.
_UNLISTED = {name for name, value in vars(_vexa).items() if isinstance(value, type)} - {
    entry.compiled.__name__ for entry in REGISTRY
}
if _UNLISTED:
    raise ImportError(f"the classes {sorted(_UNLISTED)} of _vexa have no entry in vexa's registry")
