import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _vexa
from vexa._methods import REGISTRY

# The methods, from the package's registry, which every test that runs each
# method takes its list from: class name -> (class, dtype of its sample
# points, as the class forms them).
METHODS = {
    entry.compiled.__name__: (entry.compiled, entry.compiled().points(1.0).dtype.type)
    for entry in REGISTRY
}
CLASSES = [cls for cls, _ in METHODS.values()]

# The methods whose result at a time depends on the call's other times: one
# contour serves a window of times (Hyperbola), and the windows cover the
# call's times. The others' results are per time, the same in a scalar call,
# an array call and any split of a batch.
BATCH_DEPENDENT = {entry.compiled for entry in REGISTRY if entry.windowed}
PER_TIME = [cls for cls in CLASSES if cls not in BATCH_DEPENDENT]

# Two valid option sets per method that differ in every option.
SETTINGS = {
    _vexa.Stehfest: ({"N": 12}, {"N": 18}),
    _vexa.Talbot: ({"N": 20, "SHIFT": 0.0}, {"N": 50, "SHIFT": 0.5}),
    _vexa.DeHoog: (
        {"M": 10, "T_FACTOR": 4.0, "TOL": 1e-12},
        {"M": 30, "T_FACTOR": 3.0, "TOL": 1e-16},
    ),
    _vexa.Hyperbola: (
        {"N": 16, "WINDOW": 10.0, "SHIFT": 0.0},
        {"N": 32, "WINDOW": 4.0, "SHIFT": 0.5},
    ),
}
assert set(SETTINGS) == set(CLASSES)


def batch_points(m, t):
    """Sample points a call of method object m at times t hands to Fs."""
    return m.points(np.asarray(t, dtype=np.float64)).size


def unaligned_copy(v):
    """v's values in an array one byte into a buffer: C-contiguous, not aligned."""
    buffer = np.zeros(v.nbytes + 1, dtype=np.uint8)
    out = np.ndarray(v.shape, v.dtype, buffer=buffer, offset=1)
    out[...] = v
    assert not out.flags.aligned
    return out


class Recorder:
    """A transform callable that counts its calls and keeps copies of its arguments."""

    def __init__(self, fn=lambda s: 1.0 / (s + 1.0)):
        self.fn = fn
        self.args = []

    @property
    def calls(self):
        return len(self.args)

    def __call__(self, s):
        self.args.append(s.copy())
        return self.fn(s)


@pytest.fixture
def recorder():
    return Recorder()


@pytest.fixture(params=list(METHODS))
def method(request):
    """(class, dtype of its sample points) for each method."""
    return METHODS[request.param]


@pytest.fixture(scope="session")
def mypy_config(tmp_path_factory):
    """A mypy configuration with one cache for every stub test: the first
    run analyses numpy's stubs and the package, the others reuse that. In a
    source tree the cache is kept between sessions (under build/, per
    interpreter and numpy), so that a run after a change rechecks only what
    changed; elsewhere it lasts the session."""
    folder = tmp_path_factory.mktemp("mypy")
    config = folder / "mypy.ini"
    root = pathlib.Path(__file__).resolve().parents[1]
    cache, path = folder / "cache", ""
    if (root / "pyproject.toml").is_file() and (root / "python" / "vexa").is_dir():
        version = f"{sys.version_info[0]}.{sys.version_info[1]}-numpy{np.__version__}"
        cache = root / "build" / "mypy-cache" / version
        # Every check reads the source tree's package and stubs, so that the
        # cache holds one version of them.
        path = f"mypy_path = {root / 'python'}\n"
    # The executors' optional imports (Dask, tqdm) are not followed: their
    # analysis would cost a minute a run, and vexa holds what they give as Any.
    skipped = "".join(
        f"[mypy-{name}.*]\nfollow_imports = skip\n" for name in ("dask", "distributed", "tqdm")
    )
    # The stubs' ignores are for overlaps that some numpy versions' typing
    # makes and others do not.
    stubs = "[mypy-_vexa]\nwarn_unused_ignores = False\n"
    config.write_text(f"[mypy]\ncache_dir = {cache}\n{path}" + skipped + stubs)
    return str(config)


def check_types(folder, config, good, bad, bad_lines):
    """mypy --strict passes the snippet good and flags each of bad_lines
    (1-based, after dedenting) of the snippet bad."""
    base = [sys.executable, "-m", "mypy", "--strict", "--no-error-summary"]
    base += ["--config-file", config]
    for name, text in (("good.py", good), ("bad.py", bad)):
        (folder / name).write_text(textwrap.dedent(text))
    ok = subprocess.run(base + [str(folder / "good.py")], capture_output=True, text=True)
    assert ok.returncode == 0, ok.stdout + ok.stderr
    ko = subprocess.run(base + [str(folder / "bad.py")], capture_output=True, text=True)
    for line in bad_lines:
        assert f"bad.py:{line}:" in ko.stdout, ko.stdout


def pytest_collection_modifyitems(config, items):
    # Under pytest-xdist, the type checks run in one worker, since they share
    # one mypy cache that two processes must not write at once; so do the
    # tests of the executors, one cluster on loopback at a time (a second
    # one would find the first one's ports taken).
    for item in items:
        for marker in ("stubs", "distributed"):
            if item.get_closest_marker(marker):
                item.add_marker(pytest.mark.xdist_group(marker))
