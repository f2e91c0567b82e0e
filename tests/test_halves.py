"""The two halves of a call: points(t) and combine(t, values)."""

import numpy as np
import pytest

from conftest import Recorder

TIMES = [0.8, np.array([0.2, 1.0, np.nan, 3.0, 12.0])]


@pytest.mark.parametrize("t", TIMES, ids=["scalar", "array"])
def test_points_then_combine_is_the_call(method, t):
    cls, dtype = method
    recorder = Recorder()
    expected = cls()(recorder, t)
    points = cls().points(t)
    assert points.dtype == dtype and points.ndim == 1
    np.testing.assert_array_equal(points, recorder.args[0])
    values = recorder.fn(points)
    result = cls().combine(t, values)
    if np.ndim(t) == 0:
        assert type(result) is float and result == expected
    else:
        np.testing.assert_array_equal(result, expected)


def test_combine_checks_values_as_the_answer_of_fs(method):
    cls, _ = method
    t = np.array([1.0, 2.0])
    n = cls().points(t).size
    with pytest.raises(ValueError, match=f"Fs returned an array of length {n + 1}; expected {n}"):
        cls().combine(t, np.zeros(n + 1))
    with pytest.raises(TypeError, match="same dtype as its input; got <class 'str'>"):
        cls().combine(t, "values")
    # A list converts, as Fs's answer would.
    np.testing.assert_array_equal(cls().combine(t, [1.0] * n), cls()(lambda s: [1.0] * n, t))


def test_points_check_the_times(method):
    cls, _ = method
    with pytest.raises(ValueError, match="t must be positive"):
        cls().points(np.array([1.0, 0.0]))
