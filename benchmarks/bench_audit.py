"""What the audit of the poles costs: vexa.invert (defaults, poles="auto")
against the compiled class's with_error on the same F and times, and the
fit's cost for many components; then the Theis call with numpy's BLAS free
to start threads, on four cores, against the same call with one BLAS thread.

    .venv/bin/python benchmarks/bench_audit.py [--repeat 7]

Each figure is the least of --repeat runs; ratios are within one run. The
threads part runs in child processes pinned to four cores (taskset), one
with OPENBLAS_NUM_THREADS=1 and one without it, each printing its wall and
CPU time.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import warnings

import numpy as np
from scipy import special

import _vexa
import vexa


def theis(s):
    return 2 * special.kv(0, np.sqrt(s)) / s


def step(s):
    return 1 / (s * (s * s + 0.4 * s + 4))


DEPTHS = np.linspace(0.01, 4.0, 400)


def field(depths):
    """Temperature at many depths: exp(-x sqrt(s))/s, one column per depth."""
    return lambda s: np.exp(-np.sqrt(s)[:, None] * depths) / s[:, None]


def least(fn, repeat):
    best = np.inf
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


CASES = [
    ("Theis 2K0(sqrt s)/s, 40 times 0.1-100", theis, np.geomspace(0.1, 100, 40), "hyperbola"),
    ("same, Talbot", theis, np.geomspace(0.1, 100, 40), "talbot"),
    ("step response, 10^4 times 0.1-100", step, np.geomspace(0.1, 100, 10**4), "talbot"),
    ("same F, one time", step, 2.5, "talbot"),
    ("400 depths, 100 times 0.1-100", field(DEPTHS), np.geomspace(0.1, 100, 100), "hyperbola"),
]

CHILD = """
import os, resource, time, warnings
import numpy as np
from scipy import special
import vexa
F = lambda s: 2 * special.kv(0, np.sqrt(s)) / s
t = np.geomspace(0.1, 100, 40)
warnings.simplefilter("ignore")
vexa.invert(F, t, "hyperbola")
best_wall, best_cpu = np.inf, np.inf
for _ in range({repeat}):
    c0, w0 = time.process_time(), time.perf_counter()
    vexa.invert(F, t, "hyperbola")
    best_wall = min(best_wall, time.perf_counter() - w0)
    best_cpu = min(best_cpu, time.process_time() - c0)
print(best_wall, best_cpu)
"""


def threads(repeat):
    if not shutil.which("taskset") or (os.cpu_count() or 1) < 4:
        print("\n(no taskset or fewer than four cores: the threads part is left out)")
        return
    rows = {}
    for name, threads in (("one BLAS thread", "1"), ("BLAS free", None)):
        env = {k: v for k, v in os.environ.items() if not k.endswith("_NUM_THREADS")}
        if threads:
            env["OPENBLAS_NUM_THREADS"] = threads
        out = subprocess.run(
            ["taskset", "-c", "0-3", sys.executable, "-c", CHILD.format(repeat=repeat)],
            env=env,
            capture_output=True,
            text=True,
            check=True,
        ).stdout.split()
        rows[name] = (float(out[0]), float(out[1]))
    wall1, _ = rows["one BLAS thread"]
    print("\nTheis, 40 times, Hyperbola, vexa.invert on four cores (taskset -c 0-3):")
    for name, (wall, cpu) in rows.items():
        print(
            f"  {name:16} wall {wall * 1e3:8.2f} ms ({wall / wall1:4.2f}x one thread), "
            f"CPU {cpu * 1e3:8.2f} ms ({cpu / wall:4.2f}x its wall)"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    warnings.simplefilter("ignore", vexa.AccuracyWarning)
    print("| case | vexa.invert | compiled with_error | ratio |\n|---|---|---|---|")
    for name, F, t, method in CASES:
        compiled = getattr(_vexa, vexa.METHODS[method].__name__)()
        bare = least(lambda: compiled.with_error(F, t), args.repeat)
        full = least(lambda: vexa.invert(F, t, method), args.repeat)
        unit, scale = ("us", 1e6) if full < 1e-3 else ("ms", 1e3)
        print(
            f"| {name}, {method} | {full * scale:.3g} {unit} | {bare * scale:.3g} {unit} | "
            f"{full / bare:.1f}x |",
            flush=True,
        )
    for K in (100, 1000):
        F = field(np.linspace(0.01, 4.0, K))
        t = np.geomspace(0.1, 100, 100)
        compiled = _vexa.Hyperbola()
        bare = least(lambda: compiled.with_error(F, t), max(1, args.repeat // 2))
        full = least(lambda: vexa.invert(F, t, "hyperbola"), max(1, args.repeat // 2))
        print(
            f"{K} depths: vexa.invert {full * 1e3:.1f} ms, compiled {bare * 1e3:.1f} ms, "
            f"the audit {(full - bare) * 1e3:.1f} ms",
            flush=True,
        )
    threads(args.repeat)


if __name__ == "__main__":
    main()
