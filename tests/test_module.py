"""The module surface: attributes, constructors, properties, overload choice,
the time-array frame and the way failures reach Python."""

import importlib
import inspect
import math
import re
import subprocess
import sys

import numpy as np
import pytest

import _vexa
from conftest import unaligned_copy


def test_module_attributes():
    assert _vexa.__doc__ == "vexa - Numerical Inverse Laplace Transform (C++ accelerated)"
    assert _vexa.pi == 3.141592653589793 and type(_vexa.pi) is float
    public = {name for name in dir(_vexa) if not name.startswith("_")}
    assert public == {"Stehfest", "Talbot", "DeHoog", "Hyperbola", "pi"}
    order = [
        list(vars(_vexa)).index(name) for name in ("Stehfest", "Talbot", "DeHoog", "Hyperbola")
    ]
    assert order == sorted(order)


def test_import_does_not_load_numpy():
    # numpy's array interface is loaded at the first call, not at import.
    code = "import sys, _vexa; _vexa.Talbot(N=4).N = 5; print('numpy' in sys.modules)"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.stdout.strip() == "False", run.stderr


def test_isolated_subinterpreter_refuses_the_module():
    interpreters = pytest.importorskip("_interpreters")
    interp = interpreters.create()
    try:
        failure = interpreters.exec(interp, "import _vexa")
    finally:
        interpreters.destroy(interp)
    assert failure is not None and failure.type.__name__ == "ImportError"


def test_reimport_returns_cached_module():
    cls = _vexa.Stehfest
    del sys.modules["_vexa"]
    again = importlib.import_module("_vexa")
    assert again is _vexa and again.Stehfest is cls


@pytest.mark.parametrize(
    "cls, kwargs, expected",
    [
        (_vexa.Stehfest, {}, {"N": 18}),
        (_vexa.Talbot, {}, {"N": 50, "SHIFT": 0.0}),
        (_vexa.DeHoog, {}, {"M": 40, "T_FACTOR": 4.0, "TOL": 1e-16}),
        (_vexa.Talbot, {"SHIFT": 1}, {"N": 50, "SHIFT": 1.0}),
        (_vexa.DeHoog, {"TOL": 1e-10, "M": 20}, {"M": 20, "T_FACTOR": 4.0, "TOL": 1e-10}),
        (_vexa.Stehfest, {"N": 18.9}, {"N": 18}),
        (_vexa.Stehfest, {"N": -2.5}, {"N": -2}),
        (_vexa.Stehfest, {"N": True}, {"N": 1}),
        (_vexa.Stehfest, {"N": float("nan")}, {"N": 0}),
        (_vexa.Stehfest, {"N": 1e12}, {"N": 2147483647}),
        (_vexa.Stehfest, {"N": -1e12}, {"N": -2147483648}),
        (_vexa.Talbot, {"N": np.float32(10.9)}, {"N": 10, "SHIFT": 0.0}),
        (_vexa.DeHoog, {"M": 40.9, "T_FACTOR": np.int64(3)}, {"M": 40, "T_FACTOR": 3.0}),
    ],
)
def test_keyword_constructor(cls, kwargs, expected):
    obj = cls(**kwargs)
    for key, value in expected.items():
        got = getattr(obj, key)
        assert got == value and type(got) is type(value)


@pytest.mark.parametrize(
    "cls, kwargs, exc, message",
    [
        (_vexa.Stehfest, {"n": 18}, TypeError, "Unknown option 'n' for Stehfest"),
        (_vexa.Stehfest, {"N": 18, "X": 1}, TypeError, "Unknown option 'X' for Stehfest"),
        (_vexa.Talbot, {"foo": 1}, TypeError, "Unknown option 'foo' for Talbot"),
        (_vexa.DeHoog, {"tol": 1e-9}, TypeError, "Unknown option 'tol' for DeHoog"),
        # the value is converted before the key is looked at
        (_vexa.Stehfest, {"n": "x"}, RuntimeError, None),
        (_vexa.Talbot, {"N": "5"}, RuntimeError, None),
    ],
)
def test_keyword_constructor_errors(cls, kwargs, exc, message):
    with pytest.raises(exc) as info:
        cls(**kwargs)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message


def test_positional_constructor_argument_is_refused():
    with pytest.raises(TypeError):
        _vexa.Stehfest(18)


def test_properties_convert_without_validating():
    s = _vexa.Stehfest()
    for bad in (18.0, np.float64(4.0), 2**31, "4"):
        with pytest.raises(TypeError):
            s.N = bad
        assert s.N == 18
    s.N = np.int64(10)
    assert s.N == 10
    s.N = 3  # stored; refused only when called
    with pytest.raises(ValueError, match="Invalid N"):
        s(lambda x: x, 1.0)
    t = _vexa.Talbot()
    t.SHIFT = 1
    assert t.SHIFT == 1.0 and type(t.SHIFT) is float
    with pytest.raises(AttributeError):
        s.foo = 1
    with pytest.raises(AttributeError):
        del s.N
    assert s.__init__(N=4) is None and s.N == 3


def test_docstrings():
    # The class's own line first, then each option, what it takes and its default.
    for cls, line in (
        (_vexa.Stehfest, "Gaver-Stehfest algorithm (real-valued F(s))."),
        (_vexa.Talbot, "Fixed Talbot algorithm (complex-valued F(s))."),
        (_vexa.DeHoog, "De Hoog et al. algorithm (complex-valued F(s))."),
        (_vexa.Hyperbola, "Hyperbolic contour shared by a window of times (complex-valued F(s))."),
    ):
        assert cls.__doc__.startswith(line + "\n\nParameters\n----------\n")
        for name in inspect.signature(cls).parameters:
            assert f"\n{name} : " in cls.__doc__ and getattr(cls, name).__doc__ in cls.__doc__
    assert "\nM : int, 1-46340;" in _vexa.DeHoog.__doc__
    assert "\nWINDOW : float > 1;" in _vexa.Hyperbola.__doc__
    assert _vexa.Stehfest.N.__doc__ == "Number of terms (must be even, 2-20, default 18)"
    assert (
        _vexa.Talbot.N.__doc__ == "Number of quadrature points (default 50, table-accelerated 8-64)"
    )
    assert _vexa.Talbot.SHIFT.__doc__ == "Real-axis contour shift (default 0.0)"
    assert _vexa.DeHoog.M.__doc__ == "Order of approximation (default 40)"
    assert _vexa.DeHoog.T_FACTOR.__doc__ == "Period factor T = T_FACTOR * t (default 4.0)"
    assert _vexa.DeHoog.TOL.__doc__ == "Contour damping tolerance (default 1e-16)"
    doc = _vexa.Stehfest.__call__.__doc__
    scalar = doc.index(
        "(self: _vexa.Stehfest, Fs: collections.abc.Callable, "
        "t: typing.SupportsFloat | typing.SupportsIndex) -> float"
    )
    array = doc.index(
        "(self: _vexa.Stehfest, Fs: collections.abc.Callable, "
        "t: typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) "
        "-> numpy.typing.NDArray[numpy.float64]"
    )
    assert scalar < doc.index("Invert F(s) at scalar time t") < array
    assert doc.index("Invert F(s) at array of times t") > array


def test_subclass_must_call_base_init():
    class Bad(_vexa.Talbot):
        def __init__(self):
            pass

    class Good(_vexa.Talbot):
        def __init__(self):
            super().__init__(N=20)

    with pytest.raises(TypeError, match="__init__"):
        Bad()
    assert Good().N == 20


@pytest.mark.parametrize(
    "t, scalar",
    [
        (2, True),
        (2.0, True),
        (True, True),
        (np.float64(2.0), True),
        (np.float32(2.0), True),
        (np.int64(2), True),
        (np.array(2), True),
        ([2.0], False),
        ((2.0,), False),
        (np.array([2.0]), False),
        (np.array([2], dtype=np.int32), False),
    ],
)
def test_overload_choice(method, t, scalar):
    cls, _ = method
    result = cls()(lambda s: 1.0 / (s + 1.0), t)
    if scalar:
        assert type(result) is float
    else:
        assert (
            isinstance(result, np.ndarray) and result.dtype == np.float64 and result.shape == (1,)
        )
    assert float(np.asarray(result).ravel()[0]) == cls()(
        lambda s: 1.0 / (s + 1.0), float(np.ravel(t)[0])
    )


def test_call_by_keyword_and_bad_arguments(method):
    cls, _ = method
    m = cls()
    F = lambda s: 1.0 / (s + 1.0)
    assert m(Fs=F, t=2.0) == m(F, 2)
    for args in ((F, "x"), (42, 1.0), (F, [1.0, "x"])):
        with pytest.raises(TypeError):
            m(*args)
    with pytest.raises(IndexError, match=r"^invalid axis: 0 \(ndim = 0\)$"):
        m(F, np.array(2.0))


def test_subclass_calls(method):
    cls, _ = method
    F = lambda s: 1.0 / (s + 1.0)

    class Inherits(cls):
        pass

    class Overrides(cls):
        def __call__(self, Fs, t):
            return ("own", super().__call__(Fs, t))

    expected = cls()(F, 2.0)
    assert Inherits()(F, 2.0) == expected
    assert Overrides()(F, 2.0) == ("own", expected)
    np.testing.assert_array_equal(Overrides()(F, [2.0])[1], [expected])


@pytest.mark.parametrize(
    "t",
    [
        np.arange(1.0, 9.0)[::2],  # non-contiguous view
        np.array([1, 3, 5, 7], dtype=np.int64),
        np.array([1, 3, 5, 7], dtype=np.float32),
        np.array([1, 3, 5, 7], dtype=">f8"),  # big-endian
        unaligned_copy(np.array([1.0, 3.0, 5.0, 7.0])),  # read as doubles only once copied
        np.ma.masked_array([1.0, 3.0, 5.0, 7.0]),  # a ready subclass is read in place
    ],
)
def test_time_array_conversions(method, t):
    cls, _ = method
    F = lambda s: 1.0 / (s + 1.0)
    expected = cls()(F, [1.0, 3.0, 5.0, 7.0])
    got = cls()(F, t)
    assert got.dtype == np.float64 and got.shape == (4,)
    np.testing.assert_array_equal(got, expected)


def test_read_only_times(method):
    cls, _ = method
    F = lambda s: 1.0 / (s + 1.0)
    t = np.array([1.0, 2.0])
    t.flags.writeable = False
    np.testing.assert_array_equal(cls()(F, t), cls()(F, [1.0, 2.0]))


def test_empty_times_call_fs_once(method, recorder):
    cls, dtype = method
    out = cls()(recorder, np.empty(0))
    assert out.shape == (0,) and out.dtype == np.float64
    assert recorder.calls == 1
    assert recorder.args[0].shape == (0,) and recorder.args[0].dtype == dtype


@pytest.mark.parametrize("at", [0, 255, 256, 700, 1022])
@pytest.mark.parametrize("bad", [0.0, -0.0, -1e-300, -math.inf])
def test_a_refused_time_anywhere_in_a_long_array(method, recorder, at, bad):
    # Long arrays are checked in blocks before time by time; NaN passes both.
    t = np.full(1023, np.nan)
    t[at] = bad
    with pytest.raises(ValueError, match=r": t must be positive$"):
        method[0]()(recorder, t)
    assert recorder.calls == 0


@pytest.mark.parametrize(
    "t, shape, n",
    [
        (np.empty((3, 0)), "(3, 0)", 3),
        (np.ones((2, 3)), "(2, 3)", 2),
        (np.ones((1, 3)), "(1, 3)", 1),
        (np.ones((2, 3)).T, "(3, 2)", 3),
    ],
)
def test_times_of_more_than_one_value_per_row_are_refused(method, recorder, t, shape, n):
    cls, _ = method
    message = (
        f"{cls.__name__}: t of shape {shape} holds {t.size} values but only its first axis "
        f"({n}) would be read; pass a 1-D array"
    )
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        cls()(recorder, t)
    assert recorder.calls == 0


@pytest.mark.parametrize("shape", [(3, 1), (3, 1, 1), (0, 4)])
def test_times_as_a_column_are_read_row_by_row(method, shape):
    cls, _ = method
    t = np.array([0.5, 1.0, 2.0]).reshape(shape) if shape[0] else np.empty(shape)

    def F(s):
        return 1.0 / (s + 1.0)

    assert np.array_equal(cls()(F, t), cls()(F, t.ravel()))


def test_exception_from_fs_passes_unchanged(method):
    cls, _ = method
    err = ZeroDivisionError("boom")

    def F(s):
        raise err

    for t in (1.0, [1.0, 2.0], np.empty(0)):
        with pytest.raises(ZeroDivisionError) as info:
            cls()(F, t)
        assert info.value is err


def test_more_times_than_a_32_bit_count(method, recorder):
    cls, _ = method
    try:
        t = np.empty(2**31)  # untouched pages: costs no memory until written
    except MemoryError:
        pytest.skip("cannot reserve the address space")
    with pytest.raises(ValueError, match="2147483648 times exceed the limit of 2147483647"):
        cls()(recorder, t)
    assert recorder.calls == 0


def test_nested_and_reentrant_calls(method):
    cls, _ = method
    m = cls()

    def F(s):
        # A nested inversion of the same object inside Fs must not disturb the outer call.
        assert math.isfinite(m(lambda x: 1.0 / (x + 1.0), 1.0))
        return 1.0 / (s + 1.0)

    np.testing.assert_array_equal(m(F, [1.0, 2.0]), m(lambda s: 1.0 / (s + 1.0), [1.0, 2.0]))
