"""bench_calls.py on two builds of the module, taking turns: the README's speed
table for a change, before against after, in one run.

Each round runs bench_calls.py once per build, each in a fresh process with
that build's module first on the path; per method and number of times the
figures kept are the least native remainder, the largest ratio to the numpy
peer and the least scalar overhead over all rounds (each figure being itself
a best over repeated calls), so that a drift of the clock lands on both
sides alike.

    .venv/bin/python benchmarks/compare_builds.py BEFORE AFTER
    .venv/bin/python benchmarks/compare_builds.py --rounds 5 BEFORE AFTER -- --method Talbot

BEFORE and AFTER are directories holding a compiled _vexa module (CMake build
trees); arguments after -- go to bench_calls.py.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).parent
DEFAULT = [
    "--method",
    "Stehfest",
    "--method",
    "Talbot",
    "--method",
    "DeHoog",
    "--times",
    "10000",
    "--times",
    "100000",
]


def run(build, extra):
    env = dict(os.environ, PYTHONPATH=f"{os.path.abspath(build)}{os.pathsep}{HERE}")
    out = subprocess.run(
        [sys.executable, str(HERE / "bench_calls.py"), *extra],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    rows, scalar, method = {}, {}, None
    for line in out.splitlines():
        head = re.match(r"(\w+) \(defaults.*overhead ([\d.]+) us", line)
        if head:
            method = head.group(1)
            scalar[method] = float(head.group(2))
            continue
        cells = line.split()
        if method and cells and cells[0].isdigit() and len(cells) >= 11:
            rows[(method, int(cells[0]))] = (float(cells[4]), float(cells[-1]))
    return rows, scalar


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=3)
    args, extra = parser.parse_known_args()
    extra = [a for a in extra if a != "--"] or DEFAULT
    best = {b: ({}, {}) for b in (args.before, args.after)}
    for _ in range(args.rounds):
        for build in (args.before, args.after):
            rows, scalar = run(build, extra)
            kept_rows, kept_scalar = best[build]
            for key, (native, ratio) in rows.items():
                old = kept_rows.get(key, (float("inf"), 0.0))
                kept_rows[key] = (min(old[0], native), max(old[1], ratio))
            for key, value in scalar.items():
                kept_scalar[key] = min(kept_scalar.get(key, float("inf")), value)
    before, after = best[args.before], best[args.after]
    print(
        f"{'method':10} {'times':>7} {'native ns/pt before':>20} {'after':>8} "
        f"{'peer ratio before':>18} {'after':>6}"
    )
    for key in sorted(before[0]):
        b, a = before[0][key], after[0].get(key, (float("nan"), float("nan")))
        print(f"{key[0]:10} {key[1]:>7} {b[0]:20.2f} {a[0]:8.2f} {b[1]:18.1f} {a[1]:6.1f}")
    for method in sorted(before[1]):
        print(
            f"{method:10} scalar call overhead: {before[1][method]:.2f} us before, "
            f"{after[1].get(method, float('nan')):.2f} us after"
        )


if __name__ == "__main__":
    main()
