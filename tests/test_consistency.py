"""Properties every method shares: an array result equals, element by element
and bit for bit, the scalar result for that time; a call works on a snapshot
of its options."""

import math

import numpy as np
import pytest

import _vexa
from conftest import CLASSES, PER_TIME, SETTINGS

TIMES = [1e-300, 5e-324, 1e-8, 0.1, 0.5, 1.0, 2.0, 7.5, 1e3, 1e300, math.inf, math.nan]

OPTION_SETS = [
    (_vexa.Stehfest, {}),
    (_vexa.Stehfest, {"N": 2}),
    (_vexa.Stehfest, {"N": 20}),
    (_vexa.Talbot, {}),
    (_vexa.Talbot, {"N": 1}),
    (_vexa.Talbot, {"N": 7, "SHIFT": 0.3}),
    (_vexa.Talbot, {"N": 64, "SHIFT": -1.0}),
    (_vexa.Talbot, {"N": 97}),
    (_vexa.DeHoog, {}),
    (_vexa.DeHoog, {"M": 1}),
    (_vexa.DeHoog, {"M": 13, "T_FACTOR": 2.5, "TOL": 1e-9}),
]

TRANSFORMS = [
    lambda s: 1.0 / (s + 1.0),
    lambda s: 1.0 / (s * s + 1.0),
    lambda s: np.exp(-np.sqrt(s)) / s,
]


def same_bits(a, b):
    """Equal bit for bit; a NaN equals any NaN (its sign and payload depend on
    operand order, which neither C++ nor IEEE 754 fixes)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    both_nan = np.isnan(a) & np.isnan(b)
    return a.shape == b.shape and bool(np.all(both_nan | (a.view(np.int64) == b.view(np.int64))))


@pytest.mark.parametrize("cls, kwargs", OPTION_SETS)
@pytest.mark.parametrize("F", TRANSFORMS)
def test_array_equals_scalar_bit_for_bit(cls, kwargs, F):
    # (Per-time methods only: a Hyperbola time shares its window's contour.)
    m = cls(**kwargs)
    with np.errstate(all="ignore"):
        arr = m(F, TIMES)
        scalars = [m(F, t) for t in TIMES]
    assert same_bits(arr, np.array(scalars))


@pytest.mark.parametrize("cls", PER_TIME, ids=lambda c: c.__name__)
def test_a_large_batch_equals_small_batches(cls):
    """Large batches are filled and combined in blocks of times (with a look
    for Ctrl-C between them); the times at the edges of the blocks, and an
    odd count that leaves a remainder, must come out exactly as batches too
    small to split give them."""
    m = cls()
    t = np.geomspace(1e-3, 1e3, 60011)
    t[::97] = [math.inf, math.nan, 1e-300, 1e300] * (len(t[::97]) // 4) + [2.0] * (len(t[::97]) % 4)
    F = TRANSFORMS[0]
    with np.errstate(all="ignore"):
        whole = m(F, t)
        pieces = np.concatenate([m(F, t[i : i + 50]) for i in range(0, len(t), 50)])
    assert same_bits(whole, pieces)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_options_changed_inside_fs_do_not_affect_the_running_call(cls):
    first, second = SETTINGS[cls]
    m = cls(**first)
    expected = m(lambda s: 1.0 / (s + 1.0), [1.0, 2.0])

    def meddle(s):
        for name, value in second.items():
            setattr(m, name, value)
        return 1.0 / (s + 1.0)

    assert same_bits(m(meddle, [1.0, 2.0]), expected)
    assert all(getattr(m, name) == value for name, value in second.items())


def test_failed_call_leaves_options_unchanged():
    m = _vexa.DeHoog(M=12, TOL=1e-8)
    with pytest.raises(ValueError):
        m(lambda s: s[:1], [1.0])
    assert (m.M, m.T_FACTOR, m.TOL) == (12, 4.0, 1e-8)
