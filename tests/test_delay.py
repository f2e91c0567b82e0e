"""delay=: e^(-s tau) G(s) inverted as G at t - tau."""

import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import vexa
from conftest import Recorder

T = np.linspace(0.05, 5, 100)
TAU = 1.0
W = np.sqrt(3.96)
NAMES = ["talbot", "dehoog", "hyperbola", "auto"]


def _step(u):
    g = 0.25 * (1 - np.exp(-0.2 * u) * (np.cos(W * u) + 0.2 / W * np.sin(W * u)))
    return np.where(u > 0, g, 0.0)


# (G, g): f(t) = g(t - tau). The telegraph line's reference is checked in
# benchmarks/delay_table.py (a quadrature); here the three closed forms.
CASES = {
    "step response": (lambda s: 1 / (s * (s * s + 0.4 * s + 4)), _step),
    "H(t-1)": (lambda s: 1 / s, lambda u: (u > 0) * 1.0),
    "sine": (lambda s: 1 / (s * s + 1), lambda u: np.where(u > 0, np.sin(u), 0.0)),
}


@pytest.mark.parametrize("method", NAMES)
@pytest.mark.parametrize("case", CASES)
def test_a_declared_delay_inverts_to_g_shifted(case, method):
    G, g = CASES[case]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        f, err, info = vexa.invert(G, T, method, delay=TAU, rtol=1e-9, error=True, full_output=True)
    exact = g(T - TAU)
    away = np.abs(T - TAU) >= 0.01
    off = np.abs(f - exact) > 1e-9 * np.max(np.abs(exact))
    assert np.mean(~off[away]) >= 0.95 and not np.any((off & info.met)[away])
    before = T < TAU
    assert np.all(f[before] == 0.0) and np.all(err[before] == 0.0)
    assert set(info.method[before]) == {"delay"}
    # What the undelayed G costs, with a few points of the real axis for t = tau.
    undelayed = vexa.invert(G, T[T > TAU] - TAU, method, rtol=1e-9, full_output=True)[1]
    assert info.nfev <= undelayed.nfev + 30
    if method == "auto":
        assert info.nfev <= 400


@pytest.mark.parametrize("method", ["talbot", "auto"])
def test_at_the_delay_the_mean_of_the_one_sided_limits(method):
    f = vexa.invert(lambda s: 1 / (s + 1), [0.0, 0.5, 1.0], method, delay=1.0)
    np.testing.assert_allclose(f, [0.0, 0.0, 0.5], atol=1e-12)
    # No delay: t = 0 is f(0+), the whole limit.
    assert vexa.invert(lambda s: 1 / (s + 1), 0.0, delay=0.0) == pytest.approx(1.0)


@pytest.mark.parametrize("method", NAMES + ["stehfest"])
def test_each_component_its_own_delay_in_one_call(method):
    recorder = Recorder(lambda s: np.stack([1 / s, 1 / (s + 1), 1 / (s * s + 1)], axis=-1))
    tau = np.array([0.5, 1.0, 2.0])
    t = np.linspace(0.3, 5, 11)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        f, info = vexa.invert(recorder, t, method, delay=tau, full_output=True)
    u = t[:, None] - tau
    ok = np.where(u > 0, u, 0.0)
    exact = np.where(u > 0, np.stack([np.ones_like(t), np.exp(-ok[:, 1]), np.sin(ok[:, 2])], -1), 0)
    # (Stehfest cannot follow the sine.)
    n = 2 if method == "stehfest" else 3
    np.testing.assert_allclose(f[:, :n], exact[:, :n], atol=1e-3 if n == 2 else 1e-8)
    assert recorder.calls == info.ncalls and (recorder.calls == 1 or method == "auto")
    # The same as each component delayed alone.
    alone = vexa.invert(lambda s: 1 / (s + 1), t, method, delay=1.0)
    if method != "auto":
        np.testing.assert_allclose(f[:, 1], alone, atol=1e-12)


def test_a_delay_broadcasts_over_a_field_and_a_complex_f():
    # (3, 2) components, delays per row.
    G = lambda s: np.ones((s.size, 3, 2)) / (s[:, None, None] + np.arange(1, 3))  # noqa: E731
    tau = np.array([[0.0], [1.0], [2.0]])
    f = vexa.invert(G, np.array([1.5, 3.0]), "dehoog", delay=tau)
    assert f.shape == (2, 3, 2)
    u = np.array([1.5, 3.0])[:, None, None] - tau
    exact = np.where(u > 0, np.exp(-np.arange(1, 3) * np.maximum(u, 0)), 0.0)
    np.testing.assert_allclose(f, exact, atol=1e-10)
    z = vexa.invert(lambda s: 1 / (s - 1j), [0.5, 2.0], delay=1.0, real=False)
    np.testing.assert_allclose(z, [0.0, np.exp(1j)], atol=1e-9)


@pytest.mark.parametrize(
    "delay, error",
    [
        (-1.0, ValueError),
        (np.nan, ValueError),
        (np.inf, ValueError),
        ([1.0, -0.5], ValueError),
        (True, TypeError),
        ("1", TypeError),
        (1j, TypeError),
    ],
)
def test_a_bad_delay_is_refused_before_f_is_called(delay, error, recorder):
    with pytest.raises(error, match="delay must be"):
        vexa.invert(recorder, 2.0, delay=delay)
    assert recorder.calls == 0


def test_a_delay_that_does_not_broadcast_is_refused():
    G = lambda s: np.stack([1 / s, 1 / s, 1 / s], axis=-1)  # noqa: E731
    with pytest.raises(ValueError, match=r"delay of shape \(2,\) does not broadcast.*\(3,\)"):
        vexa.invert(G, 2.0, delay=[1.0, 2.0])


def test_every_time_before_the_delay_and_an_executor():
    f, err = vexa.invert(lambda s: 1 / s, [0.2, 0.5], delay=1.0, error=True)
    assert np.all(f == 0.0) and np.all(err == 0.0)
    G = CASES["step response"][0]
    local = vexa.invert(G, T, "hyperbola", delay=TAU)
    with ThreadPoolExecutor(2) as pool:
        spread = vexa.invert(G, T, "hyperbola", delay=TAU, executor=pool, chunksize=7)
    np.testing.assert_array_equal(spread, local)


# F with the factor written into it, nothing declared.
UNDECLARED = {name: (lambda s, G=G: np.exp(-TAU * s) * G(s), g) for name, (G, g) in CASES.items()}


@pytest.mark.parametrize("method", ["talbot", "hyperbola", "dehoog", "auto"])
@pytest.mark.parametrize("case", UNDECLARED)
def test_an_undeclared_delay_is_named_and_never_vouched_for(case, method):
    F, g = UNDECLARED[case]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vexa.AccuracyWarning)
        f, err, info = vexa.invert(F, T, method, error=True, full_output=True)
    said = [str(w.message) for w in caught if issubclass(w.category, vexa.AccuracyWarning)]
    # (de Hoog follows the factor: its results may meet three digits, unwarned.)
    assert said or method == "dehoog"
    for text in said:
        tau = float(text.split("tau ~ ")[1].split(":")[0])
        assert abs(tau - TAU) < 0.1 and "delay=tau" in text and "SHIFT" not in text
    exact = g(T - TAU)
    wrong = np.abs(f - exact) > 1e-3
    away = np.abs(T - np.round(T)) >= 0.05
    assert not np.any(wrong & (err <= 1e-3) & away)
    if method in ("dehoog", "auto"):
        # The line follows the factor: its own estimates, finite, and no
        # value far outside f's range.
        assert np.max(np.abs(f)) <= 10 * np.max(np.abs(exact))
    if method == "dehoog":
        assert np.mean(np.isfinite(err[away])) >= 0.9


def test_no_delay_is_seen_in_f_without_one():
    # Rational, diffusion, oscillating and growing F, on every contour's
    # points, and a lightly damped resonance on Hyperbola's contour of 80
    # nodes, whose far left end looks most like a delay.
    import _vexa
    from pairs import DAVIES_MARTIN, PAIRS, POLE_PAIRS
    from vexa._delay import seen

    methods = [_vexa.Talbot(), _vexa.DeHoog(), _vexa.Hyperbola(), _vexa.Hyperbola(N=80)]
    for pair in [p for p in PAIRS if p.kind != "delayed"] + POLE_PAIRS + DAVIES_MARTIN:
        for m in methods:
            z = m.points(pair.times)
            with np.errstate(all="ignore"):
                values = np.asarray(pair.F(z), dtype=np.complex128).reshape(z.size, 1)
            assert np.isnan(seen(z, values)).all(), (pair.name, m)
