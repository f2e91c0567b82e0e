"""The pure-Python package beside the module, and the type information."""

import inspect
import pathlib
import pickle
import subprocess
import sys

import numpy as np
import pytest

import _vexa
import vexa
from conftest import SETTINGS, check_types


def decay(s):
    return 1.0 / (s + 1.0)


def test_package_reexports_the_module_classes():
    # Stehfest as it is; the contour methods with their with_error audited
    # (the rest of each is the compiled class's own).
    assert vexa.Stehfest is _vexa.Stehfest
    for name in ("Talbot", "DeHoog", "Hyperbola"):
        cls, base = getattr(vexa, name), getattr(_vexa, name)
        assert issubclass(cls, base) and cls.__doc__ == base.__doc__
        assert inspect.signature(cls) == inspect.signature(base)
        options = SETTINGS[base][1]
        m = cls(**options)
        again = pickle.loads(pickle.dumps(m))
        assert type(again) is cls and again == m and repr(m) == repr(base(**options))
        with pytest.raises(AttributeError):
            m.n = 3  # a misspelt option is refused, as on the compiled class
    assert isinstance(vexa.__version__, str) and vexa.__version__[0].isdigit()
    assert issubclass(vexa.AccuracyWarning, UserWarning)


@pytest.mark.parametrize("shape", [(), (4,), (2, 3), (3, 1, 2)])
def test_invert_keeps_the_shape_of_t(shape):
    t = np.linspace(0.5, 3.0, int(np.prod(shape))).reshape(shape)
    f, err = vexa.invert(decay, t, error=True, poles="off")
    assert f.shape == err.shape == shape
    np.testing.assert_array_equal(f.ravel(), _vexa.Talbot()(decay, t.ravel()))
    assert vexa.invert(decay, t, error=True)[0].shape == shape
    f, err = vexa.invert(decay, 1.5, error=True)
    assert type(f) is float and type(err) is float


@pytest.mark.parametrize(
    "method",
    [
        _vexa.Stehfest(N=10),
        _vexa.Talbot(N=30, SHIFT=0.5),
        _vexa.DeHoog(M=12, SHIFT=1.0),
        _vexa.Hyperbola(WINDOW=100),
    ],
    ids=repr,
)
def test_method_objects_travel(method):
    import copy
    import pickle

    for twin in (pickle.loads(pickle.dumps(method)), copy.copy(method), copy.deepcopy(method)):
        assert type(twin) is type(method) and twin == method and twin is not method
        assert repr(twin) == repr(method)
    other = copy.copy(method)
    setattr(other, "N" if hasattr(other, "N") else "M", 6)
    assert other != method and method != "Talbot"
    with pytest.raises(TypeError, match="unhashable"):
        hash(method)


def test_repr_shows_the_options():
    assert repr(_vexa.Talbot()) == "Talbot(N=50, SHIFT=0.0)"
    assert repr(_vexa.DeHoog(TOL=1e-10)) == "DeHoog(M=40, T_FACTOR=4.0, TOL=1e-10, SHIFT=0.0)"


@pytest.mark.parametrize("base", [_vexa.Talbot, vexa.Hyperbola])
def test_a_subclass_shows_its_own_name_and_signature(base):
    import inspect

    class Mine(base):
        def __init__(self, N=24, label="x"):
            super().__init__(N=N)
            self.label = label

    class Plain(base):
        pass

    assert repr(Mine()).startswith("Mine(N=24, ")
    assert list(inspect.signature(Mine).parameters) == ["N", "label"]
    # Without an __init__ of its own, the options are the base's.
    assert inspect.signature(Plain) == inspect.signature(base)
    assert str(inspect.signature(Plain())) == "(Fs, t)"


@pytest.mark.parametrize(
    "name, cls, options",
    [
        ("stehfest", _vexa.Stehfest, {"N": 12}),
        ("talbot", _vexa.Talbot, {"N": 32, "SHIFT": 0.25}),
        ("DeHoog", _vexa.DeHoog, {"M": 20, "TOL": 1e-12}),
        ("TALBOT", _vexa.Talbot, {}),
    ],
)
def test_invert_builds_the_method_with_its_options(name, cls, options):
    t = np.array([0.5, 1.0, 2.0])
    np.testing.assert_array_equal(
        vexa.invert(decay, t, name, poles="off", **options), cls(**options)(decay, t)
    )
    assert vexa.invert(decay, 1.0, method=name, poles="off", **options) == cls(**options)(
        decay, 1.0
    )


def test_invert_defaults_to_talbot():
    assert vexa.invert(decay, 2.0, poles="off") == _vexa.Talbot()(decay, 2.0)


def test_invert_takes_a_method_object_or_class():
    t = np.array([0.5, 2.0])
    expected = _vexa.Talbot(N=30)(decay, t)
    np.testing.assert_array_equal(
        vexa.invert(decay, t, method=_vexa.Talbot(N=30), poles="off"), expected
    )
    np.testing.assert_array_equal(
        vexa.invert(decay, t, method=vexa.Talbot, poles="off", N=30), expected
    )

    class Mine(vexa.DeHoog):
        pass

    assert vexa.invert(decay, 1.5, method=Mine(M=12), poles="off") == _vexa.DeHoog(M=12)(decay, 1.5)
    with pytest.raises(TypeError, match=r"options \['N'\] given beside the method object"):
        vexa.invert(decay, 1.0, method=_vexa.Talbot(), N=30)


@pytest.mark.parametrize("method", ["talbot", "dehoog", "hyperbola", _vexa.Talbot(SHIFT=-np.inf)])
@pytest.mark.parametrize("shift", [np.inf, -np.inf, np.nan])
def test_invert_refuses_a_shift_that_is_not_finite(method, shift):
    # A contour at -inf gave f = 0 with err = 0, no warning.
    options = {} if isinstance(method, _vexa.Talbot) else {"SHIFT": shift}
    with pytest.raises(ValueError, match="SHIFT must be a finite number"):
        vexa.invert(decay, 1.0, method, **options)


def test_invert_errors():
    with pytest.raises(
        ValueError,
        match="unknown method 'laguerre'; choose one of 'stehfest', 'talbot', 'dehoog', 'hyperbola'",
    ):
        vexa.invert(decay, 1.0, "laguerre")
    with pytest.raises(TypeError, match="Unknown option 'M' for Talbot"):
        vexa.invert(decay, 1.0, "talbot", M=3)
    with pytest.raises(ValueError, match="Invalid N"):
        vexa.invert(decay, 1.0, "stehfest", N=3)


@pytest.mark.stubs
def test_stubs_match_the_module(mypy_config):
    run = subprocess.run(
        # (Newer mypy knows pybind11's metaclass and needs no allowlist entry:
        # an entry left unused is no error.)
        [
            sys.executable,
            "-m",
            "mypy.stubtest",
            "_vexa",
            "--ignore-unused-allowlist",
            "--mypy-config-file",
            mypy_config,
            "--allowlist",
            str(pathlib.Path(__file__).with_name("stubtest_allowlist.txt")),
        ],
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.stubs
def test_the_package_type_checks_strictly(mypy_config):
    # The source tree's package (a copy of the tests outside the tree, as
    # the release check runs, has none to check).
    package = pathlib.Path(__file__).resolve().parents[1] / "python" / "vexa"
    if not package.is_dir():
        pytest.skip("no source tree beside the tests")
    # A bare np.ndarray annotation is complete from numpy 2.2 on (its type
    # parameters have defaults); older numpy's typing asks for them.
    if np.lib.NumpyVersion(np.__version__) < "2.2.0":
        pytest.skip("numpy before 2.2 types a bare ndarray as incomplete")
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--config-file", mypy_config, str(package)],
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.stubs
def test_stubs_type_check_real_use(tmp_path, mypy_config):
    good = """
        import numpy as np
        import numpy.typing as npt
        import vexa
        from _vexa import DeHoog, Stehfest, Talbot

        def F(s: npt.NDArray[np.complex128]) -> npt.NDArray[np.complex128]:
            return 1 / (s + 1)

        m = Talbot(N=32)
        m.SHIFT = 1
        m.N = 40
        # A scalar time gives a float, or arrays where F gives components.
        x: float | npt.NDArray[np.float64] = m(F, 1.0)
        y: npt.NDArray[np.float64] = m(F, np.linspace(0.1, 1.0, 5))
        z: float = Stehfest().N + DeHoog(M=20).M
        w = vexa.invert(F, [1.0, 2.0], "dehoog", M=30)
        u: float = vexa.invert(F, 1.0)
        q = vexa.invert(F, [1.0, 2.0], real=False, error=True)
        r: tuple[float, float] = vexa.invert(F, 2.0, "hyperbola", N=24, WINDOW=4, error=True)
        a = vexa.invert(F, [1.0], "auto", rtol=1e-6, delay=0.5)
        k = vexa.invert(F, 1.0, vexa.DeHoog, M=12)
        h = vexa.Hyperbola(N=24, WINDOW=100)
        fe: tuple[float, float] | tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]
        fe = h.with_error(F, 2.0)
        windows: npt.NDArray[np.int64] = h.windows(np.array([1.0, 30.0]))
        p: npt.NDArray[np.complex128] = h.points(np.array([1.0, 3.0]))
        c: npt.NDArray[np.float64] = h.combine(np.array([1.0, 3.0]), F(p))
    """
    bad = """
        from _vexa import Stehfest, Talbot
        s = Stehfest()
        s.N = 1.5
        r: str = s(lambda x: x, 1.0)
        Talbot(n=30)
        Talbot(SHIFT="x")
        f, e = Talbot().with_error(lambda x: x, 1.0)
        g: str = e
        import vexa
        vexa.invert(lambda s: s, 1.0, "talbot", M=40)
        vexa.invert(lambda s: s, 1.0, "auto", N=40)
        vexa.invert(lambda s: s, 1.0, "dehoog", M=4.5)
    """
    check_types(tmp_path, mypy_config, good, bad, (4, 5, 6, 7, 9, 11, 12, 13))


def test_the_typed_overloads_are_those_the_registry_gives():
    import subprocess
    import sys

    script = pathlib.Path(__file__).resolve().parents[1] / "scripts" / "invert_overloads.py"
    if not script.is_file():
        pytest.skip("not a source tree")
    run = subprocess.run([sys.executable, str(script), "--check"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"t": -1.0}, ValueError, r"t must be >= 0 \(at t = 0 the result is f\(0\+\)\); got t=-1"),
        ({"t": [1.0, -2.0], "method": "hyperbola"}, ValueError, r"t must be >= 0"),
        ({"t": 1 + 2j}, TypeError, r"t must be real numbers"),
        ({"t": "1.0"}, TypeError, r"t must be real numbers"),
        ({"t": np.array([True])}, TypeError, r"t must be real numbers"),
        ({"error": "yes"}, TypeError, r"error must be True or False"),
        ({"atol": True}, TypeError, r"atol must be a number"),
        ({"method": "nope"}, ValueError, r"choose one of .*'hyperbola', 'auto'"),
        (
            {"method": "talbot", "n": 12},
            TypeError,
            r"Unknown option 'n' for Talbot; did you mean 'N'\?",
        ),
    ],
)
def test_invert_refuses_bad_input_in_its_own_words(kwargs, error, match):
    kwargs = {"t": 1.0, **kwargs}
    with pytest.raises(error, match=match):
        vexa.invert(lambda s: 1 / (s + 1), **kwargs)


@pytest.mark.parametrize("chunksize", [np.int64(5), 5])
def test_chunksize_takes_numpy_integers_and_refuses_bools(chunksize):
    import concurrent.futures

    t = np.geomspace(0.5, 5, 4)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        got = vexa.invert(lambda s: 1 / (s + 1), t, executor=pool, chunksize=chunksize)
        with pytest.raises(ValueError, match="chunksize must be a positive int"):
            vexa.invert(lambda s: 1 / (s + 1), t, executor=pool, chunksize=True)
    np.testing.assert_allclose(got, np.exp(-t), rtol=1e-8)


@pytest.mark.parametrize("name", ["Talbot", "DeHoog", "Hyperbola"])
def test_audited_with_error_takes_the_times_the_compiled_class_takes(name):
    # A column of times, as the compiled classes take it.
    t = np.geomspace(0.5, 5, 4).reshape(-1, 1)
    F = lambda s: 1 / (s * s + 1)  # noqa: E731
    bare = getattr(_vexa, name)().with_error(F, t)
    f, err = getattr(vexa, name)().with_error(F, t)
    assert f.shape == err.shape == bare[0].shape
    np.testing.assert_array_equal(f, bare[0])
    assert np.all(err >= bare[1])
