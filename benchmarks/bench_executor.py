"""Wall time of an inversion whose F costs 10 ms per point, evaluated locally
and on 1, 2 and 4 workers of a Dask LocalCluster (processes, on loopback) and
of a ProcessPoolExecutor; and the overhead per chunk, from an F that costs
nothing, cut into chunks of one point.

    .venv/bin/python benchmarks/bench_executor.py [--points 2000]

The F here sleeps, so workers beyond the cores still overlap; an F that
computes is bound by the cores.
"""

import argparse
import concurrent.futures as cf
import multiprocessing
import pathlib
import sys
import time

import numpy as np

import vexa

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from slow_transform import free, slow  # noqa: E402


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=2000)
    args = parser.parse_args()
    from distributed import Client, LocalCluster

    n_times = args.points // 50  # Talbot, N = 50 points per time
    t = np.geomspace(0.1, 10.0, n_times)
    local = timed(lambda: vexa.invert(slow, t))
    print(f"{n_times * 50} points at 10 ms each; local call: {local:.1f} s")
    print(f"{'workers':>8} {'LocalCluster':>14} {'ProcessPool':>13}")
    context = multiprocessing.get_context("forkserver")
    for workers in (1, 2, 4):
        with (
            LocalCluster(
                n_workers=workers,
                threads_per_worker=1,
                processes=True,
                host="127.0.0.1",
                dashboard_address=None,
                silence_logs=40,
            ) as cluster,
            Client(cluster) as client,
        ):
            vexa.invert(free, t[:2], executor=client)  # workers warm
            dask_time = timed(lambda: vexa.invert(slow, t, executor=client))
            overhead = None
            if workers == 2:
                chunks = 400
                tc = np.geomspace(0.1, 10.0, chunks // 50)
                overhead = timed(lambda: vexa.invert(free, tc, executor=client, chunksize=1))
                overhead_dask = overhead / chunks
        with cf.ProcessPoolExecutor(workers, mp_context=context) as pool:
            vexa.invert(free, t[:2], executor=pool)
            pool_time = timed(lambda: vexa.invert(slow, t, executor=pool))
            if workers == 2:
                overhead_pool = (
                    timed(lambda: vexa.invert(free, tc, executor=pool, chunksize=1)) / chunks
                )
        print(
            f"{workers:8} {dask_time:12.1f} s {pool_time:11.1f} s   "
            f"(speed-up {local / dask_time:.1f}x, {local / pool_time:.1f}x)"
        )
    print(
        f"overhead per chunk on 2 workers: LocalCluster {overhead_dask * 1e3:.2f} ms, "
        f"ProcessPool {overhead_pool * 1e3:.2f} ms"
    )


if __name__ == "__main__":
    main()
