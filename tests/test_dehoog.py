import math

import numpy as np
import pytest

import _vexa
from conftest import Recorder


def decay(s):
    return 1.0 / (s + 1.0)


def test_accuracy_defaults():
    t = np.array([0.1, 1.0, 5.0])
    np.testing.assert_allclose(_vexa.DeHoog()(decay, t), np.exp(-t), rtol=1e-12, atol=0)
    t = np.array([0.5, 2.0, 10.0])
    np.testing.assert_allclose(
        _vexa.DeHoog()(lambda s: 1.0 / (s * s + 1.0), t), np.sin(t), rtol=0, atol=1e-12
    )


def test_shift_inverts_a_growing_function():
    # The pole at 2 lies right of every line that SHIFT = 0 gives for t > 2.3.
    t = np.linspace(0.1, 5.0, 50)
    grow = lambda s: 1.0 / (s - 2.0)
    assert np.max(np.abs(_vexa.DeHoog()(grow, t) / np.exp(2 * t) - 1)) > 1
    np.testing.assert_allclose(_vexa.DeHoog(SHIFT=2)(grow, t), np.exp(2 * t), rtol=1e-10, atol=0)


@pytest.mark.parametrize("shift", [0.0, 2.5])
def test_points_on_the_vertical_line(recorder, shift):
    _vexa.DeHoog(SHIFT=shift)(recorder, 1.0)
    s = recorder.args[0]
    gamma = (math.log(1e-16) * -0.5) / 4.0 + shift
    assert s.shape == (81,) and (s.real == gamma).all()
    np.testing.assert_array_equal(s.imag, (np.arange(81) * math.pi) / 4.0)


def test_array_batch_is_time_major(recorder):
    t = [0.5, 1.0, 3.0]
    got = _vexa.DeHoog()(recorder, t)
    s = recorder.args[0]
    assert recorder.calls == 1 and s.shape == (243,)
    for j, tj in enumerate(t):
        assert (s[81 * j : 81 * (j + 1)].real == (math.log(1e-16) * -0.5) / (4.0 * tj)).all()
        assert got[j] == _vexa.DeHoog()(decay, tj)


def test_nan_order_from_keyword_is_refused():
    assert _vexa.DeHoog(M=math.nan).M == 0
    with pytest.raises(ValueError, match="M must be >= 1"):
        _vexa.DeHoog(M=math.nan)(decay, 1.0)


def test_lowest_order():
    rec = Recorder()
    f = _vexa.DeHoog(M=1)(rec, 1.0)
    assert rec.args[0].shape == (3,) and math.isfinite(f)


@pytest.mark.parametrize(
    "kwargs, fs, finite",
    [
        ({"T_FACTOR": 0.0}, decay, False),
        ({"T_FACTOR": -4.0}, decay, None),
        ({"TOL": 1.0}, decay, None),
        ({"TOL": 0.0}, decay, False),
        ({"TOL": -1.0}, decay, False),
        # F zero or constant: f is zero for t > 0 (the fraction ends)
        ({}, lambda s: np.zeros_like(s), True),
        ({}, lambda s: np.full_like(s, 2.0), True),
        ({"M": 1}, lambda s: np.full_like(s, 2.0), True),
    ],
)
def test_degenerate_options_and_transforms_never_raise(kwargs, fs, finite):
    with np.errstate(all="ignore"):
        f = _vexa.DeHoog(**kwargs)(fs, 1.0)
        arr = _vexa.DeHoog(**kwargs)(fs, [1.0])
    assert np.array_equal(arr, [f], equal_nan=True)
    if finite is not None:
        assert math.isfinite(f) is finite


def test_special_points():
    rec = Recorder()
    with np.errstate(all="ignore"):
        _vexa.DeHoog(T_FACTOR=0.0)(rec, 1.0)
        _vexa.DeHoog(TOL=1.0)(rec, 1.0)
    s0, s1 = rec.args
    assert s0[0].real == math.inf and math.isnan(s0[0].imag)
    assert (s0[1:].real == math.inf).all() and (s0[1:].imag == math.inf).all()
    assert (s1.real == 0.0).all()


@pytest.mark.parametrize("value, expected", [(40.9, 40), (-2.5, -2), (math.nan, 0)])
def test_keyword_order_truncates(value, expected):
    assert _vexa.DeHoog(M=value).M == expected


@pytest.mark.parametrize(
    "F",
    [
        lambda s: np.zeros_like(s),
        lambda s: np.full_like(s, 2.5),
        lambda s: np.stack([1 / (s + 1), 0 * s], axis=1),
    ],
    ids=["zero", "constant", "zero component"],
)
def test_a_table_of_equal_values_is_a_zero_f(F):
    # Every Fourier coefficient alike: the quotient-difference table's e is
    # exactly zero and its continued fraction ends there; f is 0 for t > 0.
    t = np.array([0.1, 1.0, 7.5])
    f, err = _vexa.DeHoog().with_error(F, t)
    f, err = f.reshape(t.size, -1), err.reshape(t.size, -1)
    assert np.all(np.abs(f[:, -1]) <= np.minimum(err[:, -1], 1e-14))
    assert abs(_vexa.DeHoog()(lambda s: F(s).reshape(s.size, -1)[:, -1], 2.0)) <= 1e-14


def test_values_that_underflow_end_the_fraction():
    # e^(-sqrt s)/s at t = 1e-6: F is zero past the first coefficients.
    from scipy import special

    t = np.geomspace(1e-6, 1e6, 40)
    f = _vexa.DeHoog()(lambda s: np.exp(-np.sqrt(s)) / s, t)
    assert np.max(np.abs(f - special.erfc(1 / (2 * np.sqrt(t))))) < 1e-10


@pytest.mark.parametrize(
    "options, t",
    [({"M": 80, "T_FACTOR": 2.0}, 79.1234), ({"M": 80, "T_FACTOR": 2.0}, np.array([79.1234]))],
)
def test_a_lone_time_sees_a_fraction_that_has_not_converged(options, t):
    # Its convergents agree (1e-11 apart) on 4.69 for sin t = -0.551.
    f, err = _vexa.DeHoog(**options).with_error(lambda s: 1 / (s * s + 1), t)
    assert np.all(err >= np.abs(f - np.sin(t)))


@pytest.mark.parametrize(
    "F, exact",
    [
        (lambda s: 1 / (s + 1), lambda t: math.exp(-t)),
        (lambda s: 1 / (s * s + 1), math.sin),
        (lambda s: np.exp(-np.sqrt(s)) / s, lambda t: math.erfc(1 / (2 * math.sqrt(t)))),
    ],
)
def test_a_lone_time_that_converged_keeps_its_estimate(F, exact):
    for t in (0.1, 1.0, 5.0, 10.0):
        f, err = _vexa.DeHoog().with_error(F, t)
        # (At rounding, the estimate is of the rounding's size, not a bound.)
        assert abs(f - exact(t)) <= max(err, 1e-12) and err <= 1e-11
