"""No leaks on any path, and consistent results under threads."""

import gc
import itertools
import os
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

import _vexa
from conftest import CLASSES, SETTINGS, batch_points
from test_consistency import same_bits

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


class Boom(Exception):
    pass


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def paths(answer):
    """(label, Fs, t, expected exception) for every kind of exit from a call."""

    def good(s):
        return answer if answer.size == s.size else 1.0 / (s + 1.0)

    def raises(s):
        raise Boom()

    def components(s):
        return 1.0 / (s[:, None] + np.array([1.0, 2.0, 3.0]))

    return [
        ("scalar", good, 1.5, None),
        # Enough times that a batch kept by mistake (tens of kB a call) shows
        # in the process's memory within the loop.
        ("array", good, np.geomspace(0.5, 300.0, 200), None),
        ("empty", lambda s: np.empty(0, dtype=s.dtype), np.empty(0), None),
        ("bad time", good, np.array([1.0, -1.0]), ValueError),
        ("Fs raises", raises, np.array([1.0, 2.0]), Boom),
        ("wrong length", lambda s: answer, np.array([1.0, 2.0, 3.0]), ValueError),
        ("unconvertible", lambda s: object(), 2.0, TypeError),
        ("components", components, np.geomspace(0.5, 300.0, 200), None),
        ("components, scalar time", components, 1.5, None),
        ("wrong rows", lambda s: np.ones((s.size + 1, 2)), np.array([1.0, 2.0]), ValueError),
    ]


@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keyword"])
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_no_reference_or_memory_leaks(cls, by_keyword):
    # 500 calls per path catch a reference kept per call, any Python object
    # kept per call (64 bytes a call pass the 32 KiB of traced memory), and a
    # native batch kept per call (in the process's memory).
    m = cls()
    answer = np.ones(5)
    for label, Fs, t, exc in paths(answer):

        def call():
            if exc is None:
                m(Fs=Fs, t=t) if by_keyword else m(Fs, t)
            else:
                with pytest.raises(exc):
                    m(Fs=Fs, t=t) if by_keyword else m(Fs, t)

        # The warm-up fills the caches of numpy and pybind11 under tracing:
        # what it leaves traced is the baseline. The next 500 calls must not
        # add more than the 18 KiB that the interpreter's own caches reach
        # once (seen when hypothesis has run before: raised exceptions fill
        # them over the first few hundred calls, then nothing more).
        tracemalloc.start()
        for _ in range(20):
            call()
        gc.collect()
        baseline, _ = tracemalloc.get_traced_memory()
        refs = (sys.getrefcount(Fs), sys.getrefcount(t), sys.getrefcount(answer))
        rss = rss_bytes()
        for _ in range(500):
            call()
        gc.collect()
        traced, _ = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        grew = rss_bytes() - rss
        assert (sys.getrefcount(Fs), sys.getrefcount(t), sys.getrefcount(answer)) == refs, label
        assert traced - baseline < 32 * 1024, (label, baseline, traced)
        if not SANITIZED:  # the sanitizer's quarantine holds freed blocks on purpose
            assert grew < 4 * 1024 * 1024, (label, grew)


# Large batches and the arrays Fs makes for them are all released by the end
# of each call.
def large_call(cls, batch_bytes):
    """A method object and times whose batch is about batch_bytes: many times
    at the defaults, or for Hyperbola 40 windows of one time each (times a
    factor 10^5 apart, windows of 2) with N chosen to fill it."""
    if cls is _vexa.Hyperbola:
        return cls(N=batch_bytes // (40 * 16), WINDOW=2.0), np.geomspace(1e-100, 1e100, 40)
    m = cls()
    per_time = batch_points(m, [1.0]) * m.points(1.0).itemsize
    return m, np.linspace(0.5, 3.0, batch_bytes // per_time)


@pytest.mark.parametrize("batch_bytes, calls", [(33 << 20, 12), (3 << 19, 200)])
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_large_batches_give_their_memory_back(cls, batch_bytes, calls):
    m, t = large_call(cls, batch_bytes)
    assert abs(batch_points(m, t) * m.points(1.0).itemsize / batch_bytes - 1) < 0.1

    def Fs(s):
        np.ones(1 << 16).sum()  # a temporary of its own
        return 1.0 / (s + 1.0)

    for _ in range(2):
        m(Fs, t)
    gc.collect()
    tracemalloc.start()
    rss = rss_bytes()
    for _ in range(calls):
        m(Fs, t)
    gc.collect()
    traced, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    grew = rss_bytes() - rss
    assert traced < 64 * 1024, traced
    if not SANITIZED:
        assert grew < 64 * 1024 * 1024, grew


def test_threads_see_consistent_option_snapshots():
    """Worker threads call shared objects while Fs releases the interpreter lock
    and another thread keeps switching the options, one property at a time,
    between two valid sets: every result must be exactly that of the record as
    it stood at one instant (any mix of the two sets' values)."""
    t = np.linspace(0.2, 4.0, 16)
    settings = SETTINGS

    def Fs(s):
        time.sleep(0)  # let the interpreter switch threads
        out = 1.0 / (np.sqrt(s * s + 1.0) + 1.0)  # numpy drops the GIL in its loops
        return out

    def mixes(pair):
        keys = list(pair[0])
        for choice in itertools.product((0, 1), repeat=len(keys)):
            yield {k: pair[c][k] for k, c in zip(keys, choice)}

    expected = {cls: [cls(**opts)(Fs, t) for opts in mixes(pair)] for cls, pair in settings.items()}
    objects = {cls: cls() for cls in settings}
    stop = threading.Event()
    failures = []
    calls = [0]

    def switcher():
        flip = 0
        while not stop.is_set():
            for cls, obj in objects.items():
                for key, value in settings[cls][flip].items():
                    setattr(obj, key, value)
            flip ^= 1
            time.sleep(0)

    def worker(seed):
        rng = np.random.default_rng(seed)
        for _ in range(150):
            cls = list(objects)[rng.integers(len(objects))]
            result = objects[cls](Fs, t)
            calls[0] += 1
            if not any(same_bits(result, e) for e in expected[cls]):
                failures.append(cls.__name__)

    # Start from a consistent set, then let the switcher run.
    for cls, obj in objects.items():
        for key, value in settings[cls][0].items():
            setattr(obj, key, value)
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
    sw = threading.Thread(target=switcher)
    sw.start()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    stop.set()
    sw.join()
    assert calls[0] == 4 * 150
    assert failures == []
