"""
F on a Dask cluster
===================

An expensive F (here one that sleeps 2 ms per point, as a model solved in
the Laplace domain might take) evaluated on the two workers of a local Dask
cluster: the batch is cut into chunks, each a task, and the result is bit
for bit that of the local call.
"""

import time

import matplotlib.pyplot as plt
import numpy as np
from distributed import Client, LocalCluster

import vexa


def slow_F(s):
    time.sleep(2e-3 * s.size)
    return np.exp(-np.sqrt(s)) / s


t = np.geomspace(0.1, 100, 30)
start = time.perf_counter()
local = vexa.invert(slow_F, t, "hyperbola")
local_seconds = time.perf_counter() - start

with (
    LocalCluster(
        n_workers=2, threads_per_worker=1, host="127.0.0.1", dashboard_address=None, silence_logs=40
    ) as cluster,
    Client(cluster) as client,
):
    start = time.perf_counter()
    spread, info = vexa.invert(slow_F, t, "hyperbola", executor=client, full_output=True)
    spread_seconds = time.perf_counter() - start

print(
    f"{info.nfev} evaluations: {local_seconds:.2f} s locally, {spread_seconds:.2f} s on two "
    f"workers; the same bits: {np.array_equal(local, spread)}"
)
fig, ax = plt.subplots(figsize=(6, 4), layout="constrained")
ax.bar(["local", "2 workers"], [local_seconds, spread_seconds])
ax.set(ylabel="seconds", title="one inversion, F at 2 ms a point")
plt.show()
