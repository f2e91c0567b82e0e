"""Many components at once: the native combine per (time, component), and a
numpy peer that multiplies a weight matrix with the values.

For Hyperbola, Talbot and DeHoog at 10^3 log-spaced times over 0.01-100 and
K = 1, 10, 100, 1000 components of a cheap F (values computed once, outside
the timing): the best time of ``method.combine(t, values)`` (the native
remainder of a call: F's answer read in place, the combine), per (time,
component). For Hyperbola and Talbot, the peer: the weight matrix of the
rule, w with f = Re(w @ values), formed once from the module itself (the
values of unit vectors, so that it is the very rule), then ``numpy.matmul``
(complex, on single-threaded BLAS) and the real part, timed alone; the ratio
is the peer's time over the native time (above 1: the module is faster).

    OPENBLAS_NUM_THREADS=1 .venv/bin/python benchmarks/bench_components.py
    .venv/bin/python benchmarks/bench_components.py --times 1000 --components 1 10 100 1000

Figures drift with the clock speed of the machine: compare them within one run.
"""

import argparse
import os

# Single-threaded BLAS for the peer: set before numpy loads its BLAS.
for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(name, "1")

import time  # noqa: E402

import numpy as np  # noqa: E402

import vexa  # noqa: E402


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def values_for(points, K):
    """A cheap F of K components: 1/(s + a_c), a_c spread over [0.5, 2]."""
    a = np.linspace(0.5, 2.0, K)
    return 1.0 / (points[:, None] + a)


def weights(method, t, points):
    """w (times x points, complex) with combine(t, v) = Re(w @ v), from the
    module's own combine of unit values: Re(w) from the unit vectors, Im(w)
    from i times them (Re(w i) = -Im w)."""
    unit = np.eye(points.size, dtype=complex)
    return method.combine(t, unit) - 1j * method.combine(t, 1j * unit)


def talbot_peer(method, t, points):
    """The peer for Talbot: each time has its own N nodes, so the product is
    one (1 x N) @ (N x K) per time, batched by matmul."""
    m, N = t.size, method.N
    # A unit at each node of every time, N components: component j is node j.
    unit = np.tile(np.eye(N, dtype=complex), (m, 1))
    w = method.combine(t, unit) - 1j * method.combine(t, 1j * unit)
    w3 = w[:, None, :]

    def run(values):
        K = values.shape[1]
        return np.matmul(w3, values.reshape(m, N, K))[:, 0, :].real

    return run


def hyperbola_peer(method, t, points):
    """The peer for Hyperbola: one (times x N) @ (N x K) per window."""
    w = weights(method, t, points)
    N = method.N
    blocks = []
    for start in range(0, points.size, N):
        rows = np.flatnonzero(np.any(w[:, start : start + N] != 0, axis=1))
        blocks.append((rows, start, np.ascontiguousarray(w[rows, start : start + N])))

    def run(values):
        out = np.empty((t.size, values.shape[1]))
        for rows, start, block in blocks:
            out[rows] = np.matmul(block, values[start : start + N]).real
        return out

    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--times", type=int, default=1000)
    parser.add_argument("--components", type=int, nargs="+", default=[1, 10, 100, 1000])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    t = np.geomspace(0.01, 100.0, args.times)
    print(f"{args.times} times over 0.01-100; best of {args.repeat}; ns per (time, component)")
    print(
        f"{'method':>10} {'K':>5} {'native':>9} {'peer':>9} {'peer/native':>12} {'max |diff|':>11}"
    )
    for method in (vexa.Hyperbola(), vexa.Talbot(), vexa.DeHoog()):
        name = type(method).__name__
        points = method.points(t)
        peer = None
        if name == "Talbot":
            peer = talbot_peer(method, t, points)
        elif name == "Hyperbola":
            peer = hyperbola_peer(method, t, points)
        for K in args.components:
            values = values_for(points, K)
            repeat = args.repeat if name != "DeHoog" or K <= 100 else 1
            native = best_time(lambda: method.combine(t, values), repeat)
            per = 1e9 / (t.size * K)
            line = f"{name:>10} {K:>5} {native * per:>9.2f}"
            if peer is not None:
                ours = method.combine(t, values).reshape(t.size, -1)  # (m,) for K = 1
                theirs = peer(values)
                peer_time = best_time(lambda: peer(values), repeat)
                diff = np.max(np.abs(ours - theirs))
                line += f" {peer_time * per:>9.2f} {peer_time / native:>12.2f} {diff:>11.1e}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
