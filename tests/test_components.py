"""F giving several values per sample point: an answer of shape (n,) + K."""

import concurrent.futures as cf
import warnings

import numpy as np
import pytest

import vexa
from conftest import CLASSES, Recorder

# Times across windows and the edges: a NaN, an infinite and huge and tiny times.
T = np.array([1e-3, 0.5, 1.0, 3.0, np.nan, 7.0, 20.0, 50.0, np.inf, 1e300, 1e-300])


def field(s, shape):
    """Components of every kind for the points s: decays, an oscillation, a
    branch point, and values that take the rare paths of the combine (an
    infinite, NaN and zero column, NaN at some points, inf + i NaN)."""
    count = int(np.prod(shape))
    a = np.linspace(0.1, 3.0, count)
    with np.errstate(all="ignore"):
        v = 1.0 / (s[:, None] + a) + np.exp(-np.sqrt(s))[:, None] * np.sin(a)
        v[:, 1 % count] = 1.0 / (s * s + 1.0)
        if count > 8:
            v[:, 3] = np.inf
            v[5::7, 4] = np.nan
            v[::3, 5] = complex(np.inf, np.nan) if v.dtype.kind == "c" else -np.inf
            v[:, 6] = 0.0
    return v.reshape((s.size, *shape))


def bits(x):
    return np.asarray(x, dtype=np.float64).view(np.uint64)


def identical(a, b):
    """The same bits, where a NaN equals any NaN (a NaN's sign and payload
    depend on operand order, which C++ leaves to the compiler)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and bool(np.all((bits(a) == bits(b)) | (np.isnan(a) & np.isnan(b))))


def alone(cls, shape, t, index):
    """The inversion of component index of field alone: (f, err)."""
    return cls().with_error(lambda s: field(s, shape)[(slice(None), *index)], t)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("shape", [(37,), (2, 3)], ids=["K=37", "K=2x3"])
@pytest.mark.parametrize("t", [T, 2.0], ids=["array", "scalar"])
def test_each_component_is_its_own_inversion_bit_for_bit(cls, shape, t):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f = cls()(lambda s: field(s, shape), t)
        fe, err = cls().with_error(lambda s: field(s, shape), t)
        assert f.shape == fe.shape == err.shape == np.shape(t) + shape
        for index in np.ndindex(*shape):
            want, want_err = alone(cls, shape, t, index)
            at = (Ellipsis, *index)
            assert identical(f[at], want), index
            assert identical(fe[at], want), index
            assert identical(err[at], want_err), index


@pytest.mark.parametrize("cls", [vexa.Talbot, vexa.Hyperbola])
def test_components_past_one_tile(cls):
    # More components than the sums take at once (1024), in a shape of two
    # axes: the call, which sums them all together, against with_error,
    # which takes them one by one, and against single components.
    shape = (3, 1030)
    a = np.linspace(0.1, 3.0, 3 * 1030).reshape(shape)
    t = np.geomspace(0.1, 10.0, 23)
    f = cls()(lambda s: 1.0 / (s[:, None, None] + a), t)
    assert identical(f, cls().with_error(lambda s: 1.0 / (s[:, None, None] + a), t)[0])
    for index in [(0, 0), (1, 1023), (1, 1024), (2, 1029)]:
        assert identical(f[(slice(None), *index)], cls()(lambda s: 1.0 / (s + a[index]), t))


@pytest.mark.parametrize("cls", CLASSES)
def test_component_results_are_accurate(cls):
    t = np.geomspace(0.1, 10.0, 25)
    a = np.array([0.5, 1.0, 2.0])
    f = cls()(lambda s: 1.0 / (s[:, None] + a), t)
    tol = 1e-5 if cls is vexa.Stehfest else 1e-11
    np.testing.assert_allclose(f, np.exp(-np.outer(t, a)), rtol=0, atol=tol)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("shape", [(0,), (3, 0)])
def test_an_empty_component_axis(cls, shape):
    rec = Recorder(lambda s: np.zeros((s.size, *shape)))
    f, err = cls().with_error(rec, np.array([1.0, 2.0]))
    assert f.shape == err.shape == (2, *shape) and rec.calls == 1
    assert cls()(rec, 1.0).shape == shape


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize(
    "answer",
    [lambda v: v.reshape(-1, 1), lambda v: v.reshape(1, -1), lambda v: v.reshape(1, -1, 1)],
    ids=["(n,1)", "(1,n)", "(1,n,1)"],
)
def test_an_answer_of_n_values_keeps_its_meaning_whatever_its_shape(cls, answer):
    exact = lambda s: 1.0 / (s + 1.0)  # noqa: E731
    t = np.array([0.5, 1.0, 4.0])
    assert identical(cls()(lambda s: answer(exact(s)), t), cls()(exact, t))
    assert type(cls()(lambda s: answer(exact(s)), 1.0)) is float


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize(
    "answer, expected",
    [
        (lambda s: np.ones((s.size + 1, 2)), "shape ({n1}, 2)"),
        (lambda s: np.ones((2, s.size)), "shape (2, {n})"),
        (lambda s: np.ones((1, s.size, 2)), "shape (1, {n}, 2)"),
    ],
)
def test_an_answer_with_neither_n_values_nor_n_rows_is_refused(cls, answer, expected):
    n = cls().points(np.array([1.0, 2.0])).size
    message = (
        f"Fs returned an array of {expected.format(n=n, n1=n + 1)}; expected {n} values, one "
        f"per sample point, or an array of shape ({n}, ...) with a row per sample point"
    )
    for call in (cls(), cls().with_error):
        with pytest.raises(ValueError) as info:
            call(answer, np.array([1.0, 2.0]))
        assert str(info.value) == message
    with pytest.raises(ValueError, match="with a row per sample point"):
        cls().combine(np.array([1.0, 2.0]), answer(cls().points(np.array([1.0, 2.0]))))


@pytest.mark.parametrize("cls", CLASSES)
def test_fs_is_called_once_and_the_halves_agree(cls):
    shape = (4,)
    rec = Recorder(lambda s: field(s, shape))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f = cls()(rec, T)
        assert rec.calls == 1
        points = cls().points(T)
        np.testing.assert_array_equal(points, rec.args[0])
        assert identical(cls().combine(T, field(points, shape)), f)
        one = cls().combine(2.0, field(cls().points(2.0), shape))
        assert one.shape == shape


@pytest.mark.parametrize("name", list(vexa.METHODS))
@pytest.mark.parametrize("poles", ["auto", "check", "off"])
def test_invert_takes_each_component_as_alone(name, poles):
    # Decays and oscillations side by side: the poles found differ per
    # component. Without the fit each component is, bit for bit, its
    # inversion alone; with it (one fit shares the poles among the
    # components) each agrees with its inversion alone within the estimates.
    a = np.array([0.5, 1.0, 2.0, 3.0])

    def F(s):
        return np.stack(
            [
                1.0 / (s + a[0]),
                1.0 / (s * s + a[1]),
                1.0 / (s + a[2]) ** 2,
                a[3] / (s * s + a[3] ** 2),
            ],
            axis=1,
        ).reshape(s.size, 2, 2)

    t = np.geomspace(0.1, 10.0, 12).reshape(3, 4)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        f, err = vexa.invert(F, t, name, poles=poles, error=True)
        assert f.shape == err.shape == (3, 4, 2, 2)
        for index in np.ndindex(2, 2):
            want = vexa.invert(
                lambda s: F(s)[(slice(None), *index)], t, name, poles=poles, error=True
            )
            got = f[(Ellipsis, *index)], err[(Ellipsis, *index)]
            if poles == "off" or name == "stehfest":
                np.testing.assert_array_equal(got[0], want[0])
                np.testing.assert_array_equal(got[1], want[1])
            else:
                assert np.all(np.abs(got[0] - want[0]) <= got[1] + want[1]), index
        assert vexa.invert(F, 2.0, name, poles=poles).shape == (2, 2)


def test_the_warning_counts_pairs_and_names_the_worst_component():
    # Component 1 grows (no SHIFT, poles not subtracted): its times fail;
    # component 0 is fine.
    t = np.linspace(1.0, 10.0, 10)
    with pytest.warns(vexa.AccuracyWarning) as record:
        vexa.invert(lambda s: np.stack([1 / (s + 1), 1 / (s - 2)], axis=1), t, poles="check")
    message = str(record[0].message)
    assert " of 20 (time, component) pairs" in message
    assert "component (1,)" in message and "component (0,)" not in message
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vexa.invert(lambda s: np.stack([1 / (s + 1), 1 / (s + 2)], axis=1), t)


@pytest.mark.parametrize("name", list(vexa.METHODS))
def test_an_executor_joins_the_rows_of_components_in_order(name):
    a = np.array([0.5, 1.0, 2.0])
    t = np.geomspace(0.1, 10.0, 9)

    def F(s):
        return 1.0 / (s[:, None] + a)

    with cf.ThreadPoolExecutor(2) as executor:
        remote = vexa.invert(F, t, name, error=True, executor=executor, chunksize=7)
        local = vexa.invert(F, t, name, error=True)
        np.testing.assert_array_equal(remote[0], local[0])
        np.testing.assert_array_equal(remote[1], local[1])

        def uneven(s):
            return 1.0 / (s[:, None] + (a if s.size == 7 else a[:2]))

        with pytest.raises(ValueError, match=r"different component shapes \[\(2,\), \(3,\)\]"):
            vexa.invert(uneven, t, name, executor=executor, chunksize=7)
        with pytest.raises(ValueError, match=r"shape \(2, 7\); expected 7 values"):
            vexa.invert(lambda s: np.ones((2, s.size)), t, name, executor=executor, chunksize=7)
