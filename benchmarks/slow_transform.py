"""Transforms for bench_executor.py, importable by worker processes."""

import time


def slow(s):
    """1/(s+1) at 10 ms per point, as a numerical model in the Laplace domain might cost."""
    time.sleep(0.01 * s.size)
    return 1.0 / (s + 1.0)


def free(s):
    return 1.0 / (s + 1.0)
