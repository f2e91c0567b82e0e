"""vexa - Numerical Inverse Laplace Transform (C++ accelerated)"""

from collections.abc import Callable, Sequence
from typing import Any, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

pi: float

_Transform = Callable[..., Any]
# Float options and scalar times take anything with __float__ or __index__;
# integer options only ints and objects with __index__, never floats.
_Float = SupportsFloat | SupportsIndex
_Times = np.ndarray[Any, Any] | Sequence[Any]

class Stehfest:
    """Gaver-Stehfest algorithm (real-valued F(s))."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, **kwargs: Any) -> None: ...
    @property
    def N(self) -> int:
        """Number of terms (must be even, 2-20, default 18)"""
    @N.setter
    def N(self, arg0: SupportsIndex) -> None: ...
    # Arrays and sequences first: an ndarray also has __float__.
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""
    @overload
    def __call__(self, Fs: _Transform, t: _Float) -> float:
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _Transform, t: npt.ArrayLike) -> npt.NDArray[np.float64]: ...

class Talbot:
    """Fixed Talbot algorithm (complex-valued F(s))."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, **kwargs: Any) -> None: ...
    @property
    def N(self) -> int:
        """Number of quadrature points (default 50, table-accelerated 8-64)"""
    @N.setter
    def N(self, arg0: SupportsIndex) -> None: ...
    @property
    def SHIFT(self) -> float:
        """Real-axis contour shift (default 0.0)"""
    @SHIFT.setter
    def SHIFT(self, arg0: _Float) -> None: ...
    # Arrays and sequences first: an ndarray also has __float__.
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""
    @overload
    def __call__(self, Fs: _Transform, t: _Float) -> float:
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _Transform, t: npt.ArrayLike) -> npt.NDArray[np.float64]: ...

class DeHoog:
    """De Hoog et al. algorithm (complex-valued F(s))."""

    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, **kwargs: Any) -> None: ...
    @property
    def M(self) -> int:
        """Order of approximation (default 40)"""
    @M.setter
    def M(self, arg0: SupportsIndex) -> None: ...
    @property
    def T_FACTOR(self) -> float:
        """Period factor T = T_FACTOR * t (default 4.0)"""
    @T_FACTOR.setter
    def T_FACTOR(self, arg0: _Float) -> None: ...
    @property
    def TOL(self) -> float:
        """Contour damping tolerance (default 1e-16)"""
    @TOL.setter
    def TOL(self, arg0: _Float) -> None: ...
    # Arrays and sequences first: an ndarray also has __float__.
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> npt.NDArray[np.float64]:
        """Invert F(s) at array of times t"""
    @overload
    def __call__(self, Fs: _Transform, t: _Float) -> float:
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _Transform, t: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
