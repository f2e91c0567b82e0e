"""Numerical inverse Laplace transforms: f(t) from F(s), computed in C++.

The three methods are classes from the compiled module ``_vexa``; each object
holds its options and is called as ``method(Fs, t)``. ``invert`` builds one
and calls it in one step::

    import numpy as np
    import vexa

    f = vexa.invert(lambda s: 1 / (s + 1), np.linspace(0.1, 5, 50))  # exp(-t)

``Fs`` is called exactly once per inversion, with one numpy array holding every
sample point of every time (float64 for Stehfest, complex128 for Talbot and
DeHoog); it must return an array with the same number of elements.
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np
import numpy.typing as npt

from _vexa import DeHoog, Stehfest, Talbot

__all__ = ["DeHoog", "Stehfest", "Talbot", "invert", "METHODS"]

#: The method names that ``invert`` accepts, and their classes.
METHODS: dict[str, type[Stehfest] | type[Talbot] | type[DeHoog]] = {
    "stehfest": Stehfest,
    "talbot": Talbot,
    "dehoog": DeHoog,
}


def invert(
    Fs: Callable[..., Any],
    t: float | npt.ArrayLike,
    method: str = "talbot",
    **options: float,
) -> float | npt.NDArray[np.float64]:
    """Inverts the Laplace transform ``Fs`` at the time or times ``t``.

    ``method`` is one of "stehfest", "talbot" (the default) or "dehoog", in any
    letter case; ``options`` are that method's options (``N`` for Stehfest;
    ``N`` and ``SHIFT`` for Talbot; ``M``, ``T_FACTOR`` and ``TOL`` for
    DeHoog). Returns a float for a scalar ``t`` and a float64 array with one
    value per time otherwise.
    """
    try:
        cls = METHODS[method.lower()]
    except (KeyError, AttributeError):
        valid = ", ".join(repr(name) for name in METHODS)
        raise ValueError(f"unknown method {method!r}; choose one of {valid}") from None
    return cls(**options)(Fs, t)
