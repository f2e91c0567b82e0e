"""vexa.invert's poles: found in the samples of the one call of F, subtracted
where the contour misses them; and estimates and warnings that say when a
result cannot be trusted, whatever the setting.

The pairs are in pairs.py (POLE_PAIRS: oscillating, resonant and growing;
PAIRS: the diffusion pairs), checked against their closed forms."""

import math
import warnings

import numpy as np
import pytest
from scipy import special

import _vexa
import vexa
from conftest import Recorder
from pairs import PAIRS, POLE_PAIRS, relative_error
from vexa._methods import REGISTRY

# The methods whose estimates the audit charges.
CONTOURS = [entry.name for entry in REGISTRY if entry.audited]
DIFFUSION = [p for p in PAIRS if p.kind == "diffusion"]
SHORT, LONG = np.geomspace(0.1, 10, 40), np.geomspace(0.1, 100, 40)


def run(pair, t, method, poles):
    """(f, err, warned) of vexa.invert on the pair."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vexa.AccuracyWarning)
        f, err = vexa.invert(pair.F, t, method, error=True, poles=poles)
    return f, err, any(issubclass(w.category, vexa.AccuracyWarning) for w in caught)


@pytest.mark.table
@pytest.mark.parametrize("t", [SHORT, LONG], ids=["0.1-10", "0.1-100"])
@pytest.mark.parametrize("poles", ["auto", "check"])
@pytest.mark.parametrize("method", CONTOURS + ["stehfest"])
@pytest.mark.parametrize("pair", POLE_PAIRS + DIFFUSION, ids=str)
def test_no_result_is_wrong_without_a_warning(pair, method, poles, t):
    f, err, warned = run(pair, t, method, poles)
    worst = float(np.nanmax(relative_error(pair, t, f)))
    assert warned or worst <= 1e-3, worst


# Hyperbola at its defaults finds every pole of a rational F from its N
# samples per window, also beside a branch cut (e^(t/2) + 1/sqrt(pi t), whose
# pole the eigenvalues of the fit place only to 5e-11, its root to 2e-15):
# 1e-12 of max |f| over 0.1-10, 1e-10 over 0.1-100.
@pytest.mark.parametrize("pair", [p for p in POLE_PAIRS if p.kind != "branch"], ids=str)
def test_hyperbola_finds_the_poles_of_rational_transforms(pair):
    for t, tolerance in ((SHORT, 1e-12), (LONG, 1e-10)):
        f, err, warned = run(pair, t, "hyperbola", "auto")
        assert not warned
        assert np.max(relative_error(pair, t, f)) <= tolerance, t[-1]


@pytest.mark.parametrize("poles", ["auto", "check"])
def test_hyperbola_estimates_bound_the_error(poles):
    """Over the oscillating and growing pairs, the estimate is at least the
    true error at nine points in ten."""
    held = total = 0
    for pair in POLE_PAIRS:
        for t in (SHORT, LONG):
            f, err, _ = run(pair, t, "hyperbola", poles)
            with np.errstate(invalid="ignore", over="ignore"):
                held += int(np.count_nonzero(err >= np.abs(f - pair.f(t))))
            total += t.size
    assert held >= 0.9 * total, held / total


@pytest.mark.table
@pytest.mark.parametrize("method", CONTOURS)
@pytest.mark.parametrize("pair", DIFFUSION, ids=str)
def test_diffusion_transforms_are_not_harmed(pair, method):
    """No pole is subtracted that is not there: a branch cut's stand-ins
    leave the result within 10 times the bare method's."""
    for t in (SHORT, LONG):
        f, _, _ = run(pair, t, method, "auto")
        bare, _, _ = run(pair, t, method, "check")
        auto_err = np.nanmax(relative_error(pair, t, f))
        bare_err = np.nanmax(relative_error(pair, t, bare))
        assert auto_err <= 10 * bare_err + 1e-13, (auto_err, bare_err)


@pytest.mark.parametrize("t", [0.7, np.array([0.5, 2.0, np.nan, 9.0])], ids=["scalar", "array"])
@pytest.mark.parametrize("method", CONTOURS)
@pytest.mark.parametrize("poles", ["off", "check"])
def test_off_and_check_keep_the_method_objects_result(method, t, poles):
    # "off" is the compiled class, value and estimate; "check" charges the
    # estimate and never touches the value.
    F = lambda s: 1 / (s**2 + 1)  # noqa: E731 (a pole the contours miss at large t)
    compiled = getattr(_vexa, vexa.METHODS[method].__name__)()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        got, err = vexa.invert(F, t, method, poles=poles, error=True)
    want, want_err = compiled.with_error(F, t)
    np.testing.assert_array_equal(got, want)
    if poles == "off":
        np.testing.assert_array_equal(err, want_err)
    else:
        assert np.all((err >= want_err) | np.isnan(np.asarray(t)))


@pytest.mark.parametrize("method", CONTOURS)
def test_auto_calls_F_once_with_the_method_points(method):
    recorder = Recorder(lambda s: 1 / ((s + 0.2) ** 2 + 4))
    t = np.geomspace(0.1, 30, 25)
    vexa.invert(recorder, t, method)
    assert recorder.calls == 1
    points = vexa.METHODS[method]().points(t)
    # (Where the points hold no conjugate pair, one is added to check that f is real.)
    got = recorder.args[0]
    np.testing.assert_array_equal(got[: points.size], points)
    assert got.size - points.size == (0 if method == "talbot" else 1)


@pytest.mark.parametrize("poles", ["on", "Auto", None, True])
def test_a_bad_poles_value_is_refused(poles):
    with pytest.raises(ValueError, match="poles must be 'auto', 'check' or 'off'"):
        vexa.invert(lambda s: 1 / s, 1.0, poles=poles)


def test_a_growing_f_without_shift():
    # The pole at 3 lies right of Talbot's contour at t = 5.
    f, err = vexa.invert(lambda s: 1 / (s - 3), 5.0, error=True)
    assert abs(f - math.exp(15)) <= 1e-13 * math.exp(15) and err <= 1e-10 * math.exp(15)
    with pytest.warns(vexa.AccuracyWarning, match=r"F's pole at 3, which the contour misses"):
        f, err = vexa.invert(lambda s: 1 / (s - 3), 5.0, error=True, poles="check")
    assert err >= abs(f - math.exp(15))


def test_the_issue_examples_of_hyperbola():
    """A damped oscillation; a lightly damped step response at a large N;
    three times of it at N = 32."""
    t = np.geomspace(0.1, 10, 40)
    f = vexa.invert(lambda s: 2 / ((s + 0.2) ** 2 + 4), t, "hyperbola")
    np.testing.assert_allclose(f, np.exp(-0.2 * t) * np.sin(2 * t), rtol=0, atol=1e-12)
    step = next(p for p in POLE_PAIRS if p.name.startswith("lightly damped"))
    for N, times in ((56, t), (80, t), (32, np.array([0.1, 0.5, 0.9]))):
        with warnings.catch_warnings():
            warnings.simplefilter("error", vexa.AccuracyWarning)
            f, err = vexa.invert(step.F, times, "hyperbola", N=N, error=True)
        true = np.abs(f - step.f(times))
        # (At N = 80, past Hyperbola's best N, rounding sets both the error
        # and the estimate, a few 1e-13 each.)
        assert np.max(true) <= 5e-12 and np.all((2 * err >= true) | (true <= 1e-13))
        bare, bare_err = _vexa.Hyperbola(N=N).with_error(step.F, times)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vexa.AccuracyWarning)
            audited = vexa.invert(step.F, times, "hyperbola", N=N, error=True, poles="check")[1]
        # The bare result misses the resonance; the audit says by how much.
        assert np.all(audited >= 0.99 * np.abs(bare - step.f(times)))


# A window of one time has a contour shaped for that time alone, which does
# not reach 15 or 20 times further: no check between the windows there.
@pytest.mark.parametrize("t", [[1.0, 50.0], [1.0, 20.0], [1.0, 15.0]], ids=str)
def test_no_false_alarm_across_a_gap_in_the_times(t):
    t = np.array(t)
    for F, exact in ((lambda s: 1 / (s + 1), np.exp(-t)), (lambda s: 1 / s, np.ones(2))):
        with warnings.catch_warnings():
            warnings.simplefilter("error", vexa.AccuracyWarning)
            f, err = vexa.invert(F, t, "hyperbola", error=True)
        assert np.all(np.isfinite(err)) and np.all(err >= np.abs(f - exact))


@pytest.mark.parametrize("poles", ["auto", "check"])
def test_samples_no_fit_describes_give_no_estimate(poles):
    # Hyperbola's contours of 64 nodes cross the cut of atan(1/s) from -i to
    # i: the samples jump, the rule's subsets agree on a wrong value, and no
    # rational fit matches them.
    t = np.geomspace(0.1, 100, 40)
    with pytest.warns(vexa.AccuracyWarning, match="no estimate could be formed at 40 of 40"):
        f, err = vexa.invert(
            lambda s: np.arctan(1 / s), t, "hyperbola", N=64, error=True, poles=poles
        )
    assert np.all(err == math.inf) and np.max(np.abs(f - np.sin(t) / t)) > 0.1


# The method objects' own with_error on F whose poles the contours miss: the
# issue's cases, each with its exact f.
MISSED = {
    "hyperbola, lightly damped step": (
        lambda: vexa.Hyperbola(N=32),
        lambda s: 1 / (s * (s * s + 0.2 * s + 9)),
        np.array([0.1, 0.5, 0.9]),
        lambda t: (1 - np.exp(-0.1 * t) * (np.cos(w9 * t) + 0.1 / w9 * np.sin(w9 * t))) / 9,
    ),
    "talbot, growing, scalar": (
        lambda: vexa.Talbot(),
        lambda s: 1 / (s - 3),
        5.0,
        lambda t: np.exp(3 * t),
    ),
    "dehoog, growing": (
        lambda: vexa.DeHoog(),
        lambda s: 1 / (s - 3),
        np.array([2.0, 5.0]),
        lambda t: np.exp(3 * t),
    ),
    "hyperbola, damped sine": (
        lambda: vexa.Hyperbola(),
        lambda s: 2 / ((s + 0.2) ** 2 + 4),
        np.geomspace(0.1, 10, 40),
        lambda t: np.exp(-0.2 * t) * np.sin(2 * t),
    ),
    "talbot, decaying (nothing missed)": (
        lambda: vexa.Talbot(),
        lambda s: 1 / (s + 1),
        np.geomspace(0.1, 10, 8),
        lambda t: np.exp(-t),
    ),
}
w9 = math.sqrt(9 - 0.01)


@pytest.mark.parametrize("case", list(MISSED))
def test_method_objects_estimates_count_what_the_contour_misses(case):
    make, F, t, exact = MISSED[case]
    m = make()
    recorder = Recorder(F)
    f, err = m.with_error(recorder, t)
    bare, bare_err = getattr(_vexa, type(m).__name__).with_error(m, F, t)
    # One call of F with the rule's points; the rule's result, bit for bit.
    assert recorder.calls == 1
    np.testing.assert_array_equal(recorder.args[0], m.points(t))
    np.testing.assert_array_equal(f, bare)
    assert type(f) is type(bare) and type(err) is type(bare_err)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        np.testing.assert_array_equal(err, vexa.invert(F, t, m, error=True, poles="check")[1])
    assert np.all(err >= bare_err) and np.all(err >= np.abs(f - exact(t)))


@pytest.mark.parametrize("method", CONTOURS)
def test_an_F_that_works_in_place_on_its_points_is_fitted_where_it_was_sampled(method):
    def in_place(s):
        s *= 2.0
        return 1 / (s * s + 1)

    t = np.geomspace(0.5, 20, 12)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        for call in (
            lambda F: vexa.METHODS[method]().with_error(F, t),
            lambda F: vexa.invert(F, t, method, error=True),
        ):
            got = call(in_place)
            expected = call(lambda s: 1 / (4 * s * s + 1))
            np.testing.assert_array_equal(got[0], expected[0])
            np.testing.assert_array_equal(got[1], expected[1])


def test_method_objects_estimate_is_inf_where_no_fit_describes_the_samples():
    t = np.geomspace(0.1, 100, 40)
    f, err = vexa.Hyperbola(N=64).with_error(lambda s: np.arctan(1 / s), t)
    assert np.all(err == math.inf) and np.max(np.abs(f - np.sin(t) / t)) > 0.1


@pytest.mark.parametrize("poles", ["auto", "check"])
def test_samples_too_large_to_fit_are_no_error(poles):
    # Hyperbola's 96 nodes come close to the essential singularity of
    # e^(-1/s)/s at 0, where F is near the largest double and beyond: the
    # fit's matrix overflows. That is a result without an estimate, not an
    # exception, and no numpy warning escapes.
    t = np.geomspace(0.1, 100, 40)

    def F(s):
        with np.errstate(over="ignore", invalid="ignore"):
            return np.exp(-1 / s) / s

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        f, err = vexa.invert(F, t, "hyperbola", N=96, error=True, poles=poles)
    assert {w.category for w in caught} == {vexa.AccuracyWarning}
    assert f.shape == err.shape == t.shape and np.all(np.isnan(f) <= (err == math.inf))


class TestDeHoogOptions:
    def test_invert_refuses_what_aliases_without_bound(self):
        for options, name in (
            ({"TOL": 1.0}, "TOL"),
            ({"TOL": 0.0}, "TOL"),
            ({"TOL": 2.0}, "TOL"),
            ({"T_FACTOR": 0.5}, "T_FACTOR"),
        ):
            with pytest.raises(ValueError, match=name):
                vexa.invert(lambda s: 1 / (s + 1), 1.0, "dehoog", **options)
        with pytest.raises(ValueError, match="TOL"):
            vexa.invert(lambda s: 1 / (s + 1), 1.0, _vexa.DeHoog(TOL=1.5))

    @pytest.mark.parametrize("options", [{"TOL": 1.0}, {"TOL": 2.0}, {"T_FACTOR": 0.5}])
    def test_the_method_object_runs_them_with_no_estimate(self, options):
        f, err = _vexa.DeHoog(**options).with_error(lambda s: 1 / (s + 1), 1.0)
        assert math.isfinite(f) and err == math.inf

    @pytest.mark.parametrize("answer", [np.nan, 0.0])
    def test_a_result_that_is_not_a_number_has_no_estimate(self, answer):
        f, err = _vexa.DeHoog().with_error(
            lambda s: np.full(s.shape, answer + 0j), np.array([1.0, 2.0])
        )
        assert np.all(np.isnan(f) | (f == 0)) and np.all((err == math.inf) | (f == 0))

    @pytest.mark.parametrize("tol", [1e-6, 1e-3, 0.5])
    def test_the_estimate_counts_the_aliases(self, tol):
        t = np.geomspace(0.1, 10, 20)
        f, err = _vexa.DeHoog(TOL=tol).with_error(lambda s: 1 / (s + 1), t)
        assert np.all(err >= np.abs(f - np.exp(-t)))


class TestWarning:
    def test_one_blown_up_result_does_not_hide_the_others(self):
        # Talbot at N = 400 blows up; its estimate says so (it does not
        # vouch for three digits of its own value), so it cannot set the
        # scale that the other times are judged by.
        t = np.array([0.5, 1.0, 2.0, 4.0])

        def Fs(s):
            return 1 / (s + 1)

        m = _vexa.Talbot(N=400)
        f, err = m.with_error(Fs, t)
        with pytest.warns(vexa.AccuracyWarning) as caught:
            vexa.invert(Fs, t, m, poles="check")
        message = str(caught[0].message)
        poor = np.count_nonzero(err > 1e-3 * np.abs(f))
        assert f"at {poor} of 4 time(s)" in message and "N=400 is past the point" in message
        assert "a larger N" not in message

    def test_no_estimate_and_a_poor_one_are_told_apart(self):
        def Fs(s):
            out = 1 / (s + 1)
            return np.where(np.abs(s) > 1e3, np.inf, out)

        with pytest.warns(vexa.AccuracyWarning, match="no estimate could be formed at") as caught:
            vexa.invert(Fs, np.array([0.001, 1.0]), "talbot", poles="check")
        assert "fewer than three correct digits" not in str(caught[0].message)

    def test_rtol_of_the_warning_is_three_digits(self):
        # An error of 1e-4 relative is not warned of; 1e-2 is.
        t = np.geomspace(0.1, 10, 10)
        with warnings.catch_warnings():
            warnings.simplefilter("error", vexa.AccuracyWarning)
            vexa.invert(lambda s: 1 / (s + 1), t, "dehoog", TOL=1e-5, poles="check")
        with pytest.warns(vexa.AccuracyWarning):
            vexa.invert(lambda s: 1 / (s + 1), t, "dehoog", TOL=0.2, poles="check")


def test_single_precision_answers_are_charged_their_rounding():
    pair = next(p for p in POLE_PAIRS if p.name == "sin t")
    t = np.geomspace(0.5, 20, 10)
    f, err = vexa.invert(lambda s: pair.F(s).astype(np.complex64), t, "hyperbola", error=True)
    true = np.abs(f - pair.f(t))
    assert np.all(err >= true) and np.max(true) < 1e-6


def test_the_fit_finds_a_double_pole():
    from vexa import _rational

    z = 2.0 + 1.5 * np.exp(2j * np.pi * np.arange(64) / 64)
    values = 1 / (z - 1) ** 2 + 3 / (z + 2)
    fit = _rational.fit(z, values)
    found = _rational.terms(fit, z, np.array([np.max(np.abs(values))]))
    terms = {round(found.centres[p].real, 6): found.term(p) for p in range(found.count)}
    assert terms[1.0].order == 2 and abs(terms[1.0].moments[1] - 1) < 1e-10
    assert abs(terms[1.0].moments[0]) < 1e-10 and abs(terms[-2.0].moments[0] - 3) < 1e-10


def test_one_fit_of_the_components_places_a_pole_one_of_them_hides():
    # A pole of component 1 that component 0 carries at 1e-10 of its size:
    # alone, component 0 places it to 5e-7; the fit of both, to rounding,
    # and gives component 0 its own small part there.
    from vexa import _rational

    z = vexa.Hyperbola().points(np.geomspace(0.1, 10, 40))
    z = np.concatenate([z, np.conj(z)])
    p = -0.3 + 2.0j

    def pair(weight):
        return weight / (z - p) + weight / (z - np.conj(p))

    values = np.stack([pair(1e-10) + 1 / (z + 1.5), pair(1.0) + 2 / (z + 0.7)], axis=1)
    scale = np.max(np.abs(values), axis=0)
    alone = _rational.terms(_rational.fit(z, values[:, :1]), z, scale[:1])
    both = _rational.terms(_rational.fit(z, values), z, scale)
    assert np.min(np.abs(alone.centres - p)) > 1e-8
    q = int(np.argmin(np.abs(both.centres - p)))
    assert abs(both.centres[q] - p) < 1e-12
    assert abs(both.term(q, 0).moments[0] - 1e-10) < 1e-13
    assert abs(both.term(q, 1).moments[0] - 1.0) < 1e-10


@pytest.mark.parametrize("method", CONTOURS)
@pytest.mark.parametrize(
    "F",
    [
        lambda s: 2 * special.kv(0, np.sqrt(s)) / s,
        lambda s: 1 / np.sqrt(s),
        lambda s: np.exp(-np.sqrt(s)) / s,
    ],
    ids=["theis", "1/sqrt(s)", "erfc"],
)
def test_a_fit_across_a_branch_cut_stops_early_and_trusts_no_pole(monkeypatch, method, F):
    from vexa import _rational

    degrees = []
    run = _rational.Fitter.run

    def recorded(self, *args, **kwargs):
        run(self, *args, **kwargs)
        degrees.append((self.degree, self.early))

    monkeypatch.setattr(_rational.Fitter, "run", recorded)
    t = np.geomspace(0.1, 100, 40)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vexa.AccuracyWarning)
        f, err, info = vexa.invert(F, t, method, error=True, full_output=True)
    assert degrees and all(early and n < _rational.MAX_DEGREE for n, early in degrees)
    assert info.poles == ()
    off = vexa.invert(F, t, method, error=True, poles="off")
    np.testing.assert_array_equal(f, off[0])


@pytest.mark.parametrize(
    "k, c, span, method, rtol",
    [
        (5, -0.1, (0.5, 20), "hyperbola", None),
        (8, -0.1, (0.1, 10), "hyperbola", None),
        (20, 1.0, (0.1, 10), "talbot", None),
        (10, 0.0, (0.5, 20), "auto", 1e-6),
        (12, 0.0, (0.1, 100), "auto", 1e-10),
        (15, 0.0, (0.5, 20), "auto", 1e-10),
    ],
    ids=str,
)
def test_poles_of_high_order_are_right_or_warned(k, c, span, method, rtol):
    # 1/(s + c)^k, f = t^(k-1) e^(-ct)/(k-1)!: a fit gives such a pole as k
    # copies eps^(1/k) apart, taken whole.
    t = np.geomspace(*span, 40)
    exact = t ** (k - 1) * np.exp(-c * t) / math.factorial(k - 1)
    options = {} if rtol is None else {"rtol": rtol}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vexa.AccuracyWarning)
        f, err, info = vexa.invert(
            lambda s: 1.0 / (s + c) ** k, t, method, error=True, full_output=True, **options
        )
    scale = np.max(np.abs(exact))
    off = np.abs(f - exact)
    if not caught:
        assert np.max(off) <= 1e-3 * scale
    if rtol is not None:
        assert not np.any(info.met & (off > 2 * rtol * np.maximum(np.abs(exact), scale)))


@pytest.mark.parametrize(
    "method", [entry.name for entry in REGISTRY if entry.audited and entry.linear]
)
def test_the_rules_combine_of_pole_terms_is_its_combine_of_their_shapes(method):
    # The module's _pole_combine against the rule's combine of the shapes
    # formed at its points; _reduced against the combine of the values
    # with the parts taken out and the step added. (For the linear rules:
    # DeHoog's acceleration amplifies the ulp by which two ways of forming
    # a shape differ.)
    inverter = vexa.METHODS[method]()
    compiled = getattr(_vexa, type(inverter).__name__)()
    t = np.geomspace(0.2, 20, 9)
    points = compiled.points(t)
    centres = np.array([-0.5 + 0j, -0.2 + 2.0j, 0.1 + 1.0j])
    orders, real = np.array([3, 1, 2], dtype=np.int32), np.array([True, False, False])
    shapes = _vexa._pole_shapes(points, centres, orders, real)
    want = np.stack([compiled.combine(t, shapes[:, b]) for b in range(shapes.shape[1])], axis=1)
    got = compiled._pole_combine(t, points, centres, orders, real)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-14 * np.max(np.abs(want)))

    values = np.stack([1 / (points + 1), 1 / (points**2 + 4)], axis=1)
    coefficients = np.linspace(-1, 1, 2 * shapes.shape[1]).reshape(shapes.shape[1], 2)
    f, err, step, probe = compiled._reduced(
        t, points, values, centres, orders, real, coefficients, 1e-6, 2.0**-53
    )
    parts = shapes.real @ coefficients + 1j * (shapes.imag @ coefficients)
    reduced = values - parts + step / points[:, None]
    for c in range(2):
        f_c, err_c = compiled.with_error(lambda s: reduced[:, c], t)
        np.testing.assert_allclose(f[:, c], f_c, rtol=1e-12, atol=1e-14 * np.max(np.abs(f_c)))
        assert np.all(err[:, c] >= 0) and np.all(probe[:, c] >= 0)
    assert np.allclose(step, 1e-6 * np.max(np.abs(parts), axis=0), rtol=0.5)


@pytest.mark.parametrize("cls", [vexa.Talbot, vexa.DeHoog, vexa.Hyperbola])
def test_the_audit_does_not_depend_on_the_order_of_the_times(cls):
    # Enough times that the fit takes some of them: the same ones, in any order.
    t = np.linspace(0.5, 20, 200)
    order = np.random.default_rng(1).permutation(t.size)
    F = lambda s: 1 / (s * (s * s + 0.4 * s + 4))  # noqa: E731
    f, err = cls().with_error(F, t)
    f2, err2 = cls().with_error(F, t[order])
    np.testing.assert_array_equal(f2, f[order])
    np.testing.assert_array_equal(err2, err[order])
