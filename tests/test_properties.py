"""Property-based tests: random options, random times and an Fs that
misbehaves at random. Whatever happens, the interpreter survives, only the
documented exceptions come out, Fs runs exactly once whenever validation
passes, a failed call leaves the options alone, and an array call agrees bit
for bit with the scalar calls."""

import math

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _vexa
from conftest import BATCH_DEPENDENT, CLASSES, batch_points
from test_consistency import same_bits

INT32 = [-(2**31), -1, 0, 1, 2, 2**31 - 1]
odd_floats = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([0.0, -0.0, 5e-324, -5e-324, 1e-300, 1e300, math.inf, -math.inf, math.nan]),
)
times = st.one_of(
    st.floats(min_value=1e-3, max_value=1e3),
    odd_floats,
)

OPTIONS = {
    _vexa.Stehfest: st.fixed_dictionaries(
        {"N": st.one_of(st.sampled_from(INT32 + [3, 18, 20, 22]), st.integers(-4, 24))}
    ),
    _vexa.Talbot: st.fixed_dictionaries(
        {
            "N": st.one_of(st.sampled_from(INT32 + [7, 8, 50, 64, 65]), st.integers(-4, 130)),
            "SHIFT": odd_floats,
        }
    ),
    _vexa.DeHoog: st.fixed_dictionaries(
        {
            # Large valid orders cost O(M^2) per time; the limits themselves are
            # covered by the invalid values.
            "M": st.one_of(st.sampled_from(INT32 + [46341, 40]), st.integers(-3, 60)),
            "T_FACTOR": odd_floats,
            "TOL": odd_floats,
        }
    ),
    _vexa.Hyperbola: st.fixed_dictionaries(
        {
            "N": st.one_of(st.sampled_from(INT32 + [5, 32, 64]), st.integers(-4, 130)),
            "WINDOW": st.one_of(odd_floats, st.floats(min_value=1.0, max_value=100.0)),
            "SHIFT": odd_floats,
        }
    ),
}
assert set(OPTIONS) == set(CLASSES)

FS_KINDS = [
    "good",
    "nan",
    "inf",
    "return_argument",
    "write_argument",
    "wrong_length",
    "wrong_dtype",
    "unconvertible",
    "raises",
    "change_options",
    "call_same",
]
DETERMINISTIC = {"good", "nan", "inf", "return_argument", "write_argument", "change_options"}


class Boom(Exception):
    pass


def make_fs(kind, obj):
    calls = []

    def Fs(s):
        calls.append(s.size)
        with np.errstate(all="ignore"):
            if kind == "good":
                return 1.0 / (s + 1.0)
            if kind == "nan":
                # NaN at some points, chosen by the point itself so that the
                # scalar and the array calls see the same value at a point.
                return np.where(np.floor(np.abs(s) * 7.0) % 3 == 0, np.nan, 1.0 / (s + 1.0))
            if kind == "inf":
                return np.full(s.size, np.inf, dtype=s.dtype)
            if kind == "return_argument":
                return s
            if kind == "write_argument":
                s[:] = 1.0 / (s + 2.0)
                return s
            if kind == "wrong_length":
                return np.zeros(s.size + 1)
            if kind == "wrong_dtype":
                return np.array(["x"] * s.size)
            if kind == "unconvertible":
                return object()
            if kind == "raises":
                raise Boom()
            if kind == "change_options":
                for name in option_names(obj):
                    setattr(obj, name, type(getattr(obj, name))(3))
                return 1.0 / (s + 1.0)
            if kind == "call_same":
                obj(lambda x: x, 1.0)  # may itself fail; that failure is what the caller sees
                return 1.0 / (s + 1.0)
        raise AssertionError(kind)

    return Fs, calls


def option_names(obj):
    return [n for n in ("N", "SHIFT", "M", "T_FACTOR", "TOL", "WINDOW") if hasattr(obj, n)]


def snapshot(obj):
    return [repr(getattr(obj, n)) for n in option_names(obj)]


def options_valid(cls, opts, n_times):
    if cls is _vexa.Stehfest:
        return opts["N"] % 2 == 0 and 2 <= opts["N"] <= 20
    if cls is _vexa.Talbot:
        return opts["N"] >= 1
    if cls is _vexa.Hyperbola:
        return opts["N"] >= 1 and opts["WINDOW"] > 1
    return n_times == 0 or 1 <= opts["M"] <= 46340


def size_ok(cls, opts, t):
    """Whether the batch fits the 32-bit count (for valid options and times)."""
    if cls is _vexa.Hyperbola:
        # N points per window; the windows are formed from the times alone.
        windows = batch_points(cls(N=1, WINDOW=opts["WINDOW"]), t) if len(t) else 0
        return windows * opts["N"] <= 2**31 - 1
    per_time = {
        _vexa.Stehfest: lambda: opts["N"],
        _vexa.Talbot: lambda: opts["N"],
        _vexa.DeHoog: lambda: 2 * opts["M"] + 1,
    }[cls]()
    return len(t) * per_time <= 2**31 - 1


ALLOWED = (ValueError, TypeError, MemoryError, Boom)


def run(obj, Fs, t):
    try:
        return obj(Fs, t), None
    except ALLOWED as exc:
        return None, exc


@pytest.mark.parametrize("cls", list(OPTIONS))
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_random_calls_behave(cls, data):
    opts = data.draw(OPTIONS[cls], label="options")
    t = data.draw(st.lists(times, max_size=5), label="times")
    kind = data.draw(st.sampled_from(FS_KINDS), label="Fs")
    obj = cls(**opts)
    positive = all(not (x <= 0) for x in t)
    valid = options_valid(cls, opts, len(t)) and positive and size_ok(cls, opts, t)

    # Array call.
    Fs, calls = make_fs(kind, obj)
    before = snapshot(obj)
    result, exc = run(obj, Fs, np.array(t, dtype=np.float64))
    if not valid:
        assert isinstance(exc, (ValueError, MemoryError)) and calls == []
    elif isinstance(exc, MemoryError):
        # Only a huge contour or batch fails to allocate, before Fs runs; with
        # call_same the inner call inside Fs may fail so too, after one call.
        assert calls == [] or (kind == "call_same" and len(calls) == 1)
    else:
        assert len(calls) == 1
    if exc is not None and kind not in ("change_options", "call_same"):
        assert snapshot(obj) == before
    if result is not None:
        assert result.dtype == np.float64 and result.shape == (len(t),)

    # Scalar calls on fresh objects agree bit for bit with the array call
    # (where a time's result is its own: not a Hyperbola window's).
    if result is None or kind not in DETERMINISTIC or cls in BATCH_DEPENDENT:
        return
    for i, ti in enumerate(t):
        fresh = cls(**opts)
        Fs, _ = make_fs(kind, fresh)
        scalar, exc = run(fresh, Fs, ti)
        if exc is None:
            assert same_bits(result[i], scalar), (ti, result[i], scalar)
