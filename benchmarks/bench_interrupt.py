"""How long Ctrl-C takes to stop long calls: SIGINT sent by another process a
given time into a call, and the time from the signal to the
KeyboardInterrupt (wall clock, shared by both processes). Fs returns its
argument, so that the time is the module's own: a numpy ufunc inside Fs does
not look for signals either.

    .venv/bin/python benchmarks/bench_interrupt.py                  # every call, 0.5 s in
    .venv/bin/python benchmarks/bench_interrupt.py talbot_scalar_N1e8@6

A call's latency includes the unwinding, which frees what the call holds
(gigabytes for the largest of these).
"""

import os
import subprocess
import sys
import time

import numpy as np

import _vexa

KILLER = (
    "import os, signal, sys, time; time.sleep(float(sys.argv[2])); t = time.time(); "
    "os.kill(int(sys.argv[1]), signal.SIGINT); print(t)"
)

F = lambda s: s  # noqa: E731

CALLS = {
    "dehoog_with_error_M46340": lambda: _vexa.DeHoog(M=46340).with_error(F, np.array([1.0, 1.3])),
    "hyperbola_plan_1e6_windows": lambda: _vexa.Hyperbola(WINDOW=1 + 1e-9).points(
        np.linspace(1, 2, 10**6)
    ),
    "hyperbola_combine_N1e6": lambda: _vexa.Hyperbola(N=10**6)(F, np.linspace(1, 9, 64)),
    "talbot_scalar_N1e8": lambda: _vexa.Talbot(N=10**8)(F, 1.0),
    "talbot_N1e6_64_times": lambda: _vexa.Talbot(N=10**6)(F, np.linspace(1, 2, 64)),
    "stehfest_with_error_2e7": lambda: _vexa.Stehfest().with_error(F, np.linspace(1, 2, 2 * 10**7)),
}


def latency(call, delay):
    """(seconds from SIGINT to KeyboardInterrupt or None if the call ended
    first, seconds into the call)."""
    killer = subprocess.Popen(
        [sys.executable, "-c", KILLER, str(os.getpid()), str(delay)],
        stdout=subprocess.PIPE,
        text=True,
    )
    start = time.time()
    try:
        call()
    except KeyboardInterrupt:
        caught = time.time()
        return caught - float(killer.communicate()[0]), caught - start
    try:
        killer.communicate()
        time.sleep(0.5)  # the signal lands here
    except KeyboardInterrupt:
        pass
    return None, time.time() - start


def main(args):
    for arg in args or [f"{name}@0.5" for name in CALLS]:
        name, _, delay = arg.partition("@")
        seconds, into = latency(CALLS[name], float(delay or 0.5))
        shown = "call ended first" if seconds is None else f"{seconds * 1e3:.1f} ms"
        print(
            f"{name:28s} SIGINT at {float(delay or 0.5):4.1f} s: {shown} (at {into:.2f} s)",
            flush=True,
        )


if __name__ == "__main__":
    main(sys.argv[1:])
