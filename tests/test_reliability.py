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

from test_consistency import same_bits

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

CLASSES = [_vexa.Stehfest, _vexa.Talbot, _vexa.DeHoog]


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

    return [
        ("scalar", good, 1.5, None),
        ("array", good, np.linspace(0.5, 3.0, 7), None),
        ("empty", lambda s: np.empty(0, dtype=s.dtype), np.empty(0), None),
        ("bad time", good, np.array([1.0, -1.0]), ValueError),
        ("Fs raises", raises, np.array([1.0, 2.0]), Boom),
        ("wrong length", lambda s: answer, np.array([1.0, 2.0, 3.0]), ValueError),
        ("unconvertible", lambda s: object(), 2.0, TypeError),
    ]


@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keyword"])
@pytest.mark.parametrize("cls", CLASSES)
def test_no_reference_or_memory_leaks(cls, by_keyword):
    m = cls()
    answer = np.ones(5)
    for label, Fs, t, exc in paths(answer):
        def call():
            if exc is None:
                m(Fs=Fs, t=t) if by_keyword else m(Fs, t)
            else:
                with pytest.raises(exc):
                    m(Fs=Fs, t=t) if by_keyword else m(Fs, t)

        for _ in range(20):  # warm up caches of numpy and pybind11
            call()
        gc.collect()
        refs = (sys.getrefcount(Fs), sys.getrefcount(t), sys.getrefcount(answer))
        tracemalloc.start()
        rss = rss_bytes()
        for _ in range(2000):
            call()
        gc.collect()
        traced, _ = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        grew = rss_bytes() - rss
        assert (sys.getrefcount(Fs), sys.getrefcount(t), sys.getrefcount(answer)) == refs, label
        assert traced < 64 * 1024, (label, traced)
        if not SANITIZED:  # the sanitizer's quarantine holds freed blocks on purpose
            assert grew < 4 * 1024 * 1024, (label, grew)


# Large batches and the arrays Fs makes for them are all released by the end
# of each call.
@pytest.mark.parametrize("batch_bytes, calls", [(33 << 20, 12), (3 << 19, 200)])
@pytest.mark.parametrize("cls", CLASSES)
def test_large_batches_give_their_memory_back(cls, batch_bytes, calls):
    per_time = {_vexa.Stehfest: 18 * 8, _vexa.Talbot: 50 * 16, _vexa.DeHoog: 81 * 16}[cls]
    t = np.linspace(0.5, 3.0, batch_bytes // per_time)
    m = cls()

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
    settings = {
        _vexa.Stehfest: ({"N": 12}, {"N": 18}),
        _vexa.Talbot: ({"N": 20, "SHIFT": 0.0}, {"N": 50, "SHIFT": 0.5}),
        _vexa.DeHoog: ({"M": 10, "T_FACTOR": 4.0, "TOL": 1e-12}, {"M": 30, "T_FACTOR": 3.0, "TOL": 1e-16}),
    }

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
            cls = list(objects)[rng.integers(3)]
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
    assert calls[0] == 600
    assert failures == []
