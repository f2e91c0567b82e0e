"""The package's method classes: the compiled ones, with the contour
methods' ``with_error`` audited.

A contour rule's own estimate compares subsets of its nodes, and cannot see
a pole of F that lies outside the contour (or too near it for the nodes to
resolve): the result is then wrong by that pole's whole term while the
estimate vouches for every digit. The samples of the call show such poles,
so the package's classes audit with_error as ``invert`` does: a rational fit
of them charges each missed pole's term to the estimate at the times it
affects, and makes the estimate inf where no rational function describes
the samples (a branch cut across the contour). The result is the rule's,
bit for bit; F is still called once, with the same batch.
"""

from __future__ import annotations

from typing import Any, Callable, Sequence, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

import _vexa
from _vexa import Stehfest
from vexa import _audit, _methods

_Times = np.ndarray[Any, Any] | Sequence[Any]
_Array = npt.NDArray[np.float64]
# A scalar time gives floats where F gives one value per point, arrays of
# the component shape where it gives several.
_ScalarPair = tuple[float, float] | tuple[_Array, _Array]


@overload
def _audited_with_error(  # type: ignore[overload-overlap, unused-ignore]
    self: _methods.MethodObject, Fs: Callable[..., Any], t: _Times
) -> tuple[_Array, _Array]: ...
@overload
def _audited_with_error(  # type: ignore[overload-overlap, unused-ignore]
    self: _methods.MethodObject, Fs: Callable[..., Any], t: SupportsFloat | SupportsIndex
) -> _ScalarPair: ...
@overload
def _audited_with_error(
    self: _methods.MethodObject, Fs: Callable[..., Any], t: npt.ArrayLike
) -> tuple[_Array, _Array]: ...
def _audited_with_error(
    self: _methods.MethodObject, Fs: Callable[..., Any], t: Any
) -> tuple[Any, Any]:
    """Invert F(s) at the time or times t; return (f, err), err estimating
    |f - f(t)| per time: the rule's own estimate, plus the term of each pole
    of F that the samples show and the contour misses, and inf where no
    rational fit describes the samples.

    f is the compiled class's, bit for bit, from the same one call of F; the
    estimate is what ``vexa.invert(..., poles="check")`` gives. The compiled
    class's own with_error (``_vexa.<Method>().with_error``) trusts the rule
    alone, and cannot see a pole of F that the contour misses: it costs less
    by the fit of the samples (a fraction of a millisecond to a few
    milliseconds a call)."""
    f, err, _ = _audit.with_poles(self, Fs, t, subtract=False)
    return f, err


class Talbot(_vexa.Talbot):
    __doc__ = _vexa.Talbot.__doc__
    __slots__ = ()
    with_error = _audited_with_error


class DeHoog(_vexa.DeHoog):
    __doc__ = _vexa.DeHoog.__doc__
    __slots__ = ()
    with_error = _audited_with_error


class Hyperbola(_vexa.Hyperbola):
    __doc__ = _vexa.Hyperbola.__doc__
    __slots__ = ()
    with_error = _audited_with_error


# The package's class of each method: the audited one where its estimate is
# audited, the compiled one otherwise.
_AUDITED: dict[type, type[_methods.MethodObject]] = {
    cls.__bases__[0]: cls for cls in (Talbot, DeHoog, Hyperbola)
}
_MISSING = [
    entry.name for entry in _methods.REGISTRY if entry.audited and entry.compiled not in _AUDITED
]
if _MISSING:
    raise ImportError(f"the audited methods {_MISSING} have no audited class in vexa")

#: The method names that ``invert`` accepts, and their classes.
METHODS: dict[str, type[_methods.MethodObject]] = {
    entry.name: _AUDITED.get(entry.compiled, entry.compiled) for entry in _methods.REGISTRY
}

__all__ = ["DeHoog", "Hyperbola", "METHODS", "Stehfest", "Talbot"]
