"""Error estimates: with_error on every method, and vexa.invert's AccuracyWarning.
The estimates are checked against exact inverses from pairs.py."""

import math
import warnings

import numpy as np
import pytest
from scipy import special

import _vexa
import vexa
from conftest import CLASSES, Recorder
from pairs import PAIRS


def judged(cls, pair):
    """(honest, tight) per time of the pair's grid: the estimate at least the
    true error; and at most 100 times it, or below 1e-12 max(1, |f|)."""
    f, err = cls().with_error(pair.F, pair.times)
    exact = pair.f(pair.times)
    true = np.abs(f - exact)
    with np.errstate(invalid="ignore"):
        honest = err >= true
        tight = (err <= 100 * true) | (err <= 1e-12 * np.maximum(1.0, np.abs(exact)))
    return honest, tight


# A Hyperbola contour leaves out the poles of an oscillating or growing F at
# its larger times, and no rule on its own nodes sees them: a method object's
# estimate is blind there (vexa.invert's pole audit is not: test_poles.py).
BLIND = {("Hyperbola", "oscillating"), ("Hyperbola", "growing")}


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_estimate_is_honest_and_tight_over_the_table(cls):
    judged_rows = [judged(cls, pair) for pair in PAIRS if (cls.__name__, pair.kind) not in BLIND]
    honest = np.concatenate([h for h, _ in judged_rows])
    tight = np.concatenate([g for _, g in judged_rows])
    assert honest.mean() >= 0.9 and tight.mean() >= 0.75, (honest.mean(), tight.mean())


# Rows where the estimate is known to be loose: Stehfest's orders converge
# irregularly on a fast-growing power.
LOOSE = {("Stehfest", "1/s^3.5"): 0.1}

# Rows where it is known to fall short: Hyperbola's results on a fast-growing
# power carry up to 1.12 times the rounding that its floor charges (the
# estimate is 0.89 to 1.11 of the true error, 1e-10 of f).
SHORT = {("Hyperbola", "1/s^3.5")}


def pair_rows():
    for cls in CLASSES:
        for pair in PAIRS:
            short = (cls.__name__, pair.name) in SHORT
            yield pytest.param(
                cls,
                pair,
                id=f"{cls.__name__}-{pair}",
                marks=[pytest.mark.xfail(strict=True, reason="estimate at its floor, just short")]
                if short
                else [],
            )


@pytest.mark.parametrize("cls, pair", list(pair_rows()))
def test_estimate_on_each_pair(cls, pair):
    # Row by row the estimate may miss where a method fails outright (a jump,
    # a pole near the contour), but never on most of a row.
    honest, tight = judged(cls, pair)
    assert honest.mean() >= 0.5, honest
    assert tight.mean() >= LOOSE.get((cls.__name__, pair.name), 0.5), tight


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("t", [0.7, np.array([0.3, np.nan, 1.0, 2.5, 7.0])])
def test_with_error_is_the_call_plus_an_estimate(cls, t):
    recorder = Recorder()
    f, err = cls().with_error(recorder, t)
    assert recorder.calls == 1
    expected = cls()(Recorder(), t)
    if np.ndim(t) == 0:
        assert type(f) is float and type(err) is float and f == expected and err >= 0
    else:
        np.testing.assert_array_equal(f, expected)
        assert err.dtype == np.float64 and err.shape == t.shape
        assert np.isnan(err[1]) and (err[~np.isnan(t)] >= 0).all()


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_with_error_validates_like_the_call(cls):
    with pytest.raises(ValueError, match="t must be positive"):
        cls().with_error(Recorder(), np.array([1.0, -1.0]))
    with pytest.raises(ValueError, match="Fs returned an array of length 1"):
        cls().with_error(lambda s: np.zeros(1), np.array([1.0, 2.0]))


def test_estimate_is_infinite_where_f_is_not_finite():
    f, err = _vexa.Talbot().with_error(lambda s: np.full_like(s, np.inf), np.array([1.0, 2.0]))
    assert not np.isfinite(f).any() and (err == math.inf).all()


WARN_CASES = [
    # A pole right of the contour, left there.
    ("talbot", lambda s: 1 / (s - 2), np.linspace(0.5, 5.0, 10), {"poles": "check"}),
    ("talbot", lambda s: 1 / (s + 1), 1.0, {"N": 400}),
    ("talbot", lambda s: 1 / (s + 1), 1.0, {"N": 400, "poles": "check"}),
    ("dehoog", lambda s: 1 / (s + 1), 1.0, {"TOL": 0.9, "poles": "check"}),
    ("stehfest", lambda s: 1 / (s * s + 1), np.linspace(1.0, 10.0, 10), {}),
]


@pytest.mark.parametrize("method, F, t, options", WARN_CASES)
def test_invert_warns_when_the_estimate_says_so(method, F, t, options):
    with pytest.warns(vexa.AccuracyWarning, match="fewer than three correct digits") as caught:
        vexa.invert(F, t, method, **options)
    assert len(caught) == 1 and "What usually helps" in str(caught[0].message)


QUIET_TIMES = np.geomspace(0.01, 100, 60)
QUIET_CASES = [
    (method, F, QUIET_TIMES)
    for method in ("talbot", "dehoog")
    for F in (
        lambda s: 1 / (s + 1),
        lambda s: np.exp(-np.sqrt(s)) / s,
        lambda s: 2 * special.kv(0, np.sqrt(s)) / s,
    )
] + [("dehoog", lambda s: 1 / (s * s + 1), np.linspace(0.1, 20, 80))]


@pytest.mark.parametrize("method, F, t", QUIET_CASES)
def test_invert_is_quiet_when_the_result_is_good(method, F, t):
    with warnings.catch_warnings():
        warnings.simplefilter("error", vexa.AccuracyWarning)
        vexa.invert(F, t, method)


def test_the_warning_can_be_silenced():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", vexa.AccuracyWarning)
        vexa.invert(lambda s: 1 / (s - 2), np.linspace(0.5, 5.0, 10), poles="check")


@pytest.mark.parametrize(
    "F, t, method, options, said, unsaid",
    [
        # Too few nodes on a branch cut: the fit's stand-ins for the cut are
        # no singularities to name, and no SHIFT to advise.
        (
            lambda s: np.exp(-np.sqrt(s)) / s,
            np.geomspace(0.1, 10, 20),
            "talbot",
            {"N": 12, "rtol": 1e-6},
            "a larger N (now 12",
            ["SHIFT", "pole at"],
        ),
        # F's NaN is the cause, not a singularity.
        (
            lambda s: np.full(s.shape, np.nan),
            np.linspace(1, 8, 5),
            "talbot",
            {},
            "finite at every sample point",
            ["SHIFT"],
        ),
        # A pole the samples determine, right of the axis: SHIFT from it.
        (
            lambda s: 1 / (s - 2),
            np.linspace(0.5, 5.0, 10),
            "talbot",
            {"poles": "check"},
            "SHIFT=2 moves the contour",
            [],
        ),
    ],
)
def test_the_advice_comes_from_what_the_audit_trusts(F, t, method, options, said, unsaid):
    with pytest.warns(vexa.AccuracyWarning) as caught:
        vexa.invert(F, t, method, **options)
    advice = str(caught[0].message).split("What usually helps: ")[1]
    assert said in advice and not any(word in advice for word in unsaid), advice


@pytest.mark.parametrize("options", [{"T_FACTOR": 2.0}, {"T_FACTOR": 4.0, "M": 30000}])
def test_the_advice_never_repeats_a_setting_in_force(options):
    from vexa._methods import entry_of

    m = vexa.DeHoog(**options)
    (advice,) = entry_of(m).advice(m)
    assert f"T_FACTOR={m.T_FACTOR:g} " not in advice and f"M={m.M} " not in advice
