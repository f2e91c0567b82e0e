import math

import numpy as np
import pytest

import _vexa
from conftest import Recorder

Z0 = 0.1708497892929609


def decay(s):
    return 1.0 / (s + 1.0)


@pytest.mark.parametrize("N, tol", [(7, 2e-4), (8, 5e-5), (50, 1e-11), (64, 1e-10), (65, 1e-10)])
def test_accuracy_on_exponential_decay(N, tol):
    assert abs(_vexa.Talbot(N=N)(decay, 1.0) - math.exp(-1.0)) < tol


def test_accuracy_on_other_transforms():
    t = np.array([0.5, 1.0, 3.0, 10.0])
    m = _vexa.Talbot()
    np.testing.assert_allclose(m(lambda s: 1.0 / s**2, t), t, rtol=1e-10)
    # Oscillating f: the fixed contour loses accuracy as t grows.
    np.testing.assert_allclose(m(lambda s: 1.0 / (s**2 + 1.0), t[:3]), np.sin(t[:3]), atol=1e-9)
    np.testing.assert_allclose(
        m(lambda s: 1.0 / np.sqrt(s), t), 1.0 / np.sqrt(np.pi * t), rtol=1e-9
    )


def test_single_point_closed_form():
    expected = 0.2645 * math.exp(Z0) / (1.0 + Z0)
    assert _vexa.Talbot(N=1)(decay, 1.0) == pytest.approx(expected, rel=1e-15)
    rec = Recorder()
    _vexa.Talbot(N=1, SHIFT=0.5)(rec, 2.0)
    assert rec.args[0].tolist() == [complex(Z0 * (1 / 2.0) + 0.5, 0.0)]


# Table rows (N, k): Re z, Im z at theta_k, and the tolerance on Re z.
TELLING_ROWS = [
    (8, 0, -0.8780325110320664, -0.7270823497651878),
    (8, 2, 0.016166558316330515, -0.3116067213279376),
    (8, 3, 0.15425631262757344, -0.10386890710931254),
    (8, 7, -0.8780325110320659, 0.7270823497651877),
    (9, 4, Z0, 0.0),
    (64, 0, -1.2875896140562655, -0.8179676434858363),
    (64, 31, 0.17059159537519175, -0.012983613388664023),
]


@pytest.mark.parametrize("N, k, re_z, im_z", TELLING_ROWS)
def test_contour_table_rows(N, k, re_z, im_z):
    # With t = N the scale N/t is exactly 1, so Fs sees the unscaled contour.
    rec = Recorder()
    _vexa.Talbot(N=N)(rec, float(N))
    z = rec.args[0][k]
    assert abs(z.real - re_z) <= 8.5e-16
    assert z.imag == im_z


@pytest.mark.parametrize("N", [5, 7, 9, 51, 65, 101])
def test_odd_n_has_one_real_point(N):
    rec = Recorder()
    _vexa.Talbot(N=N)(rec, [0.7, math.nan])
    first, second = rec.args[0][:N], rec.args[0][N:]
    assert np.flatnonzero(first.imag == 0).tolist() == [N // 2]
    assert math.copysign(1.0, first[N // 2].imag) == 1.0
    # Mirror symmetry of the contour, to rounding.
    np.testing.assert_allclose(first, np.conj(first[::-1]), rtol=1e-14, atol=1e-15)
    assert np.isnan(second.real).all()


@pytest.mark.parametrize("N", [2, 6, 8, 50, 66])
def test_even_n_has_no_real_point(N):
    rec = Recorder()
    _vexa.Talbot(N=N)(rec, 1.3)
    assert not (rec.args[0].imag == 0).any()


def test_computed_and_tabled_contours_agree():
    # Just outside and inside the table the points follow the same curve.
    for N in (7, 8, 64, 65):
        rec = Recorder()
        _vexa.Talbot(N=N)(rec, float(N))
        s = rec.args[0]
        theta = -math.pi + (np.arange(N) + 0.5) * (2 * math.pi / N)
        with np.errstate(invalid="ignore", divide="ignore"):
            re_z = np.where(theta == 0, Z0, 0.5017 * theta / np.tan(0.6407 * theta) - 0.6122)
        np.testing.assert_allclose(s.real, re_z, atol=4e-15)


def test_shift_moves_points_and_keeps_derivatives():
    a, t = 0.75, np.array([0.5, 1.0, 2.0])
    plain, shifted = Recorder(), Recorder()
    f0 = _vexa.Talbot()(plain, t)
    _vexa.Talbot(SHIFT=a)(shifted, t)
    np.testing.assert_array_equal(shifted.args[0].real, plain.args[0].real + a)
    np.testing.assert_array_equal(shifted.args[0].imag, plain.args[0].imag)
    # F(s) = G(s - a) inverts to e^{at} g(t): the shift enters only through
    # the exponential, so the derivative factors are untouched.
    f1 = _vexa.Talbot(SHIFT=a)(lambda s: decay(s - a), t)
    np.testing.assert_allclose(f1, np.exp(a * t) * f0, rtol=1e-12)


def test_batch_layout(recorder):
    _vexa.Talbot(N=10)(recorder, [1.0, 2.0, 4.0])
    s = recorder.args[0]
    assert s.shape == (30,)
    # The scale is N/t: each block is the first one scaled by 1/t.
    np.testing.assert_allclose(s[10:20], s[:10] / 2.0, rtol=1e-15)
    np.testing.assert_allclose(s[20:], s[:10] / 4.0, rtol=1e-15)


def test_huge_order_fails_cleanly():
    # Its contour alone would take 2^31 nodes: the allocation fails before Fs.
    rec = Recorder()
    with pytest.raises(MemoryError):
        _vexa.Talbot(N=2**31 - 1)(rec, 1.0)
    assert rec.calls == 0
