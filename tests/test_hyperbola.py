"""The Hyperbola method: one contour per window of times."""

import numpy as np

import _vexa
from conftest import Recorder
from pairs import PAIRS

DIFFUSION = [p for p in PAIRS if p.kind == "diffusion" and p.name != "exp(-1/s)/s"]


def test_few_evaluations_for_many_times():
    t = np.geomspace(1e-2, 1e2, 2000)
    errors = []
    for pair in DIFFUSION:
        recorder = Recorder(pair.F)
        f = _vexa.Hyperbola()(recorder, t)
        assert recorder.calls == 1 and recorder.args[0].size <= 200
        exact = pair.f(t)
        errors.append(np.max(np.abs(f - exact) / np.maximum(1.0, np.abs(exact))))
    assert np.median(errors) <= 1e-10 and max(errors) <= 1e-6, errors


def test_windows_cover_the_sorted_distinct_times(recorder):
    # Greedy from the smallest: [0.1, 1.0], [5.0], [60.0]; repeats and NaN
    # need no window of their own.
    t = np.array([5.0, 0.1, np.nan, 1.0, 0.9, 60.0, 1.0])
    f = _vexa.Hyperbola(N=12)(recorder, t)
    assert recorder.args[0].shape == (36,)
    assert np.isnan(f[2]) and np.isfinite(np.delete(f, 2)).all()
    # Each window's points lie on one hyperbola, scaled by its smallest time.
    vertex = recorder.args[0].real.reshape(3, 12).max(axis=1)
    assert vertex[0] > vertex[1] > vertex[2] > 0


def test_windows_are_those_of_the_batch():
    # windows() tells what a call does: one row of the first and last time
    # per window, in the order of the batch, every finite time in one.
    rng = np.random.default_rng(3)
    t = np.concatenate([rng.uniform(0.01, 500.0, 200), [np.nan, np.inf, 7.0, 7.0]])
    for window in (1.5, 10.0, 1.001e3):
        m = _vexa.Hyperbola(N=8, WINDOW=window)
        ends = m.windows(t)
        assert ends.dtype == np.int64 and ends.shape[1] == 2
        assert m.points(t).size == 8 * ends.shape[0]
        first, last = t[ends[:, 0]], t[ends[:, 1]]
        assert np.all(first <= last) and np.all(last <= window * first)
        assert np.all(last[:-1] < first[1:])
        finite = t[np.isfinite(t)]
        inside = (finite[:, None] >= first) & (finite[:, None] <= last)
        assert np.all(inside.sum(axis=1) == 1)
        # The next window starts past the reach of the one before.
        assert np.all(first[1:] > window * first[:-1])


def test_results_depend_on_the_window_set_only():
    F = PAIRS[6].F
    t = np.geomspace(0.1, 50.0, 40)
    m = _vexa.Hyperbola()
    f = m(F, t)
    shuffled = np.random.default_rng(3).permutation(40)
    np.testing.assert_array_equal(m(F, t[shuffled]), f[shuffled])
    # The first window is [0.1, 1.0]: its times alone give the same bits.
    first = t <= 1.0
    np.testing.assert_array_equal(m(F, t[first]), f[first])


def test_shift_moves_the_contour_past_a_pole():
    t = np.linspace(0.5, 5.0, 10)
    f = _vexa.Hyperbola(SHIFT=2.0)(lambda s: 1 / (s - 2), t)
    np.testing.assert_allclose(f, np.exp(2 * t), rtol=1e-9)


def test_estimate_flags_oscillations_it_cannot_follow():
    t = np.geomspace(0.1, 100.0, 200)
    f, err = _vexa.Hyperbola().with_error(lambda s: 1 / (s * s + 1), t)
    wrong = np.abs(f - np.sin(t)) > 1e-3
    assert wrong.any() and (err[wrong] >= np.abs(f - np.sin(t))[wrong]).mean() >= 0.75
