"""vexa.invert to a tolerance: method="auto", rtol/atol, full_output, f(0+),
and the typing of invert and the method classes."""

import concurrent.futures
import inspect
import warnings

import numpy as np
import pytest
from scipy import special

import vexa
from conftest import CLASSES, Recorder, check_types
from pairs import DAVIES_MARTIN, PAIRS, POLE_PAIRS

TIMES = np.geomspace(0.1, 100.0, 40)
BY_NAME = {p.name: p for p in PAIRS + POLE_PAIRS + DAVIES_MARTIN}


def run(F, t, **kw):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = vexa.invert(F, t, "auto", full_output=True, **kw)
    return out, [w for w in caught if issubclass(w.category, vexa.AccuracyWarning)]


# Diffusion and well functions, logarithms, a pulse, resonances with poles
# on and right of the axis, a mixed transform, and the branch points that
# only de Hoog's line gets.
AUTO_PAIRS = [
    "exp(-sqrt(s))/s",
    "2 K0(sqrt(s))/s (Theis)",
    "-log(s)/s",
    "1/s^3.5",
    "DM11 2 e^(-4/t)/sqrt(pi t^3)",
    "lightly damped 1/(s(s^2+0.2s+9))",
    "t sin t",
    "degree 6, growing and oscillating",
    "sin t + erfc(1/(2 sqrt t))",
    "DM2 cos(2 sqrt t)/sqrt(pi t)",
    "J0",
]


@pytest.mark.table
@pytest.mark.parametrize("rtol", [1e-4, 1e-8, 1e-11])
def test_auto_meets_the_tolerance_or_says_so(rtol):
    met_all = []
    for name in AUTO_PAIRS:
        pair = BY_NAME[name]
        (f, info), warned = run(pair.F, TIMES, rtol=rtol)
        exact = pair.f(TIMES)
        true_tol = rtol * np.abs(exact)
        met = np.abs(f - exact) <= true_tol
        # Every time that misses is in a call that warned; and where the
        # estimate says that a time meets the tolerance (each value held to
        # its own size), it does, to a factor 10.
        assert met.all() or warned, (name, np.abs(f - exact) / true_tol)
        assert np.all(np.abs(f - exact)[info.met] <= 10 * true_tol[info.met]), name
        assert info.ncalls <= 4
        # (Of the times whose tolerance lies above the rounding floor: below
        # it no rule meets a relative tolerance but by luck.)
        met_all.append(met[rtol * np.abs(exact) >= 2.0**-44 * np.max(np.abs(exact))])
    assert np.concatenate(met_all).mean() >= 0.9


def test_auto_costs_few_evaluations_where_the_poles_are_all_of_F():
    # The first call is cheap, and for a rational F it is the only one.
    # (A second, small one takes the times beside sin t's zeros, which rtol
    # holds to their own size.)
    (f, info), warned = run(BY_NAME["sin t"].F, TIMES, rtol=1e-8)
    assert not warned and info.ncalls <= 2 and info.nfev <= 60
    [pole] = info.poles
    assert abs(pole.centre - 1j) < 1e-10
    assert np.max(np.abs(f - np.sin(TIMES))) < 1e-8


@pytest.mark.parametrize(
    "t, wanted, expected",
    [
        # One window: the times wanting 16 nodes ride on the contour of 20.
        (np.geomspace(1.0, 5.0, 6), [16, 20, 16, 20, 16, 16], [20]),
        # Two decades apart on windows of a decade: each keeps its own N
        # (raising the first would cost a second contour of 40).
        (np.array([0.1, 0.15, 50.0, 80.0]), [16, 16, 40, 40], [16, 40]),
    ],
)
def test_refined_times_share_their_window(t, wanted, expected):
    from vexa import _auto

    jobs = _auto._hyperbola_jobs(t, np.arange(t.size), np.array(wanted), 10.0)
    assert [m.N for m, _ in jobs] == expected
    assert np.array_equal(np.sort(np.concatenate([i for _, i in jobs])), np.arange(t.size))
    for method, i in jobs:
        assert np.all(method.N >= np.array(wanted)[i])


def test_refined_times_keep_the_first_calls_contour():
    # A time refined alone at the end of a wide window gets the contour of
    # the whole window (its ends come along at no cost in points), not one
    # shaped for itself, which lies close to the origin, past poles whose
    # fit from its samples is poor.
    from vexa import _auto

    t = np.geomspace(0.1, 100.0, 40)
    ends = _auto._window_ends(t)
    assert np.all(ends == [0, 39])
    [(method, i)] = _auto._hyperbola_jobs(t, np.array([39]), np.full(40, 40), _auto.WINDOW, ends)
    assert list(i) == [0, 39] and method.points(t[i]).size == 40
    assert np.all(
        _auto._window_ends(t, 10.0)[[0, 13, 14, 39]] == [[0, 13], [0, 13], [14, 26], [27, 39]]
    )


@pytest.mark.parametrize(
    "name, rtol",
    [
        # t = 100 refined alone (on its own contour: four calls and a warning)
        ("t sin t", 1e-11),
        # the wide windows' estimate stalls at the floor of the poles' fit
        ("e^(0.1t) sin t", 1e-11),
        # poles beside a branch cut: no fit on the wide contour. (At 1e-11
        # the true error on windows of a decade is within a few times the
        # tolerance, and the estimate meets it or not with the LAPACK.)
        ("step response + Theis", 1e-10),
        ("sin t + erfc(1/(2 sqrt t))", 1e-10),
    ],
)
def test_auto_stays_with_hyperbola_where_windows_of_a_decade_meet_it(name, rtol):
    # (Results far below the call's scale, beside the zeros of an
    # oscillation, lie below the rounding floor, which the warning names.)
    pair = BY_NAME[name]
    (f, info), warned = run(pair.F, TIMES, rtol=rtol)
    assert info.counts == {"hyperbola": TIMES.size} and info.nfev <= 240
    exact = pair.f(TIMES)
    floor = 2.0**-44 * np.max(np.abs(exact))
    assert np.all(np.abs(f - exact) <= np.maximum(rtol * np.abs(exact), floor))


def test_the_theis_function_at_many_times_in_few_evaluations():
    from scipy import special

    t = np.geomspace(0.01, 100.0, 500)
    F = Recorder(lambda s: 2 * special.kv(0, np.sqrt(s)) / s)
    (f, info), warned = run(F, t, rtol=1e-10)
    seen = sum(s.size for s in F.args)
    assert info.nfev == seen <= 400 and info.ncalls == F.calls
    exact = special.exp1(1 / (4 * t))
    assert np.max(np.abs(f - exact)) <= 1e-10 * np.max(exact)
    # The early times, e^(-1/(4t)) far below the largest f, lie below the
    # rounding floor: the warning says so, and of nothing else.
    [warning] = warned
    assert "below the rounding floor" in str(warning.message)
    assert "What usually helps: an atol" in str(warning.message)
    assert np.all(info.met | (1e-10 * exact < 2.0**-44 * np.max(exact)))


@pytest.mark.parametrize("method", ["auto", *vexa.METHODS])
@pytest.mark.parametrize("t", [np.array([0.5, 2.0, 8.0]), 1.5, np.array([0.0, 1.0, np.nan])])
def test_info_counts_what_F_saw(method, t):
    F = Recorder(lambda s: 1 / (s + 1))
    f, err, info = vexa.invert(F, t, method, error=True, full_output=True)
    assert info.nfev == sum(s.size for s in F.args) and info.ncalls == F.calls
    assert info.method.shape == np.shape(t) == info.met.shape == np.shape(f)
    # A fixed method with f(0+) still calls F once: the axis points ride along.
    if method != "auto":
        assert F.calls == 1
    times = np.atleast_1d(t)
    names = np.atleast_1d(info.method)
    assert all(n == "f(0+)" for n in names[times == 0])
    assert all(n == "" for n in names[np.isnan(times)])
    text = repr(info)
    assert "nfev" in text and "met" in text


def test_info_met_follows_the_estimate_and_the_tolerance():
    F = BY_NAME["exp(-sqrt(s))/s"].F
    t = np.geomspace(0.1, 10, 8)
    f, err, info = vexa.invert(F, t, "talbot", N=12, rtol=1e-6, error=True, full_output=True)
    scale = np.max(np.abs(f))
    assert np.array_equal(info.met, err <= 1e-6 * np.maximum(np.abs(f), scale))
    assert not info.met.all()
    assert info.counts == {"talbot": 8}


@pytest.mark.parametrize(
    "F, initial",
    [
        (lambda s: 1 / (s + 1), 1.0),
        (lambda s: 1 / (s * np.sqrt(1 + 1 / s**2)), 1.0),  # J0
        (lambda s: np.exp(-np.sqrt(s)) / s, 0.0),  # erfc(1/(2 sqrt t))
        (lambda s: (s + 2) / ((s + 1) * (s + 3)), 1.0),
        (lambda s: 1 / np.sqrt(s + 1), np.inf),  # e^(-t)/sqrt(pi t)
        (lambda s: 1 / (s - 2), 1.0),  # a pole on the axis itself
        (lambda s: np.stack([1 / (s + 1), 2 / s**2], axis=-1), [1.0, 0.0]),
    ],
)
@pytest.mark.parametrize("method", ["auto", "talbot", "stehfest"])
def test_f_at_zero_is_the_initial_value(F, initial, method):
    t = np.array([0.0, 1.0])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err = vexa.invert(F, t, method, error=True)
    if np.all(np.isfinite(initial)):
        np.testing.assert_allclose(f[0], initial, rtol=0, atol=1e-12)
        assert np.all(err[0] <= 1e-12) and np.all(err[0] >= np.abs(f[0] - initial))
        assert not any("f(0+)" in str(w.message) for w in caught)
    else:
        assert f[0] == np.inf and err[0] == np.inf
        assert any("f(0+)" in str(w.message) and "infinite" in str(w.message) for w in caught)


@pytest.mark.parametrize(
    "F, value",
    [
        (lambda s: 1 / np.sqrt(s), np.inf),
        (lambda s: -np.log(s) / s, -np.inf),  # ln t + gamma
        (lambda s: (2 + np.sin(s)) / s, np.nan),  # s F(s) oscillates along the axis
        # s F(s) creeping towards its limit (0, 0 and 1) slower than the
        # table can decide: no value, rather than an infinity
        (lambda s: s**-1.01, np.nan),
        (lambda s: -(s**-1.05), np.nan),
        (lambda s: (1 + s**-0.02) / s, np.nan),
    ],
)
def test_f_at_zero_without_a_finite_limit_warns(F, value):
    with pytest.warns(vexa.AccuracyWarning, match=r"f\(0\+\) = lim s F\(s\) has no finite"):
        f, err = vexa.invert(F, 0.0, error=True)
    assert (np.isnan(f) if np.isnan(value) else f == value) and err == np.inf


@pytest.mark.parametrize("cls", CLASSES)
def test_method_objects_still_refuse_t_zero(cls):
    with pytest.raises(ValueError):
        cls()(lambda s: 1 / (s + 1), 0.0)
    with pytest.raises(ValueError):
        cls()(lambda s: 1 / (s + 1), np.array([1.0, 0.0]))


def test_auto_with_components_and_an_executor():
    def F(s):
        return np.stack([1 / (s**2 + 1), np.exp(-np.sqrt(s)) / s], axis=-1)

    t = np.geomspace(0.1, 20, 12)
    local = vexa.invert(F, t, "auto", rtol=1e-9)
    assert local.shape == (12, 2)
    from scipy import special

    assert np.max(np.abs(local[:, 0] - np.sin(t))) < 1e-9
    assert np.max(np.abs(local[:, 1] - special.erfc(1 / (2 * np.sqrt(t))))) < 1e-9
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        spread = vexa.invert(F, t, "auto", rtol=1e-9, executor=pool, chunksize=50)
    assert np.array_equal(local, spread)


def test_rtol_and_atol_set_the_threshold_of_a_fixed_method():
    F = BY_NAME["exp(-sqrt(s))/s"].F
    t = np.geomspace(0.5, 5, 6)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _, err = vexa.invert(F, t, "talbot", N=16, error=True)  # three digits: met
    assert 1e-10 < err.max() < 1e-3
    with pytest.warns(vexa.AccuracyWarning, match=r"misses the tolerance \(rtol=1e-12, atol=0\)"):
        vexa.invert(F, t, "talbot", N=16, rtol=1e-12)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vexa.invert(F, t, "talbot", N=16, rtol=1e-12, atol=1e-3)


@pytest.mark.parametrize(
    "kw, error, match",
    [
        ({"rtol": 0.0}, ValueError, "rtol must be a number in"),
        ({"rtol": 1.5}, ValueError, "rtol must be a number in"),
        ({"rtol": float("nan")}, ValueError, "rtol must be a number in"),
        ({"atol": -1.0}, ValueError, "atol must be a finite number"),
        ({"atol": float("inf")}, ValueError, "atol must be a finite number"),
        ({"N": 20}, TypeError, "method='auto', which chooses the options itself"),
    ],
)
def test_auto_refuses_what_it_cannot_use(kw, error, match):
    with pytest.raises(error, match=match):
        vexa.invert(lambda s: 1 / s, 1.0, "Auto", **kw)


def test_the_classes_show_their_options():
    assert str(inspect.signature(vexa.DeHoog)) == "(*, M=40, T_FACTOR=4.0, TOL=1e-16, SHIFT=0.0)"
    assert str(inspect.signature(vexa.Talbot(N=7))) == "(Fs, t)"
    for cls in CLASSES:
        parameters = inspect.signature(cls).parameters
        made = cls(**{name: p.default for name, p in parameters.items()})
        assert made == cls()
    import pydoc

    assert "Hyperbola(*, N=32, WINDOW=10.0, SHIFT=0.0)" in pydoc.render_doc(vexa.Hyperbola)


@pytest.mark.stubs
def test_the_overloads_and_the_literal_catch_misuse(tmp_path, mypy_config):
    good = """
        import numpy as np
        import numpy.typing as npt
        import vexa

        def F(s: npt.NDArray[np.complex128]) -> npt.NDArray[np.complex128]:
            return 1 / (s + 1)

        a: float = vexa.invert(F, 1.0)
        b: npt.NDArray[np.float64] = vexa.invert(F, [1.0, 2.0], "auto", rtol=1e-6)
        c: tuple[float, float] = vexa.invert(F, 1.0, error=True)
        d, info = vexa.invert(F, np.ones(3), "hyperbola", full_output=True, N=20)
        n: int = info.nfev + info.ncalls
        e: tuple[float, float, vexa.InversionInfo] = vexa.invert(
            F, 2.0, vexa.Talbot(N=30), error=True, full_output=True
        )
    """
    bad = """
        import vexa
        def F(s: object) -> object: return s
        x: float = vexa.invert(F, [1.0, 2.0])
        y: str = vexa.invert(F, 1.0)
        vexa.invert(F, 1.0, "laguerre")
        f, err = vexa.invert(F, 1.0)
        g: float = vexa.invert(F, 1.0, full_output=True)
    """
    check_types(tmp_path, mypy_config, good, bad, (4, 5, 6, 7, 8))


@pytest.mark.parametrize("method", ["auto", "dehoog"])
@pytest.mark.parametrize(
    "t",
    [np.array([]), np.array([np.nan]), np.array([np.inf, 1.0]), np.array([0.0]), [[0.0, 1.0]]],
)
def test_edges_of_t(t, method):
    t = np.asarray(t)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        f, err, info = vexa.invert(lambda s: 1 / (s + 1), t, method, error=True, full_output=True)
    assert f.shape == err.shape == t.shape == info.met.shape
    assert np.all(np.isnan(f[~np.isfinite(t)]))
    np.testing.assert_allclose(f[t == 1.0], np.exp(-1.0), rtol=1e-8)
    np.testing.assert_allclose(f[t == 0.0], 1.0, rtol=1e-12)


@pytest.mark.parametrize("method", ["auto", "dehoog", "stehfest"])
def test_components_at_t_zero(method):
    f = vexa.invert(lambda s: np.stack([1 / (s + 1), 2 / (s + 2)], axis=-1), 0.0, method)
    np.testing.assert_allclose(f, [1.0, 2.0], rtol=1e-12)


def _true_and_warned(F, t, **kw):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with np.errstate(all="ignore"):
            f, err, info = vexa.invert(F, t, "auto", error=True, full_output=True, **kw)
    messages = [str(w.message) for w in caught if issubclass(w.category, vexa.AccuracyWarning)]
    return f, err, info, messages


@pytest.mark.parametrize("rtol", [1e-4, 1e-8])
def test_each_value_is_held_to_its_own_size(rtol):
    # A decaying tail is held to rtol of its own value, not of the largest
    # f: every time marked met is, by its true error.
    t = np.linspace(0.1, 10, 40)
    f, err, info, warned = _true_and_warned(lambda s: 1 / (s + 1), t, rtol=rtol)
    exact = np.exp(-t)
    assert np.all(np.abs(f - exact)[info.met] <= 2 * rtol * exact[info.met])
    assert info.met.all() or warned


def test_a_result_that_blew_up_does_not_vouch_for_itself():
    # A model good to 1e-4: no result far beyond f's scale, and no time
    # marked met whose true error exceeds twice the tolerance.
    t = np.linspace(0.1, 20, 50)
    w = np.sqrt(3.96)
    exact = 0.25 * (1 - np.exp(-0.2 * t) * (np.cos(w * t) + 0.2 / w * np.sin(w * t)))
    F = lambda s: (1 + 1e-4 * np.sin(1e3 * np.abs(s.imag))) / (s * (s * s + 0.4 * s + 4))  # noqa: E731
    f, err, info, warned = _true_and_warned(F, t)
    assert np.max(np.abs(f)) <= 10 * np.max(exact)
    assert not np.any(info.met & (np.abs(f - exact) > 2e-8 * np.abs(exact)))
    assert warned


def test_a_nan_is_refined_like_any_other_miss_and_named():
    calls = []

    def F(s):
        v = 1 / (s + 1)
        calls.append(s.size)
        if len(calls) == 1:
            v[7] = np.nan
        return v

    t = np.geomspace(0.1, 10, 40)
    f, err, info, warned = _true_and_warned(F, t)
    assert np.all(np.isfinite(f)) and np.max(np.abs(f - np.exp(-t))) < 1e-8
    # A fixed method keeps it to the times it touches, and says where.
    with pytest.warns(vexa.AccuracyWarning, match=r"F returned NaN at 1 of \d+ points, first at s"):
        calls.clear()
        got = vexa.invert(F, t, "talbot")
    assert 1 <= np.count_nonzero(np.isnan(got)) < t.size


def test_an_F_defined_on_the_right_half_plane_only():
    # NaN left of the imaginary axis: the contours' results are NaN, de
    # Hoog's line lies right of it.
    t = np.geomspace(0.1, 10, 40)
    F = lambda s: np.where(s.real >= 0, np.exp(-np.sqrt(s)) / s, np.nan)  # noqa: E731
    f, err, info, warned = _true_and_warned(F, t)
    assert np.max(np.abs(f - special.erfc(1 / (2 * np.sqrt(t))))) < 1e-10 and not warned


@pytest.mark.parametrize(
    "alone, beside, exact",
    [
        (
            lambda s: np.exp(-1 / s) / s,
            lambda s: np.exp(-s) / s,
            lambda t: special.j0(2 * np.sqrt(t)),
        ),
        (
            lambda s: np.exp(-np.sqrt(s)) / s,
            lambda s: 1 / np.sqrt(s * s + 1),
            lambda t: special.erfc(1 / (2 * np.sqrt(t))),
        ),
    ],
    ids=["J0(2 sqrt t) beside a delay", "erfc beside J0"],
)
def test_a_component_keeps_what_it_gets_alone(alone, beside, exact):
    # Each component keeps its own best result, whatever its neighbour
    # needed (each method per result).
    t = np.geomspace(0.1, 10, 30)
    f, err, info, _ = _true_and_warned(lambda s: np.stack([alone(s), beside(s)], axis=1), t)
    assert info.method.shape == f.shape
    own = vexa.invert(alone, t, "auto")
    assert np.max(np.abs(f[:, 0] - exact(t))) <= max(1e-10, 10 * np.max(np.abs(own - exact(t))))


@pytest.mark.parametrize("c", [1e-200, 1e200, 1e300])
def test_F_times_a_constant_costs_what_F_costs(c):
    t = np.geomspace(0.1, 10, 20)
    F = lambda s: np.exp(-np.sqrt(s)) / s  # noqa: E731
    _, base = vexa.invert(F, t, "auto", full_output=True)
    f, info = vexa.invert(lambda s: c * F(s), t, "auto", full_output=True)
    assert info.nfev == base.nfev and info.met.all()


def test_auto_refuses_what_it_cannot_take_in_its_own_words():
    t = np.geomspace(0.1, 10, 10)
    with pytest.raises(ValueError, match=r"t must be >= 0 \(at t = 0 the result is f\(0\+\)\)"):
        vexa.invert(lambda s: 1 / s, [1.0, -1.0], "auto")
    answers = iter([1, 2, 2, 2])

    def changing(s):
        return np.repeat((1 / (s + 1))[:, None], next(answers), axis=1)

    with pytest.raises(ValueError, match=r"Fs answered call 2 with components of shape \(2,\)"):
        vexa.invert(changing, t, "auto", rtol=1e-12)


@pytest.mark.parametrize("method", ["auto", "talbot", "hyperbola"])
def test_components_of_shape_zero(method):
    t = np.geomspace(0.1, 10, 10)
    f, err = vexa.invert(lambda s: np.zeros((s.size, 0)), t, method, error=True)
    assert f.shape == err.shape == (10, 0)


def test_info_lists_each_pole_once_and_compares():
    t = np.geomspace(0.1, 10, 20)
    _, info = vexa.invert(lambda s: 1 / s + 1 / (s * s + 1), t, "auto", full_output=True)
    centres = [p.centre for p in info.poles]
    assert len(centres) == len(set(np.round(centres, 6)))
    _, again = vexa.invert(lambda s: 1 / s + 1 / (s * s + 1), t, "auto", full_output=True)
    assert info == again and not (info != again)
