"""Times whole calls of the methods from Python, beside a plain numpy peer.

For each method at its defaults and each number of times: the total time, the
time spent inside Fs, the native remainder per sample point and per time (best
over repeated calls), the peak memory, and the same for the numpy peer
(benchmarks/numpy_peer.py) with the ratio of the peer's non-Fs time to the
native remainder. The memory floor is what any call of that size must spend
outside Fs on this machine: a fresh array of the batch's size written once
(the points) and read once (the answer), as np.ones(...).sum() does it.

    .venv/bin/python benchmarks/bench_calls.py
    .venv/bin/python benchmarks/bench_calls.py --method Talbot --times 100000

Figures drift with the clock speed of the machine: compare them within one run.
"""

import argparse
import gc
import statistics
import time
import tracemalloc

import numpy as np

import _vexa
import numpy_peer

SIZES = {
    "Stehfest": [1, 100, 10**4, 10**6],
    "Talbot": [1, 100, 10**4, 10**5, 10**6],
    "DeHoog": [1, 100, 10**4, 10**5],
}


class TimedFs:
    """1/(s+1), timing itself."""

    def __init__(self):
        self.seconds = 0.0

    def __call__(self, s):
        start = time.perf_counter()
        out = 1.0 / (s + 1.0)
        self.seconds += time.perf_counter() - start
        return out


def timer_overhead(repeat=20000):
    """Seconds a TimedFs call costs beyond the time it records: the call
    itself, the two clock reads, the bookkeeping. That is the cost of calling
    Fs, not of the native code around it, and it is the same for every array:
    measured once on a small one, it is added to the time inside Fs."""
    x = np.linspace(1.0, 2.0, 4)
    best = float("inf")
    for _ in range(7):
        Fs = TimedFs()
        start = time.perf_counter()
        for _ in range(repeat):
            Fs(x)
        calls = time.perf_counter() - start
        start = time.perf_counter()
        for _ in range(repeat):
            pass
        loop = time.perf_counter() - start
        best = min(best, (calls - loop - Fs.seconds) / repeat)
    return max(best, 0.0)


def time_call(m, t, timer, budget=1.0, min_runs=5):
    """Best (total, inside Fs) seconds of one call, over repeats filling the budget
    (at least min_runs of them: a large call's best of three moved by 20%)."""
    best, spent, runs = None, 0.0, 0
    while runs < min_runs or (spent < budget and runs < 20000):
        Fs = TimedFs()
        start = time.perf_counter()
        m(Fs, t)
        total = time.perf_counter() - start
        spent += total
        runs += 1
        fs = Fs.seconds + timer
        if best is None or total - fs < best[0] - best[1]:
            best = (total, fs)
    return best


def memory_floor(points, dtype, budget=1.0, min_runs=5):
    """Best seconds of writing a fresh array of the batch's size and reading it back."""
    best, spent, runs = float("inf"), 0.0, 0
    while runs < min_runs or (spent < budget and runs < 20000):
        start = time.perf_counter()
        np.ones(points, dtype).sum()
        elapsed = time.perf_counter() - start
        best, spent, runs = min(best, elapsed), spent + elapsed, runs + 1
    return best


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def peak_memory(m, t):
    """Peak RSS growth of one call and the part numpy accounts for (the array
    handed to Fs, Fs's temporaries and answer, the output). Memory that the
    allocator kept from earlier calls is already resident and does not count
    as growth, so the first figure can be below the second."""
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the peak resident size
    except OSError:
        return float("nan"), float("nan")
    base = rss_kib("VmRSS")
    tracemalloc.start()
    m(TimedFs(), t)
    _, numpy_peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return (rss_kib("VmHWM") - base) * 1024.0, float(numpy_peak)


def scalar_overhead(m, n_points, dtype, repeat=50000, rounds=7):
    """Native overhead of a scalar call: its time minus that of calling Fs
    directly on an array like the one it receives (timing Fs from inside would
    add the timer's own cost to the figure). Each round times both back to
    back and the median of the rounds' differences is kept: best times taken
    apart can come from different clock speeds."""

    def Fs(s):
        return 1.0 / (s + 1.0)

    arg = np.linspace(1.0, 2.0, n_points).astype(dtype)
    differences = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(repeat):
            m(Fs, 1.0)
        call = time.perf_counter() - start
        start = time.perf_counter()
        for _ in range(repeat):
            Fs(arg)
        differences.append(call - (time.perf_counter() - start))
    return statistics.median(differences) / repeat


def report(name, sizes, with_peer, timer):
    m = getattr(_vexa, name)()
    peer = getattr(numpy_peer, name)()
    one = m.points(1.0)
    per_time, dtype = one.size, one.dtype.type
    scalar = scalar_overhead(m, per_time, dtype)
    print(
        f"\n{name} (defaults, {per_time} points per time); "
        f"scalar call native overhead {scalar * 1e6:.2f} us"
    )
    print(
        f"{'times':>8} {'points':>10} {'total ms':>9} {'Fs ms':>8} {'native ns/pt':>12} "
        f"{'us/time':>8} {'floor ns/pt':>11} {'peak B/pt':>9} {'numpy B/pt':>10}"
        + (f" {'peer ns/pt':>10} {'ratio':>6}" if with_peer else "")
    )
    for n in sizes:
        t = np.linspace(0.5, 20.0, n)
        points = n * per_time
        total, fs = time_call(m, t, timer)
        native = total - fs
        rss, numpy_peak = peak_memory(m, t)
        floor = memory_floor(points, dtype)
        row = (
            f"{n:>8} {points:>10} {total * 1e3:9.3f} {fs * 1e3:8.3f} "
            f"{native / points * 1e9:12.2f} {native / n * 1e6:8.3f} "
            f"{floor / points * 1e9:11.2f} "
            f"{rss / points:9.1f} {numpy_peak / points:10.1f}"
        )
        if with_peer:
            p_total, p_fs = time_call(peer, t, timer)
            row += f" {(p_total - p_fs) / points * 1e9:10.2f} {(p_total - p_fs) / native:6.1f}"
        print(row)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--method", choices=list(SIZES), action="append")
    parser.add_argument("--times", type=int, action="append", help="number of times (repeatable)")
    parser.add_argument("--no-peer", action="store_true", help="skip the numpy peer")
    args = parser.parse_args()
    timer = timer_overhead()
    print(
        f"Fs's timer costs {timer * 1e6:.2f} us a call beyond what it records (counted inside Fs)"
    )
    for name in args.method or list(SIZES):
        report(name, args.times or SIZES[name], not args.no_peer, timer)


if __name__ == "__main__":
    main()
