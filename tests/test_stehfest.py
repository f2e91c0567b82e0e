import math

import numpy as np
import pytest

import _vexa

from conftest import Recorder

LN2 = 0.6931471805599453

# The weights fixed bit for bit (N = 18 and N = 8 rows, including the entries
# that sit one ulp off the rounded exact rationals).
WEIGHTS = {
    8: [-0.3333333333333333, 48.333333333333336, -906.0, 5464.666666666666, -14376.666666666666,
        18730.0, -11946.666666666666, 2986.6666666666665],
    18: [4.96031746031746e-05, -0.6095734126984128, 274.5940476190476, -26306.956746031745,
         957257.2013888889, -17358694.84583333, 182421222.64722222, -1218533288.3091269,
         5491680025.283035, -17362131115.206844, 39455096903.52738, -65266516985.175,
         78730068328.22083, -68556444196.120834, 41984343475.05357, -17160934711.839287,
         4204550039.102679, -467172226.56696427],
}


@pytest.mark.parametrize("N", sorted(WEIGHTS))
def test_weights_read_back_bit_for_bit(N):
    # At t = ln 2 the factor ln2/t is exactly 1, so an Fs that answers with the
    # rows of the identity makes f(t_i) the weight V_i itself.
    t = np.full(N, LN2)
    got = _vexa.Stehfest(N=N)(lambda s: np.eye(N).ravel(), t)
    assert got.tolist() == WEIGHTS[N]


def test_points_are_k_ln2_over_t_time_major(recorder):
    _vexa.Stehfest(N=4)(recorder, [1.0, 2.0])
    k = np.arange(1, 5)
    np.testing.assert_array_equal(recorder.args[0], np.concatenate([k * (LN2 / 1.0), k * (LN2 / 2.0)]))


def test_two_terms_closed_form():
    F = lambda s: 1.0 / (s + 1.0)
    a = LN2 / 3.0
    assert _vexa.Stehfest(N=2)(F, 3.0) == a * (2.0 * F(a) - 2.0 * F(2 * a))


@pytest.mark.parametrize("N", range(2, 21, 2))
def test_constant_inverts_to_one(N):
    tol = 1e-6 if N <= 18 else 1e-4
    assert _vexa.Stehfest(N=N)(lambda s: 1.0 / s, 1.0) == pytest.approx(1.0, abs=tol)


def test_accuracy_on_exponential_decay():
    t = np.array([0.5, 1.0, 2.0])
    got = _vexa.Stehfest()(lambda s: 1.0 / (s + 1.0), t)
    np.testing.assert_allclose(got, np.exp(-t), atol=1e-6)
    assert abs(_vexa.Stehfest()(lambda s: 1.0 / (s + 1.0), 1.0) - math.exp(-1)) < 1e-7


@pytest.mark.parametrize("N", [7, 3, 0, 22, -2, 2**31 - 1])
def test_invalid_n(N):
    rec = Recorder()
    for t in (1.0, [1.0], []):
        with pytest.raises(ValueError, match="^Invalid N: N must be even and between 2 and 20$"):
            _vexa.Stehfest(N=N)(rec, t)
    assert rec.calls == 0


@pytest.mark.parametrize("t", [0.0, -0.0, -1.0, -math.inf])
def test_non_positive_times(t):
    rec = Recorder()
    for arg in (t, [1.0, t, 2.0]):
        with pytest.raises(ValueError, match="^Stehfest: t must be positive$"):
            _vexa.Stehfest()(rec, arg)
    assert rec.calls == 0


def test_order_of_checks():
    # Scalar call: the time first. Array call: N first.
    with pytest.raises(ValueError, match="t must be positive"):
        _vexa.Stehfest(N=3)(lambda s: s, -1.0)
    with pytest.raises(ValueError, match="Invalid N"):
        _vexa.Stehfest(N=3)(lambda s: s, [-1.0])


def test_nan_and_infinite_times():
    F = lambda s: 1.0 / (s + 1.0)
    m = _vexa.Stehfest()
    assert math.isnan(m(F, math.nan))
    assert m(F, math.inf) == 0.0
    got = m(F, [1.0, math.nan, 2.0])
    assert math.isnan(got[1]) and got[0] == m(F, 1.0) and got[2] == m(F, 2.0)


def test_batch_length_past_32_bits_is_refused():
    import tracemalloc

    rec = Recorder()
    n = 2**31 // 20 + 1  # 20 points per time overflow a 32-bit batch count
    # Refused by its count, before the times are copied (819 MiB here) or checked.
    t = np.lib.stride_tricks.as_strided(np.ones(1), shape=(n,), strides=(0,))
    tracemalloc.start()
    with pytest.raises(ValueError, match=f"batch of {n * 20} sample points exceeds the limit of 2147483647"):
        _vexa.Stehfest(N=20)(rec, t)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert rec.calls == 0
    assert peak < 1 << 20, peak
