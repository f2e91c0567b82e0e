"""What every method checks before it calls Fs, and how a time that is not a
number goes through a call: one table per behaviour, a row per method."""

import math
import tracemalloc

import numpy as np
import pytest

import _vexa
from conftest import CLASSES, PER_TIME, Recorder


def decay(s):
    return 1.0 / (s + 1.0)


# (class, options, message): refused by scalar and array calls before Fs;
# empty: whether an empty array of times is refused too (de Hoog's order is
# checked only where a point needs it).
BAD_OPTIONS = [
    *[
        (_vexa.Stehfest, {"N": N}, "^Invalid N: N must be even and between 2 and 20$", True)
        for N in (7, 3, 0, 22, -2, 2**31 - 1)
    ],
    (_vexa.Talbot, {"N": 0}, "^Talbot: N must be >= 1$", True),
    (_vexa.DeHoog, {"M": -1}, "^vector$", False),
    (_vexa.DeHoog, {"M": 0}, "^DeHoog: M must be >= 1$", False),
    (_vexa.DeHoog, {"M": 46341}, "^DeHoog: M must be <= 46340$", False),
    (_vexa.DeHoog, {"M": 2**30}, "^DeHoog: M must be <= 46340$", False),
    (_vexa.DeHoog, {"M": -3}, "^vector$", False),
    (_vexa.DeHoog, {"M": -(2**31)}, "^vector$", False),
    (_vexa.DeHoog, {"M": 2**31 - 1}, "^DeHoog: M must be <= 46340$", False),
    (_vexa.Hyperbola, {"N": 0}, "^Hyperbola: N must be >= 1$", True),
    (_vexa.Hyperbola, {"WINDOW": 1.0}, "^Hyperbola: WINDOW must be > 1$", True),
    (_vexa.Hyperbola, {"WINDOW": math.nan}, "^Hyperbola: WINDOW must be > 1$", True),
]


@pytest.mark.parametrize(
    "cls, options, message, empty",
    BAD_OPTIONS,
    ids=[f"{c.__name__}-{o}" for c, o, _, _ in BAD_OPTIONS],
)
def test_invalid_options_are_refused_before_fs(cls, options, message, empty):
    rec = Recorder()
    for t in (1.0, [1.0], [1.0, 2.0]):
        with pytest.raises(ValueError, match=message):
            cls(**options)(rec, t)
    assert rec.calls == 0
    if empty:
        with pytest.raises(ValueError, match=message):
            cls(**options)(rec, [])
        assert rec.calls == 0
    else:
        out = cls(**options)(rec, np.empty(0))
        assert out.shape == (0,) and rec.calls == 1


@pytest.mark.parametrize("t", [0.0, -0.0, -1.0, -math.inf])
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_non_positive_times_are_refused_before_fs(cls, t):
    rec = Recorder()
    for arg in (t, [1.0, t, 2.0]):
        with pytest.raises(ValueError, match=f"^{cls.__name__}: t must be positive$"):
            cls()(rec, arg)
    assert rec.calls == 0


# With bad options and a bad time, which is reported: a scalar call checks
# its time first; an array call its options first, except de Hoog's, whose
# order is checked only once the times show that points are needed.
ORDER = [
    (_vexa.Stehfest, {"N": 3}, "Invalid N"),
    (_vexa.Talbot, {"N": 0}, "N must be >= 1"),
    (_vexa.DeHoog, {"M": -1}, "t must be positive"),
    (_vexa.Hyperbola, {"N": 0}, "N must be >= 1"),
]


@pytest.mark.parametrize(
    "cls, options, array_message", ORDER, ids=[c.__name__ for c, _, _ in ORDER]
)
def test_order_of_checks(cls, options, array_message):
    rec = Recorder()
    with pytest.raises(ValueError, match="t must be positive"):
        cls(**options)(rec, -1.0)
    with pytest.raises(ValueError, match=array_message):
        cls(**options)(rec, [1.0, -1.0])
    # Options set after construction are checked at the call as well.
    m = cls()
    for name, value in options.items():
        setattr(m, name, value)
    with pytest.raises(ValueError):
        m(rec, 1.0)
    assert rec.calls == 0


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_time_that_is_not_a_number_poisons_only_its_own_result(cls):
    m = cls()
    with np.errstate(all="ignore"):
        got = m(decay, [1.0, math.nan, 2.0])
        assert math.isnan(m(decay, math.nan))
    # The other times come out as in a call without it (Hyperbola's windows
    # are those of the call's numbers).
    assert math.isnan(got[1])
    np.testing.assert_array_equal(got[[0, 2]], m(decay, [1.0, 2.0]))
    if cls in PER_TIME:
        # Its own points are not numbers either.
        rows = m.points([1.0, math.nan]).reshape(2, -1)
        assert np.isnan(rows[1].real).all() and not np.isnan(rows[0].real).any()


# (class, options, times, points of the batch): a batch past the 32-bit count
# is refused before Fs, and before the times are copied: Stehfest's 1.07e8
# times (a view of one number) would be 819 MiB.
HUGE = [
    (_vexa.Stehfest, {"N": 20}, 2**31 // 20 + 1, 20),
    (_vexa.Talbot, {"N": 2**30}, 2, 2**30),
    (_vexa.DeHoog, {"M": 46340}, 2**31 // 92681 + 1, 92681),
]


@pytest.mark.parametrize("cls, options, n, per_time", HUGE, ids=[c.__name__ for c, *_ in HUGE])
def test_a_batch_past_32_bits_is_refused_before_fs(cls, options, n, per_time):
    rec = Recorder()
    t = np.lib.stride_tricks.as_strided(np.ones(1), shape=(n,), strides=(0,))
    tracemalloc.start()
    with pytest.raises(
        ValueError, match=f"batch of {n * per_time} sample points exceeds the limit of 2147483647"
    ):
        cls(**options)(rec, t)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert rec.calls == 0
    assert peak < 1 << 20, peak


def test_a_hyperbola_batch_past_32_bits_is_refused_before_fs():
    # Two windows of 2^30 points: the batch is counted from the windows.
    rec = Recorder()
    with pytest.raises(ValueError, match="batch of 2147483648 sample points exceeds the limit"):
        _vexa.Hyperbola(N=2**30)(rec, [1.0, 100.0])
    assert rec.calls == 0


@pytest.mark.parametrize("cls", PER_TIME, ids=lambda c: c.__name__)
def test_the_batch_is_time_major(cls):
    """The methods with points per time hand Fs one array: each time's points
    in a row of their own, as a call with that time alone forms them."""
    m, t = cls(), [0.5, 1.0, 3.0]
    rec = Recorder()
    got = m(rec, t)
    assert rec.calls == 1
    rows = [m.points([x]) for x in t]
    np.testing.assert_array_equal(rec.args[0], np.concatenate(rows))
    np.testing.assert_array_equal(got, [m(decay, x) for x in t])
