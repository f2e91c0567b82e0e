"""Complex f (real=False), and the refusal of an F whose f is not real."""

import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from scipy import special

import vexa
from conftest import Recorder

T = np.linspace(0.1, 10, 40)
P = -0.3 + 6j
NAMES = ["talbot", "dehoog", "hyperbola", "stehfest", "auto"]

# name -> (F, exact f): a pole off the real axis, a double pole on the
# imaginary axis, a branch point in one part only, a diffusion front beside
# an oscillation, a branch point at 2i.
CASES = {
    "rotating": (lambda s: 1 / (s - P), lambda t: np.exp(P * t)),
    "double pole at i": (lambda s: 1 / (s - 1j) ** 2, lambda t: t * np.exp(1j * t)),
    "decay + i diffusion": (
        lambda s: 1 / (s + 1) + 1j / np.sqrt(s + 2),
        lambda t: np.exp(-t) + 1j * np.exp(-2 * t) / np.sqrt(np.pi * t),
    ),
    "erfc + i sin": (
        lambda s: np.exp(-np.sqrt(s)) / s + 1j / (s * s + 1),
        lambda t: special.erfc(1 / (2 * np.sqrt(t))) + 1j * np.sin(t),
    ),
    "branch point at 2i": (
        lambda s: 1 / np.sqrt(s - 2j),
        lambda t: np.exp(2j * t) / np.sqrt(np.pi * t),
    ),
}


def _parts(F):
    """The transforms of Re f and Im f, each a real f's."""

    def even(s):
        return (F(s) + np.conj(F(np.conj(s)))) / 2

    def odd(s):
        return (F(s) - np.conj(F(np.conj(s)))) / 2j

    return even, odd


def _invert(F, method, **kw):
    """(f, err, info, warned) of a call of invert on T."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always", vexa.AccuracyWarning)
        f, err, info = vexa.invert(F, T, method, error=True, full_output=True, **kw)
    warned = any(issubclass(w.category, vexa.AccuracyWarning) for w in seen)
    return f, err, info, warned


@pytest.mark.parametrize("method", NAMES)
@pytest.mark.parametrize("case", CASES)
def test_complex_f_is_right_or_warned_at_most_twice_the_evaluations(case, method):
    F, exact = CASES[case]
    f, err, info, warned = _invert(F, method, rtol=1e-9, real=False)
    assert f.dtype == np.complex128 and f.shape == T.shape == err.shape == info.met.shape
    truth = exact(T)
    off = np.abs(f - truth) > 1e-9 * np.max(np.abs(truth))
    assert not np.any(info.met & off)
    assert warned or not off.any()
    # Twice the points of the costlier part alone, as a real f.
    alone = max(_invert(part, method, rtol=1e-9)[2].nfev for part in _parts(F))
    assert info.nfev <= 2 * alone and info.ncalls <= 4


@pytest.mark.parametrize("method", ["talbot", "dehoog", "hyperbola", "auto"])
@pytest.mark.parametrize("case", ["rotating", "double pole at i", "erfc + i sin"])
def test_poles_in_both_parts_are_found_and_meet_the_tolerance(case, method):
    F, exact = CASES[case]
    f, err, info, warned = _invert(F, method, rtol=1e-9, real=False)
    truth = exact(T)
    assert not warned and info.met.all()
    assert np.max(np.abs(f - truth)) < 1e-9 * np.max(np.abs(truth))
    # The estimate bounds the error of the complex value, down to rounding.
    assert np.all(np.abs(f - truth) <= 10 * err + 1e-12 * np.max(np.abs(truth)))


@pytest.mark.parametrize("method", NAMES)
def test_a_real_f_is_unchanged_with_real_false(method):
    F = lambda s: 1 / (s * s + 0.4 * s + 4)  # noqa: E731
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        real, real_err = vexa.invert(F, T, method, error=True)
        f, err = vexa.invert(F, T, method, error=True, real=False)
    assert np.all(f.imag == 0.0)
    assert np.all(np.abs(f.real - real) <= 1e-12 + np.maximum(err, real_err))


@pytest.mark.parametrize("method", NAMES)
@pytest.mark.parametrize("t", [T, 2.0, 0.0], ids=["array", "scalar", "zero"])
def test_an_f_that_is_not_real_is_refused_naming_real_false(method, t):
    with pytest.raises(ValueError, match=r"not conj\(F\(s\)\).*real=False"):
        vexa.invert(lambda s: 1 / (s - P), t, method)


def test_a_refused_component_is_named():
    F = lambda s: np.stack([1 / (s + 2), 1 / (s - P)], axis=-1)  # noqa: E731
    with pytest.raises(ValueError, match=r"\(component 1\).*real=False"):
        vexa.invert(F, T, "hyperbola")


# Real models whose values at s and conj(s) differ in their last digits: one
# solved to 13 digits, and one that answers in single precision (its
# rounding, some 2^-24, sets the bar there).
ROUNDED = [
    lambda s: (1 + 1e-13 * np.sin(1e3 * s.imag)) / (s + 1) + 0j,
    lambda s: ((1 + 3e-7 * np.sign(s.imag)) / (s + 1)).astype(np.complex64),
]


@pytest.mark.parametrize("method", NAMES)
@pytest.mark.parametrize("F", ROUNDED, ids=["double", "single"])
def test_a_real_model_whose_last_digits_differ_at_conjugates_is_not_refused(method, F):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        f = vexa.invert(F, T, method, poles="off")
    assert f.dtype == np.float64
    # (Stehfest's large weights make nothing of single precision.)
    if not (method == "stehfest" and F is ROUNDED[1]):
        assert np.max(np.abs(f - np.exp(-T))) < 1e-2


def test_stehfest_takes_a_complex_answer_of_a_real_f():
    F = lambda s: (1 / (s + 1)).astype(np.complex128)  # noqa: E731
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert vexa.invert(F, 1.0, "stehfest") == vexa.invert(
            lambda s: 1 / (s + 1), 1.0, "stehfest"
        )


def test_components_scalars_and_t_zero():
    F = lambda s: np.stack([1 / (s - P), 1 / (s + 1), 1j / (s + 2)], axis=-1)  # noqa: E731
    t = np.array([[0.0, 1.0], [2.0, np.nan]])
    f, err, info = vexa.invert(F, t, "dehoog", real=False, error=True, full_output=True)
    assert f.shape == err.shape == info.method.shape == (2, 2, 3) and f.dtype == np.complex128
    exact = np.stack([np.exp(P * t), np.exp(-t), 1j * np.exp(-2 * t)], axis=-1)
    np.testing.assert_allclose(f[~np.isnan(t)], exact[~np.isnan(t)], atol=1e-9)
    assert np.all(np.isnan(f[1, 1])) and list(info.method[0, 0]) == ["f(0+)"] * 3
    one = vexa.invert(lambda s: 1 / (s - P), 1.0, real=False)
    assert isinstance(one, complex) and abs(one - np.exp(P)) < 1e-9


@pytest.mark.parametrize("method", ["talbot", "hyperbola", "stehfest"])
def test_one_call_at_the_points_and_the_conjugates_not_held(method):
    recorder = Recorder(lambda s: 1 / (s - P))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        vexa.invert(recorder, T, method, real=False)
    points = vexa.METHODS[method]().points(T)
    (got,) = recorder.args
    np.testing.assert_array_equal(got[: points.size], points)
    # Talbot's contour and Stehfest's real axis hold every conjugate; no
    # point is asked for twice.
    extra = 0 if method != "hyperbola" else np.count_nonzero(points.imag)
    assert got.size == points.size + extra


def test_an_executor_gives_the_local_bits():
    F = CASES["erfc + i sin"][0]
    local, local_err = vexa.invert(F, T, "hyperbola", real=False, error=True)
    with ThreadPoolExecutor(2) as pool:
        spread, spread_err = vexa.invert(
            F, T, "hyperbola", real=False, error=True, executor=pool, chunksize=17
        )
    np.testing.assert_array_equal(spread, local)
    np.testing.assert_array_equal(spread_err, local_err)


def test_the_two_halves_of_a_complex_call():
    # The documented recipe: F at the points and their conjugates, the two
    # parts combined as two components.
    F, exact = CASES["decay + i diffusion"]
    m = vexa.Hyperbola()
    s = m.points(T)
    v, w = np.split(F(np.concatenate([s, s.conj()])), 2)
    parts = np.stack([(v + w.conj()) / 2, (v - w.conj()) / 2j], axis=-1)
    both = m.combine(T, parts)
    f = both[:, 0] + 1j * both[:, 1]
    assert np.max(np.abs(f - exact(T))) < 1e-9


@pytest.mark.parametrize("real", ["no", None, 1])
def test_real_must_be_a_boolean(real):
    with pytest.raises(TypeError, match="real must be True or False"):
        vexa.invert(lambda s: 1 / (s + 1), 1.0, real=real)


@pytest.mark.parametrize("method", ["talbot", "auto"])
def test_no_times_give_an_empty_complex_f(method):
    f = vexa.invert(lambda s: 1 / (s - P), np.array([]), method, real=False)
    assert f.shape == (0,) and f.dtype == np.complex128


@pytest.mark.parametrize("method", ["talbot", "dehoog", "hyperbola", "auto"])
def test_a_single_precision_real_f_with_real_false(method):
    # Its parts keep F's precision, whose rounding the audit and the
    # estimates then charge (in double, the fit would miss the poles: 6e-2).
    F = lambda s: ((1 + 3e-7 * np.sign(s.imag)) / (s * s + 0.4 * s + 4)).astype(np.complex64)  # noqa: E731
    w = np.sqrt(3.96)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        f = vexa.invert(F, T, method, real=False)
    assert np.all(f.imag == 0.0)
    assert np.max(np.abs(f - np.exp(-0.2 * T) * np.sin(w * T) / w)) < 1e-4
