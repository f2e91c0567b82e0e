"""Times whole calls of the methods from Python: total time, the time spent
inside Fs, and the native remainder per sample point (and per time), plus the
peak memory of an array call.

    .venv/bin/python benchmarks/bench_calls.py            # every method
    .venv/bin/python benchmarks/bench_calls.py --method Talbot --times 100000

Figures drift with the clock speed of the machine: compare them within one run.
"""

import argparse
import gc
import time
import tracemalloc

import numpy as np

import _vexa

POINTS = {"Stehfest": lambda m: m.N, "Talbot": lambda m: m.N, "DeHoog": lambda m: 2 * m.M + 1}
DEFAULT_TIMES = {"Stehfest": 10**6, "Talbot": 10**5, "DeHoog": 10**4}


class TimedFs:
    """1/(s+1), timing itself."""

    def __init__(self):
        self.seconds = 0.0

    def __call__(self, s):
        start = time.perf_counter()
        out = 1.0 / (s + 1.0)
        self.seconds += time.perf_counter() - start
        return out


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak_rss():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def time_array_call(m, n_times, repeat):
    t = np.linspace(0.5, 20.0, n_times)
    best = None
    for _ in range(repeat):
        Fs = TimedFs()
        gc.collect()
        start = time.perf_counter()
        m(Fs, t)
        total = time.perf_counter() - start
        if best is None or total - Fs.seconds < best[0] - best[1]:
            best = (total, Fs.seconds)
    return best


def peak_memory(m, n_times):
    """Peak RSS growth of one call, and the part numpy accounts for (the array
    handed to Fs, the temporaries of Fs, its answer and the output)."""
    t = np.linspace(0.5, 20.0, n_times)
    gc.collect()
    have_peak = reset_peak_rss()
    base = rss_kib("VmRSS")
    tracemalloc.start()
    m(TimedFs(), t)
    _, numpy_peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    rss_peak = (rss_kib("VmHWM") - base) * 1024 if have_peak else float("nan")
    return rss_peak, numpy_peak


def scalar_overhead(m, repeat=20000):
    Fs = TimedFs()
    m(Fs, 1.0)
    Fs.seconds = 0.0
    start = time.perf_counter()
    for _ in range(repeat):
        m(Fs, 1.0)
    total = time.perf_counter() - start
    return (total - Fs.seconds) / repeat


def report(name, n_times, repeat):
    m = getattr(_vexa, name)()
    n_points = POINTS[name](m) * n_times
    total, fs = time_array_call(m, n_times, repeat)
    native = total - fs
    rss_peak, numpy_peak = peak_memory(m, n_times)
    overhead = scalar_overhead(m)
    print(
        f"{name:9} times={n_times:>8} points={n_points:>9}  total={total * 1e3:8.2f} ms  "
        f"Fs={fs * 1e3:8.2f} ms  native={native * 1e3:7.2f} ms = {native / n_points * 1e9:6.2f} ns/point"
        f" = {native / n_times * 1e6:7.3f} us/time"
    )
    print(
        f"{'':9} peak RSS growth {rss_peak / n_points:6.1f} B/point, of which numpy arrays "
        f"{numpy_peak / n_points:6.1f} B/point; scalar call native overhead {overhead * 1e6:.2f} us"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--method", choices=list(POINTS), action="append")
    parser.add_argument("--times", type=int)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    for name in args.method or list(POINTS):
        report(name, args.times or DEFAULT_TIMES[name], args.repeat)


if __name__ == "__main__":
    main()
