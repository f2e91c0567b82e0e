import math

import numpy as np
import pytest

import _vexa

LN2 = 0.6931471805599453

# The weights fixed bit for bit (N = 18 and N = 8 rows, including the entries
# that sit one ulp off the rounded exact rationals).
WEIGHTS = {
    8: [
        -0.3333333333333333,
        48.333333333333336,
        -906.0,
        5464.666666666666,
        -14376.666666666666,
        18730.0,
        -11946.666666666666,
        2986.6666666666665,
    ],
    18: [
        4.96031746031746e-05,
        -0.6095734126984128,
        274.5940476190476,
        -26306.956746031745,
        957257.2013888889,
        -17358694.84583333,
        182421222.64722222,
        -1218533288.3091269,
        5491680025.283035,
        -17362131115.206844,
        39455096903.52738,
        -65266516985.175,
        78730068328.22083,
        -68556444196.120834,
        41984343475.05357,
        -17160934711.839287,
        4204550039.102679,
        -467172226.56696427,
    ],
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
    np.testing.assert_array_equal(
        recorder.args[0], np.concatenate([k * (LN2 / 1.0), k * (LN2 / 2.0)])
    )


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


def test_an_infinite_time_gives_zero():
    # e^(-st) F(s) has no mass left at t = inf: every point is 0 or inf.
    F = lambda s: 1.0 / (s + 1.0)
    assert _vexa.Stehfest()(F, math.inf) == 0.0
