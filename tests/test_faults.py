"""Faults that an attacker found once: each case failed before its fix.

Several run a short script in a fresh interpreter, since what they exercise
(interpreter exit, the first call of a process, a signal) belongs to a whole
process.
"""

import inspect
import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _vexa
from conftest import METHODS

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def run_script(code, timeout=120):
    """Runs code in a fresh interpreter that imports the same module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(pathlib.Path(_vexa.__file__).parent)] + env.get("PYTHONPATH", "").split(os.pathsep)
    )
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )


@pytest.mark.parametrize("name", list(METHODS))
def test_daemon_thread_inside_a_call_at_exit(name):
    # At exit the interpreter ends a daemon thread that waits for the lock
    # inside Fs; its stack is unwound with no thread state, and nothing in the
    # module may release a Python reference then (it used to crash each time).
    code = f"""
        import threading, time
        import numpy as np
        import _vexa
        t = np.linspace(0.5, 5.0, 200)
        def F(s):
            return 1.0 / (s + 1.0)
        def loop():
            m = _vexa.{name}()
            while True:
                m(F, t)
                m(F, 1.5)
        threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.05)
    """
    for _ in range(5):
        run = run_script(code)
        assert run.returncode == 0, (run.returncode, run.stderr[-2000:])
        # Under UBSan, the handler of the forced unwinding used to bind a
        # reference to a null address at exit.
        assert "runtime error" not in run.stderr, run.stderr[-2000:]


def test_first_calls_from_two_threads_do_not_deadlock():
    # A large first call (a list converted by numpy, numpy's interface loaded
    # on the way) while another thread makes its own first call: nothing may
    # wait on a lazily initialised static while Python code runs.
    code = """
        import threading, time
        import _vexa
        F = lambda s: 1.0 / (s + 1.0)
        times = [1.0 + i * 1e-6 for i in range(5_000_000)]
        a = threading.Thread(target=lambda: _vexa.Stehfest(N=2)(F, times))
        a.start()
        time.sleep(0.02)
        _vexa.Talbot()(F, 1.0)
        a.join()
        print("done")
    """
    for _ in range(3):
        run = run_script(code, timeout=300)
        assert run.stdout.strip() == "done", run.stderr[-2000:]


@pytest.mark.parametrize(
    "times", [[1.0, 2.0], list(np.linspace(1.0, 2.0, 9))], ids=["portable", "lanes"]
)
def test_ctrl_c_stops_a_long_dehoog_table(times):
    # One time's table at the largest order takes about 17 s here (much more
    # under the sanitizers); SIGINT from outside must end the call within a
    # few milliseconds of work, not after every time is done.
    code = f"""
        import os, subprocess, time
        import numpy as np
        import _vexa
        m = _vexa.DeHoog(M=46340)
        subprocess.Popen(["sh", "-c", f"sleep 1; kill -INT {{os.getpid()}}"])
        start = time.monotonic()
        try:
            m(lambda s: 1.0 / (s + 1.0), np.array({times!r}))
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - start)
    """
    run = run_script(code, timeout=600)
    word, *elapsed = run.stdout.split()
    assert word == "interrupted", run.stdout + run.stderr[-2000:]
    assert float(elapsed[0]) < 10.0, elapsed


def test_ctrl_c_between_blocks_of_a_large_batch():
    # Talbot's combine runs in blocks of times; a pending KeyboardInterrupt
    # ends the call at the next block, leaving nothing behind.
    def F(s):
        import _thread

        _thread.interrupt_main()  # pending until the interpreter next looks
        return 1.0 / (s + 1.0)

    with pytest.raises(KeyboardInterrupt):
        _vexa.Talbot()(F, np.linspace(0.5, 3.0, 100_000))


@pytest.mark.parametrize("name", list(METHODS))
def test_fs_writing_into_the_times_changes_nothing(name):
    # The times are read once, before Fs: a time refused when passed directly
    # cannot reach the combine by being written into t while Fs runs.
    cls = getattr(_vexa, name)
    t = np.array([1.0, 2.0, 3.0])

    def F(s):
        t[1] = -1.0
        return 1.0 / (s + 1.0)

    got = cls()(F, t)
    t[1] = 2.0
    np.testing.assert_array_equal(got, cls()(lambda s: 1.0 / (s + 1.0), t))


@pytest.mark.parametrize("name", list(METHODS))
def test_object_made_by_new_alone_holds_the_defaults(name):
    cls = getattr(_vexa, name)
    bare, default = cls.__new__(cls), cls()
    for key in inspect.signature(cls).parameters:
        assert getattr(bare, key) == getattr(default, key)
    F = lambda s: 1.0 / (s + 1.0)
    assert bare(F, 1.5) == default(F, 1.5)
    bare.__init__()  # a late __init__ leaves it as it is
    assert bare(F, 1.5) == default(F, 1.5)


def test_every_pickle_protocol_works_and_a_subclass_stays_itself():
    # Protocols 0 and 1 and a bare __reduce__ used to abort the interpreter
    # (copyreg called the extension's base type on the object): a subprocess.
    names = ", ".join(f"_vexa.{name}" for name in METHODS)
    code = f"""
        import copy, pickle
        import _vexa

        for cls in ({names},):
            class Mine(cls):
                pass
            class Slotted(cls):
                __slots__ = ("tag",)
            for sub in (Mine, Slotted):
                sub.__qualname__ = sub.__name__ = sub.__name__ + cls.__name__
                globals()[sub.__name__] = sub
            mine, slotted = Mine(), Slotted()
            # A subclass's own state travels with its options.
            mine.label, slotted.tag = ["a"], 3
            for obj in (cls(), mine, slotted):
                # An option that is not the default travels too.
                setattr(obj, "M" if cls is _vexa.DeHoog else "N", 12)
                copies = [copy.copy(obj), copy.deepcopy(obj)]
                for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                    copies.append(pickle.loads(pickle.dumps(obj, protocol=protocol)))
                for back in copies:
                    assert type(back) is type(obj) and back == obj, (cls, back)
                    assert getattr(back, "label", None) == getattr(obj, "label", None)
                    assert getattr(back, "tag", None) == getattr(obj, "tag", None)
                func, args = obj.__reduce__()[:2]
                assert type(func(*args)) is type(obj)
            assert copy.deepcopy(mine).label is not mine.label
        print("done")
    """
    run = run_script(code)
    assert run.returncode == 0 and run.stdout.strip() == "done", run.stderr[-2000:]


# Calls that ran for seconds without a look for Ctrl-C, each now stopped
# within a fixed amount of work. Fs returns its argument, so that the time is
# the module's own (a numpy ufunc in Fs does not look for signals either).
LONG_CALLS = {
    "Hyperbola plan of 10^6 windows": "_vexa.Hyperbola(WINDOW=1 + 1e-9).points(np.linspace(1.0, 2.0, 10**6))",
    "Hyperbola combine at N=10^6": "_vexa.Hyperbola(N=10**6)(F, np.linspace(1.0, 9.0, 64 * 50))",
    "Talbot scalar call at N=10^7": "_vexa.Talbot(N=10**7)(F, 1.0)",
    "Talbot N=10^6 on 64 times": "_vexa.Talbot(N=10**6)(F, np.linspace(1.0, 2.0, 64))",
    "Stehfest with_error at 10^7 times": "_vexa.Stehfest().with_error(F, np.linspace(1.0, 2.0, 10**7))",
    "Hyperbola combine of 1000 components": "_vexa.Hyperbola(N=256)(lambda s: np.ones((s.size, 1000), complex), np.linspace(1.0, 2.0, 2 * 10**4))",
}


@pytest.mark.parametrize("call", list(LONG_CALLS.values()), ids=list(LONG_CALLS))
def test_ctrl_c_is_answered_promptly_anywhere(call):
    # SIGINT from another process 0.5 s into the call; the latency is from
    # the moment it was sent (wall clock, shared) to the KeyboardInterrupt.
    # The call starts once that process runs (on a loaded machine, starting
    # an interpreter can take longer than the call itself).
    code = f"""
        import os, subprocess, sys, time
        import numpy as np
        import _vexa
        F = lambda s: s
        killer = subprocess.Popen(
            [sys.executable, "-c", "import os, signal, sys, time; print('ready', flush=True); "
             "time.sleep(0.5); print(time.time(), flush=True); "
             "os.kill(int(sys.argv[1]), signal.SIGINT)",
             str(os.getpid())], stdout=subprocess.PIPE, text=True)
        killer.stdout.readline()
        try:
            {call}
            print("finished")
        except KeyboardInterrupt:
            caught = time.time()
            print("interrupted", caught - float(killer.communicate()[0]))
    """
    run = run_script(code, timeout=600)
    word, *latency = run.stdout.split()
    assert word == "interrupted", run.stdout + run.stderr[-2000:]
    # The goal is 100 ms; a shared machine (and the sanitizers) get slack.
    assert float(latency[0]) < (5.0 if SANITIZED else 1.0), latency


def test_recursion_through_fs_on_a_small_stack_raises_recursion_error():
    # Each level of an inversion inside Fs holds the frames of a whole call;
    # on a thread with a 1 MiB stack the recursion used to end in a segfault.
    code = """
        import threading
        import _vexa
        threading.stack_size(1 << 20)
        caught = []
        def run():
            talbot = _vexa.Talbot(N=8)
            def F(s):
                return talbot(F, 1.0) + 0 * s
            try:
                talbot(F, 1.0)
            except RecursionError as e:
                caught.append(e)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        print("recursion error" if caught else "nothing")
    """
    run = run_script(code)
    assert run.returncode == 0 and run.stdout.strip() == "recursion error", (
        run.returncode,
        run.stderr[-2000:],
    )


@pytest.mark.parametrize("name", ["Talbot", "Hyperbola"])
@pytest.mark.parametrize("shift", [-np.inf, -1e300])
def test_a_contour_shifted_out_of_reach_has_no_estimate(name, shift):
    # Every exponential underflows (or the points are -inf): f comes out as
    # zeros on which every rule agrees. It used to report err = 0.
    f, err = getattr(_vexa, name)(SHIFT=shift).with_error(
        lambda s: 1.0 / (s + 1.0), np.array([0.5, 1.0, 3.0])
    )
    assert np.all(np.isinf(err)), (f, err)


@pytest.mark.parametrize("name", list(METHODS))
def test_single_precision_answers_set_the_rounding_floor(name):
    # Answers are cast to double, but carry float32's rounding: the estimate
    # used to claim double's, 10^7 times too small.
    cls, dtype = METHODS[name]
    single = np.float32 if dtype == np.float64 else np.complex64
    t = np.linspace(0.5, 4.0, 8)
    f, err = cls().with_error(lambda s: (1.0 / (s + 1.0)).astype(single), t)
    assert np.all(err >= np.abs(f - np.exp(-t))), (err, np.abs(f - np.exp(-t)))
    assert np.all(err > 1e-9)


def test_huge_inputs_are_refused_before_anything_is_built():
    # 301 windows of 10^7 points: Hyperbola used to build its plan (32 bytes a
    # point) before it counted the batch, until memory ran out.
    with pytest.raises(ValueError, match="exceeds the limit"):
        _vexa.Hyperbola(N=10**7, WINDOW=9.99).points(np.logspace(-150, 150, 301))
    # 2^31 times with no memory behind them: refused by their count, not an
    # internal error after a failed copy.
    many = np.lib.stride_tricks.as_strided(np.ones(1), shape=(2**31,), strides=(0,))
    with pytest.raises(ValueError, match="exceed the limit"):
        _vexa.Talbot()(lambda s: s, many)
    # An answer of 10^9 elements with the wrong count: counted, not converted.
    with pytest.raises(ValueError, match="length 1000000000; expected 50"):
        _vexa.Talbot()(lambda s: np.broadcast_to(np.complex128(1.0), (10**9,)), 1.0)


def test_dehoog_nans_have_the_same_bits_on_every_path():
    # Nine equal times: the first eight go through the lanes, the ninth
    # through the scalar code. Values that make the fraction NaN used to
    # give NaNs of different signs on the two.
    m = _vexa.DeHoog(M=5)
    t = np.full(9, 1.0)
    points = m.points(t).reshape(9, -1)
    for bad in [
        complex(-np.nan, 0.0),
        complex(np.inf, 0.0),
        complex(-np.inf, np.inf),
        complex(1e308, 1e308),
    ]:
        values = np.ones_like(points) * (1.0 + 0.5j)
        values[:, 0 if abs(bad.real) != 1e308 else 3] = bad
        f = m.combine(t, values.reshape(-1))
        assert np.isnan(f[0]) and f[:8].view(np.uint64)[0] == f[8:].view(np.uint64)[0], bad
