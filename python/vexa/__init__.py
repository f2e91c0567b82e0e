"""Numerical inverse Laplace transforms: f(t) from F(s), computed in C++.

The four methods are classes of the compiled module ``_vexa`` (Talbot, DeHoog
and Hyperbola with ``with_error`` audited for the poles of F their contours
miss); each object holds its options and is called as ``method(Fs, t)``.
``invert`` builds one and calls it in one step::

    import numpy as np
    import vexa

    f = vexa.invert(lambda s: 1 / (s + 1), np.linspace(0.1, 5, 50))  # exp(-t)

``Fs`` is called exactly once per inversion, with one numpy array holding every
sample point of every time (float64 for Stehfest, complex128 for the others);
it must accept that array and return one with the same number of elements, or
one of shape ``(n,) + K`` with K components per point (results then have K
appended to their shape). A scalar-only F can be wrapped with ``np.vectorize``.
"""

from __future__ import annotations

from importlib import metadata

from vexa._classes import METHODS, DeHoog, Hyperbola, Stehfest, Talbot
from vexa._invert import MethodName as MethodName
from vexa._invert import invert
from vexa._methods import MethodObject
from vexa._results import InversionInfo
from vexa._warning import AccuracyWarning

__all__ = [
    "AccuracyWarning",
    "DeHoog",
    "Hyperbola",
    "InversionInfo",
    "METHODS",
    "Stehfest",
    "Talbot",
    "invert",
]

try:
    __version__: str = metadata.version("vexa")
except metadata.PackageNotFoundError:  # run from a source tree
    __version__ = "0+unknown"

# The type of a method object (for annotations; not in __all__).
Method = MethodObject
