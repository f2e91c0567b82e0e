"""How the answer of Fs is converted and checked: one call per inversion, with
forced casting to the batch's dtype and an element-count check."""

import numpy as np
import pytest

import _vexa
import vexa
from conftest import METHODS, Recorder, batch_points, unaligned_copy

# (class, points of a scalar call at the defaults, batch dtype), every method
BOTH = [(cls, batch_points(cls(), [1.0]), dtype) for cls, dtype in METHODS.values()]


def exact(s):
    return 1.0 / (s + 1.0)


@pytest.mark.parametrize("cls, n, dtype", BOTH)
@pytest.mark.parametrize(
    "convert",
    [
        lambda v: v.tolist(),
        lambda v: tuple(v.tolist()),
        lambda v: v.reshape(2, -1),
        lambda v: np.asfortranarray(v.reshape(2, -1)),
        lambda v: v[::-1].copy()[::-1],  # negative-stride view
        lambda v: v.astype(v.dtype.newbyteorder(">")),
        lambda v: np.ma.masked_array(v),  # a subclass becomes a base-class array
        lambda v: unaligned_copy(v),
    ],
)
def test_answer_conversions_give_the_same_result(cls, n, dtype, convert):
    expected = cls()(exact, [1.0, 2.0])
    got = cls()(lambda s: convert(exact(s)), [1.0, 2.0])
    np.testing.assert_array_equal(got, expected)


@pytest.mark.filterwarnings("ignore::numpy.exceptions.ComplexWarning")
def test_answer_casting_between_dtypes():
    # Real path: a complex answer keeps its real parts; integer and float32 answers widen.
    t = [1.0, 2.0]
    plain = _vexa.Stehfest()(lambda s: np.round(s), t)
    assert np.array_equal(_vexa.Stehfest()(lambda s: np.round(s) + 5j, t), plain)
    assert np.array_equal(_vexa.Stehfest()(lambda s: np.round(s).astype(np.int64), t), plain)
    f32 = lambda s: exact(s).astype(np.float32)
    assert np.array_equal(
        _vexa.Stehfest()(f32, t), _vexa.Stehfest()(lambda s: f32(s).astype(np.float64), t)
    )
    # Complex path: a real answer gets zero imaginary parts.
    real_part = lambda s: exact(s).real
    assert np.array_equal(
        _vexa.Talbot()(real_part, t), _vexa.Talbot()(lambda s: real_part(s) + 0j, t)
    )


@pytest.mark.parametrize("cls, n, dtype", BOTH)
def test_fs_sees_one_fresh_array_with_every_point(cls, n, dtype):
    seen = []

    def F(s):
        seen.append(s)
        return exact(s)

    cls()(F, [1.0, 2.0, 3.0])
    (s,) = seen
    assert type(s) is np.ndarray and s.dtype == dtype
    assert s.shape == (batch_points(cls(), [1.0, 2.0, 3.0]),)
    assert s.flags.c_contiguous and s.flags.owndata and s.flags.writeable
    assert s.dtype.isnative


@pytest.mark.parametrize("cls, n, dtype", BOTH)
def test_arrays_kept_by_fs_outlive_the_call(cls, n, dtype):
    # The argument belongs to numpy like any array: Fs may keep it, and the
    # next call neither frees nor reuses it.
    t = np.linspace(0.5, 3.0, 1000)
    kept = []

    def F(s):
        kept.append(s)
        return exact(s)

    f = cls()(F, t)
    (s,) = kept
    assert s.flags.c_contiguous and s.flags.owndata and s.flags.writeable
    points = s.copy()
    np.testing.assert_array_equal(f, cls()(exact, t))  # another call in between
    np.testing.assert_array_equal(s, points)
    s.resize(s.size + 3, refcheck=False)
    np.testing.assert_array_equal(s[: points.size], points)


@pytest.mark.parametrize("cls, n, dtype", BOTH)
def test_fs_returning_or_overwriting_its_argument(cls, n, dtype):
    # Returning the argument: the values are the sample points themselves.
    identity = cls()(lambda s: s, [1.0, 2.0])
    with_copy = cls()(lambda s: s.copy(), [1.0, 2.0])
    np.testing.assert_array_equal(identity, with_copy)

    # Writing into the argument and returning it: the written values are the answer.
    def overwrite(s):
        s[:] = exact(s)
        return s

    np.testing.assert_array_equal(cls()(overwrite, [1.0, 2.0]), cls()(exact, [1.0, 2.0]))


@pytest.mark.parametrize("cls, n, dtype", BOTH)
@pytest.mark.parametrize(
    "answer, exc, message",
    [
        (
            lambda s: np.append(s, 0),
            ValueError,
            "Fs returned an array of length {n1}; expected {n}",
        ),
        (lambda s: s[:3], ValueError, "Fs returned an array of length 3; expected {n}"),
        (
            lambda s: {},
            TypeError,
            "Fs must return a numpy array with the same dtype as its input; got <class 'dict'>",
        ),
        (
            lambda s: object(),
            TypeError,
            "Fs must return a numpy array with the same dtype as its input; got <class 'object'>",
        ),
        (
            lambda s: ["a"] * s.size,
            TypeError,
            "Fs must return a numpy array with the same dtype as its input; got <class 'list'>",
        ),
        (
            lambda s: None,
            TypeError,
            "Fs returned None; expected a numpy array of the values at the {n} sample points "
            "(a missing return?)",
        ),
    ],
)
def test_bad_answers(cls, n, dtype, answer, exc, message):
    with pytest.raises(exc) as info:
        cls()(answer, 1.0)
    assert type(info.value) is exc
    assert str(info.value) == message.format(n=n, n1=n + 1)


@pytest.mark.parametrize(
    "answer, exc, message",
    [
        (lambda s: {}, TypeError, "got <class 'dict'>"),
        (lambda s: (x for x in s), TypeError, "got <class 'generator'>"),
        (lambda s: ["a"] * s.size, TypeError, "got <class 'list'>"),
        (lambda s: None, TypeError, "Fs returned None"),
        (lambda s: np.ones((s.size + 1, 2)), ValueError, r"Fs returned an array of shape \("),
    ],
)
@pytest.mark.parametrize("method, t", [("talbot", [0.0, 1.0]), ("auto", 1.0), ("auto", 0.0)])
def test_the_package_reads_answers_by_the_same_rule(answer, exc, message, method, t):
    # Where the package evaluates F itself (auto, f(0+) beside a method's
    # points), an answer is refused as a method object's call refuses it.
    with pytest.raises(exc, match=message):
        vexa.invert(answer, t, method)


def test_answer_for_an_empty_batch():
    m = _vexa.Stehfest()
    for answer in ([], np.empty(0), np.empty((0, 3))):
        assert m(lambda s: answer, np.empty(0)).shape == (0,)
    with pytest.raises(ValueError, match="^Fs returned an array of length 1; expected 0$"):
        m(lambda s: 1.0, [])


def test_scalar_answer_for_a_one_point_batch():
    m = _vexa.Talbot(N=1)
    assert m(lambda s: 2.0, 1.0) == m(lambda s: np.full(1, 2.0 + 0j), 1.0)


@pytest.mark.parametrize("cls, n, dtype", BOTH)
def test_fs_called_exactly_once(cls, n, dtype):
    rec = Recorder()
    t = np.linspace(0.5, 50.0, 37)
    cls()(rec, t)
    cls()(rec, 1.5)
    assert rec.calls == 2
    assert rec.args[0].size == batch_points(cls(), t) and rec.args[1].size == n
