"""vexa - Numerical Inverse Laplace Transform (C++ accelerated)"""

import inspect
from collections.abc import Callable, Sequence
from typing import Any, ClassVar, SupportsFloat, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

pi: float

_Transform = Callable[..., Any]
# Float options and scalar times take anything with __float__ or __index__;
# integer options only ints and objects with __index__, never floats.
_Float = SupportsFloat | SupportsIndex
_Times = np.ndarray[Any, Any] | Sequence[Any]
_Result = npt.NDArray[np.float64]
# A scalar call gives a float where F gives one value per sample point, and
# arrays of the component shape K where F gives K values per point.
_Scalar = float | _Result
_ScalarPair = tuple[float, float] | tuple[_Result, _Result]

def _pole_shapes(
    points: npt.ArrayLike, centres: npt.ArrayLike, orders: npt.ArrayLike, real: npt.ArrayLike
) -> npt.NDArray[np.complex128]:
    """The shapes of pole terms (centres, orders, real) at points: for each point a row of 1/(s - c)^(k+1) for a real term's orders k, and u + v, i (u - v) for a paired one's, u = 1/(s - c)^(k+1), v = 1/(s - conj c)^(k+1)"""

def _answer_shape(answer: Any, n: int, real: bool) -> tuple[int, ...]:
    """The component shape K that an answer of Fs gives each of n sample points (() for one value per point), refused as a call would refuse it"""

class Stehfest:
    """Gaver-Stehfest algorithm (real-valued F(s))."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    # The keyword options on the class, (Fs, t) on an object.
    __signature__: ClassVar[inspect.Signature]
    def __init__(self, *, N: SupportsIndex = 18) -> None:
        """Options, all keyword-only:

        N: even, 2 to 20: the terms k ln2/t, k = 1..N, of the series; near 18 is best in double precision (default 18).
        """
    @property
    def N(self) -> int:
        """Number of terms (must be even, 2-20, default 18)"""
    @N.setter
    def N(self, arg0: SupportsIndex) -> None: ...
    # Arrays and sequences first: an ndarray also has __float__. (Scalars are
    # ArrayLike too under some numpy versions' typing: the overlaps are meant.)
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> _Result:
        """Invert F(s) at array of times t"""
    @overload
    def __call__(self, Fs: _Transform, t: _Float) -> _Scalar:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _Transform, t: npt.ArrayLike) -> _Result: ...
    @overload
    def with_error(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> tuple[_Result, _Result]:
        """Invert F(s) at array of times t; return (f, err), err estimating |f - f(t)| per time"""
    @overload
    def with_error(self, Fs: _Transform, t: _Float) -> _ScalarPair:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t; return (f, err), err estimating |f - f(t)|"""
    @overload
    def with_error(self, Fs: _Transform, t: npt.ArrayLike) -> tuple[_Result, _Result]: ...
    @overload
    def points(self, t: _Times) -> npt.NDArray[np.float64]:  # type: ignore[overload-overlap]
        """The sample points that a call at array of times t hands to Fs, in order"""
    @overload
    def points(self, t: _Float) -> npt.NDArray[np.float64]:  # type: ignore[overload-overlap]
        """The sample points that a call at scalar time t hands to Fs, in order"""
    @overload
    def points(self, t: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
    @overload
    def combine(self, t: _Times, values: npt.ArrayLike) -> _Result:  # type: ignore[overload-overlap]
        """The result at array of times t from the values of F at points(t)"""
    @overload
    def combine(self, t: _Float, values: npt.ArrayLike) -> _Scalar:  # type: ignore[overload-overlap]
        """The result at scalar time t from the values of F at points(t)"""
    @overload
    def combine(self, t: npt.ArrayLike, values: npt.ArrayLike) -> _Result: ...
    def __eq__(self, other: object) -> bool: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class Talbot:
    """Fixed Talbot algorithm (complex-valued F(s))."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    # The keyword options on the class, (Fs, t) on an object.
    __signature__: ClassVar[inspect.Signature]
    def __init__(self, *, N: SupportsIndex = 50, SHIFT: _Float = 0.0) -> None:
        """Options, all keyword-only:

        N: >= 1: nodes on the contour, about 0.6 N digits until rounding takes over (past N ~ 60-100) (default 50).
        SHIFT: moves the contour right: the largest real part of F's singularities, if any lie right of 0 (default 0.0).
        """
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
    # Arrays and sequences first: an ndarray also has __float__. (Scalars are
    # ArrayLike too under some numpy versions' typing: the overlaps are meant.)
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> _Result:
        """Invert F(s) at array of times t"""
    @overload
    def __call__(self, Fs: _Transform, t: _Float) -> _Scalar:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _Transform, t: npt.ArrayLike) -> _Result: ...
    @overload
    def with_error(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> tuple[_Result, _Result]:
        """Invert F(s) at array of times t; return (f, err), err estimating |f - f(t)| per time"""
    @overload
    def with_error(self, Fs: _Transform, t: _Float) -> _ScalarPair:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t; return (f, err), err estimating |f - f(t)|"""
    @overload
    def with_error(self, Fs: _Transform, t: npt.ArrayLike) -> tuple[_Result, _Result]: ...
    @overload
    def points(self, t: _Times) -> npt.NDArray[np.complex128]:  # type: ignore[overload-overlap]
        """The sample points that a call at array of times t hands to Fs, in order"""
    @overload
    def points(self, t: _Float) -> npt.NDArray[np.complex128]:  # type: ignore[overload-overlap]
        """The sample points that a call at scalar time t hands to Fs, in order"""
    @overload
    def points(self, t: npt.ArrayLike) -> npt.NDArray[np.complex128]: ...
    @overload
    def combine(self, t: _Times, values: npt.ArrayLike) -> _Result:  # type: ignore[overload-overlap]
        """The result at array of times t from the values of F at points(t)"""
    @overload
    def combine(self, t: _Float, values: npt.ArrayLike) -> _Scalar:  # type: ignore[overload-overlap]
        """The result at scalar time t from the values of F at points(t)"""
    @overload
    def combine(self, t: npt.ArrayLike, values: npt.ArrayLike) -> _Result: ...
    def _pole_combine(
        self,
        t: npt.ArrayLike,
        points: npt.ArrayLike,
        centres: npt.ArrayLike,
        orders: npt.ArrayLike,
        real: npt.ArrayLike,
    ) -> npt.NDArray[np.float64]:
        """The rule's combine of each shape of pole terms (centres, orders, real) at points, the points of a call at array of times t: an array of shape (times, shapes)"""
    def _reduced(
        self,
        t: npt.ArrayLike,
        points: npt.ArrayLike,
        values: Any,
        centres: npt.ArrayLike,
        orders: npt.ArrayLike,
        real: npt.ArrayLike,
        coefficients: npt.ArrayLike,
        lift: _Float,
        unit: _Float,
    ) -> tuple[_Result, _Result, _Result, _Result]:
        """The rule on values at points (those of points(t)) less the parts of pole terms (real coefficients of shape (shapes, components)) plus a step c/s, c = lift max |part| per component: (f, err, c, probe), probe the rule's combine of unit |values| with fixed pseudo-random phases"""
    def __eq__(self, other: object) -> bool: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class DeHoog:
    """De Hoog et al. algorithm (complex-valued F(s))."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    # The keyword options on the class, (Fs, t) on an object.
    __signature__: ClassVar[inspect.Signature]
    def __init__(
        self,
        *,
        M: SupportsIndex = 40,
        T_FACTOR: _Float = 4.0,
        TOL: _Float = 1e-16,
        SHIFT: _Float = 0.0,
    ) -> None:
        """Options, all keyword-only:

        M: 1 to 46340: order of the continued fraction, 2M+1 samples per time (default 40).
        T_FACTOR: > 0.5: period factor; 2 suits oscillating f, values <= 0.5 alias f (default 4.0).
        TOL: sets the line Re s = SHIFT - ln(TOL)/(2T); larger: less rounding, more aliasing (default 1e-16).
        SHIFT: the largest real part of F's singularities, if any lie right of 0 (default 0.0).
        """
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
    @property
    def SHIFT(self) -> float:
        """Rightmost real part of F's singularities (default 0.0)"""
    @SHIFT.setter
    def SHIFT(self, arg0: _Float) -> None: ...
    # Arrays and sequences first: an ndarray also has __float__. (Scalars are
    # ArrayLike too under some numpy versions' typing: the overlaps are meant.)
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> _Result:
        """Invert F(s) at array of times t"""
    @overload
    def __call__(self, Fs: _Transform, t: _Float) -> _Scalar:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _Transform, t: npt.ArrayLike) -> _Result: ...
    @overload
    def with_error(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> tuple[_Result, _Result]:
        """Invert F(s) at array of times t; return (f, err), err estimating |f - f(t)| per time"""
    @overload
    def with_error(self, Fs: _Transform, t: _Float) -> _ScalarPair:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t; return (f, err), err estimating |f - f(t)|"""
    @overload
    def with_error(self, Fs: _Transform, t: npt.ArrayLike) -> tuple[_Result, _Result]: ...
    @overload
    def points(self, t: _Times) -> npt.NDArray[np.complex128]:  # type: ignore[overload-overlap]
        """The sample points that a call at array of times t hands to Fs, in order"""
    @overload
    def points(self, t: _Float) -> npt.NDArray[np.complex128]:  # type: ignore[overload-overlap]
        """The sample points that a call at scalar time t hands to Fs, in order"""
    @overload
    def points(self, t: npt.ArrayLike) -> npt.NDArray[np.complex128]: ...
    @overload
    def combine(self, t: _Times, values: npt.ArrayLike) -> _Result:  # type: ignore[overload-overlap]
        """The result at array of times t from the values of F at points(t)"""
    @overload
    def combine(self, t: _Float, values: npt.ArrayLike) -> _Scalar:  # type: ignore[overload-overlap]
        """The result at scalar time t from the values of F at points(t)"""
    @overload
    def combine(self, t: npt.ArrayLike, values: npt.ArrayLike) -> _Result: ...
    def _pole_combine(
        self,
        t: npt.ArrayLike,
        points: npt.ArrayLike,
        centres: npt.ArrayLike,
        orders: npt.ArrayLike,
        real: npt.ArrayLike,
    ) -> npt.NDArray[np.float64]:
        """The rule's combine of each shape of pole terms (centres, orders, real) at points, the points of a call at array of times t: an array of shape (times, shapes)"""
    def _reduced(
        self,
        t: npt.ArrayLike,
        points: npt.ArrayLike,
        values: Any,
        centres: npt.ArrayLike,
        orders: npt.ArrayLike,
        real: npt.ArrayLike,
        coefficients: npt.ArrayLike,
        lift: _Float,
        unit: _Float,
    ) -> tuple[_Result, _Result, _Result, _Result]:
        """The rule on values at points (those of points(t)) less the parts of pole terms (real coefficients of shape (shapes, components)) plus a step c/s, c = lift max |part| per component: (f, err, c, probe), probe the rule's combine of unit |values| with fixed pseudo-random phases"""
    def __eq__(self, other: object) -> bool: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...

class Hyperbola:
    """Hyperbolic contour shared by a window of times (complex-valued F(s))."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    # The keyword options on the class, (Fs, t) on an object.
    __signature__: ClassVar[inspect.Signature]
    def __init__(
        self, *, N: SupportsIndex = 32, WINDOW: _Float = 10.0, SHIFT: _Float = 0.0
    ) -> None:
        """Options, all keyword-only:

        N: >= 1: nodes per window; about 12-13 digits at 32 over a window of ratio 10 (default 32).
        WINDOW: > 1: largest ratio t_max/t_min of one window; F is sampled N times per window (default 10.0).
        SHIFT: moves the contour right: the largest real part of F's singularities, if any lie right of 0 (default 0.0).
        """
    @property
    def N(self) -> int:
        """Nodes per window of times (default 32)"""
    @N.setter
    def N(self, arg0: SupportsIndex) -> None: ...
    @property
    def WINDOW(self) -> float:
        """Largest ratio t_max/t_min of one window, > 1 (default 10.0)"""
    @WINDOW.setter
    def WINDOW(self, arg0: _Float) -> None: ...
    @property
    def SHIFT(self) -> float:
        """Real-axis contour shift (default 0.0)"""
    @SHIFT.setter
    def SHIFT(self, arg0: _Float) -> None: ...
    # Arrays and sequences first: an ndarray also has __float__. (Scalars are
    # ArrayLike too under some numpy versions' typing: the overlaps are meant.)
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> _Result:
        """Invert F(s) at array of times t"""
    @overload
    def __call__(self, Fs: _Transform, t: _Float) -> _Scalar:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t"""
    @overload
    def __call__(self, Fs: _Transform, t: npt.ArrayLike) -> _Result: ...
    @overload
    def with_error(  # type: ignore[overload-overlap]
        self, Fs: _Transform, t: _Times
    ) -> tuple[_Result, _Result]:
        """Invert F(s) at array of times t; return (f, err), err estimating |f - f(t)| per time"""
    @overload
    def with_error(self, Fs: _Transform, t: _Float) -> _ScalarPair:  # type: ignore[overload-overlap]
        """Invert F(s) at scalar time t; return (f, err), err estimating |f - f(t)|"""
    @overload
    def with_error(self, Fs: _Transform, t: npt.ArrayLike) -> tuple[_Result, _Result]: ...
    @overload
    def points(self, t: _Times) -> npt.NDArray[np.complex128]:  # type: ignore[overload-overlap]
        """The sample points that a call at array of times t hands to Fs, in order"""
    @overload
    def points(self, t: _Float) -> npt.NDArray[np.complex128]:  # type: ignore[overload-overlap]
        """The sample points that a call at scalar time t hands to Fs, in order"""
    @overload
    def points(self, t: npt.ArrayLike) -> npt.NDArray[np.complex128]: ...
    @overload
    def combine(self, t: _Times, values: npt.ArrayLike) -> _Result:  # type: ignore[overload-overlap]
        """The result at array of times t from the values of F at points(t)"""
    @overload
    def combine(self, t: _Float, values: npt.ArrayLike) -> _Scalar:  # type: ignore[overload-overlap]
        """The result at scalar time t from the values of F at points(t)"""
    @overload
    def combine(self, t: npt.ArrayLike, values: npt.ArrayLike) -> _Result: ...
    def windows(self, t: npt.ArrayLike) -> npt.NDArray[np.int64]:
        """The windows of times that share a contour in a call at array of times t: for each window, in the order of its points in the batch, the indices into t of its first and last time (an int64 array of shape (windows, 2))"""
    def _pole_combine(
        self,
        t: npt.ArrayLike,
        points: npt.ArrayLike,
        centres: npt.ArrayLike,
        orders: npt.ArrayLike,
        real: npt.ArrayLike,
    ) -> npt.NDArray[np.float64]:
        """The rule's combine of each shape of pole terms (centres, orders, real) at points, the points of a call at array of times t: an array of shape (times, shapes)"""
    def _reduced(
        self,
        t: npt.ArrayLike,
        points: npt.ArrayLike,
        values: Any,
        centres: npt.ArrayLike,
        orders: npt.ArrayLike,
        real: npt.ArrayLike,
        coefficients: npt.ArrayLike,
        lift: _Float,
        unit: _Float,
    ) -> tuple[_Result, _Result, _Result, _Result]:
        """The rule on values at points (those of points(t)) less the parts of pole terms (real coefficients of shape (shapes, components)) plus a step c/s, c = lift max |part| per component: (f, err, c, probe), probe the rule's combine of unit |values| with fixed pseudo-random phases"""
    def __eq__(self, other: object) -> bool: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...]) -> None: ...
