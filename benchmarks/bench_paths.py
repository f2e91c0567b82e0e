"""The native remainder of whole calls on two builds of the module, side by
side: as a rule the default build (vector paths) against one configured with
-DVEXA_SIMD=OFF (the portable code alone).

Each method at its defaults, 10^4 times over 0.01-100 (de Hoog 2,000 of them;
Hyperbola's times fall in windows of its default width), Fs = 1/(s+1). The
native remainder is a call's time less the time spent inside Fs. The builds
take turns, each in a fresh process, and each figure is the least over all
rounds of the best of a few calls, so a drift of the clock or a busy moment
on a shared machine lands on both sides alike.

    .venv/bin/python benchmarks/bench_paths.py build/simd build/portable
    .venv/bin/python benchmarks/bench_paths.py --rounds 5 build/simd build/portable

Each build directory must hold the compiled _vexa module (a CMake build tree).
"""

import argparse
import json
import os
import subprocess
import sys

CASES = {
    "Stehfest": 10**4,
    "Talbot": 10**4,
    "DeHoog": 2000,
    "Hyperbola": 10**4,
}

# Run in the child process, with the build's module first on the path.
CHILD = r"""
import json, sys, time
import numpy as np
import _vexa

def fs(s, spent):
    start = time.perf_counter()
    out = 1.0 / (s + 1.0)
    spent[0] += time.perf_counter() - start
    return out

result = {}
for name, n in json.loads(sys.argv[1]).items():
    t = np.geomspace(0.01, 100.0, n)
    m = getattr(_vexa, name)()
    best = float("inf")
    for _ in range(int(sys.argv[2])):
        spent = [0.0]
        start = time.perf_counter()
        m(lambda s: fs(s, spent), t)
        best = min(best, time.perf_counter() - start - spent[0])
    result[name] = best
print(json.dumps(result))
"""


def run(build, calls):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    out = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(CASES), str(calls)],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    )
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first", help="build directory, as a rule the vector paths")
    parser.add_argument("second", help="build directory, as a rule the portable code")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=5, help="calls per method per round")
    args = parser.parse_args()
    best = {args.first: {}, args.second: {}}
    for _ in range(args.rounds):
        for build in (args.first, args.second):
            for name, seconds in run(build, args.calls).items():
                best[build][name] = min(best[build].get(name, float("inf")), seconds)
    print(f"{'method':10} {'times':>6} {'first (ms)':>11} {'second (ms)':>12} {'ratio':>7}")
    for name, n in CASES.items():
        a, b = best[args.first][name], best[args.second][name]
        print(f"{name:10} {n:>6} {1e3 * a:>11.2f} {1e3 * b:>12.2f} {b / a:>7.2f}")


if __name__ == "__main__":
    main()
